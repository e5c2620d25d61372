/*
 * Works out how long to wait before the next timed sync. sync_ended records each outcome as a
 * count of timed failures in a row and an earliest time the cloud named. backed_off_interval
 * doubles the interval per failure up to a ceiling. next_delay spreads that by a random draw and
 * pushes it past the cloud's time while that is still ahead. The draw and the clock are injected
 * functions, with defaults when they are empty.
 */
#include "ui/client_mvp/presenter/timed_sync_schedule.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace nolvar {

namespace {

// The engine is seeded once from the random device and held by a shared pointer, so every copy of
// the returned function draws from the same state.
TimedSyncSchedule::Random default_random()
{
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

} // namespace

TimedSyncSchedule::TimedSyncSchedule(Random random, Now now)
    : random_(random ? std::move(random) : default_random()),
      now_(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); }))
{
}

void TimedSyncSchedule::set_interval(std::chrono::milliseconds interval)
{
    interval_ = std::max(interval, std::chrono::milliseconds(1));
}

void TimedSyncSchedule::set_longest_backoff(std::chrono::milliseconds longest)
{
    longest_backoff_ = std::max(longest, std::chrono::milliseconds(1));
}

void TimedSyncSchedule::sync_ended(bool timed, bool failed, const QString &service_busy_until_utc)
{
    // A failed Sync Now leaves the count as it is, and any success resets it to zero.
    if (!failed)
        failures_in_a_row_ = 0;
    else if (timed)
        ++failures_in_a_row_;
    // An empty or unparsable string gives an invalid QDateTime, so an earlier cloud time stays in
    // place.
    const QDateTime busy = QDateTime::fromString(service_busy_until_utc, Qt::ISODate);
    if (busy.isValid())
        not_before_ = busy.toUTC();
}

std::chrono::milliseconds TimedSyncSchedule::backed_off_interval() const
{
    // Example: interval 30 min, ceiling 240 min, four failures: 30 × 16 = 480, capped at 240.
    const std::chrono::milliseconds ceiling = std::max(interval_, longest_backoff_);
    // Doubling past the ceiling's size is pointless; 40 doublings pass any interval.
    const double factor = std::ldexp(1.0, std::min(failures_in_a_row_, 40));
    const double backed =
        std::min(static_cast<double>(interval_.count()) * factor, static_cast<double>(ceiling.count()));
    return std::chrono::milliseconds(static_cast<qint64>(backed));
}

std::chrono::milliseconds TimedSyncSchedule::next_delay() const
{
    const double draw = std::clamp(random_(), 0.0, 1.0);
    const double backed = static_cast<double>(backed_off_interval().count());
    // Example: draw 0.75 on 1,800,000 ms gives 1 + 0.1 × 0.5 = 1.05, so 1,890,000 ms; the result
    // is never below 1 ms.
    auto delay =
        std::chrono::milliseconds(std::max<qint64>(1, std::llround(backed * (1.0 + kSpread * (2.0 * draw - 1.0)))));
    // Clients told the same time spread out after it, as they do around the interval.
    if (const QDateTime until = not_before(); until.isValid())
        delay = std::max(
            delay, std::chrono::milliseconds(now_().msecsTo(until) +
                                             std::llround(static_cast<double>(interval_.count()) * kSpread * draw)));
    return delay;
}

QDateTime TimedSyncSchedule::not_before() const
{
    return not_before_.isValid() && not_before_ > now_() ? not_before_ : QDateTime();
}

} // namespace nolvar

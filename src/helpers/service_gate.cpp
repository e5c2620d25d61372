/*
 * Keeps one host's shared state behind a mutex: the moment before which no request may start,
 * whether a lone request is out, and the pace between starts. Request threads wait in enter() on a
 * condition variable until that state lets them start, and each gets a Pass. The request then
 * settles its Pass with refused() or answered(); a Pass that is never settled frees its slot in
 * its destructor. refused() lengthens the wait and the pace from a count of refusals, and
 * answered() ends the probing and eases the pace. Hooks are always called after the mutex is
 * released.
 */
#include "helpers/service_gate.h"

#include "helpers/sync_errors.h"

#include <algorithm>
#include <cmath>

namespace nolvar {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Doubling stops here: far past any in-sync limit, and far from overflowing.
constexpr int kMaxDoublings = 20;

// UTC in ISO 8601, for the messages of ServiceBusyError.
QString until_text(const QDateTime &until)
{
    return until.toUTC().toString(Qt::ISODate);
}

} // namespace

ServiceGate::Pass::Pass(Pass &&other) noexcept : gate_(other.gate_), probe_(other.probe_)
{
    // The moved-from Pass no longer points at the gate, so only the new one releases.
    other.gate_ = nullptr;
}

ServiceGate::Pass::~Pass()
{
    // A Pass that is dropped without refused() or answered(), for example when an exception
    // unwinds, still frees the probe slot here.
    if (gate_)
        gate_->release(probe_);
}

ServiceGate::ServiceGate(ServiceWaitPolicy policy, Random random) : policy_(policy), random_(std::move(random))
{
}

milliseconds ServiceGate::wait_after(int refusals, std::optional<qint64> retry_after_seconds,
                                     const ServiceWaitPolicy &policy, double random)
{
    // The factor is 2^(refusals-1), with refusals clamped to 1..21. Without Retry-After,
    // first_backoff 1000 and limit 60000: at 3 refusals the ceiling is 4000, and random 0.5 gives
    // 2000 ms. At 7 refusals the ceiling is 64000, which is returned whole.
    const double factor = std::ldexp(1.0, std::clamp(refusals - 1, 0, kMaxDoublings));
    if (!retry_after_seconds) {
        // Full jitter: anywhere up to the ceiling, which doubles with each refusal. A ceiling past
        // the in-sync limit is a wait as long as the ceiling: the service keeps refusing.
        const double ceiling = static_cast<double>(policy.first_backoff.count()) * factor;
        if (ceiling > static_cast<double>(policy.in_sync_limit.count()))
            return milliseconds(static_cast<qint64>(ceiling));
        return milliseconds(static_cast<qint64>(ceiling * random));
    }
    // A negative Retry-After counts as zero.
    const milliseconds asked = std::chrono::seconds(std::max<qint64>(0, *retry_after_seconds));
    // A wait past the limit is returned unspread; busy_until_locked then reports it and enter
    // throws.
    if (asked > policy.in_sync_limit)
        return asked;
    // The spread grows with the refusals but never past max_spread, nor the wait past the limit.
    const double spread = std::min(static_cast<double>(std::max(asked, policy.first_backoff).count()) * 4.0 * factor,
                                   static_cast<double>(policy.max_spread.count()));
    // With Retry-After 5 and 1 refusal, asked is 5000 and spread is min(5000·4·1, 8000) = 8000;
    // random 0.25 gives 7000 ms.
    return std::min(asked + milliseconds(static_cast<qint64>(spread * random)), policy.in_sync_limit);
}

milliseconds ServiceGate::pace_after(int refusals, std::optional<qint64> retry_after_seconds,
                                     const ServiceWaitPolicy &policy, double random)
{
    // A max_pace of zero or less turns pacing off.
    if (policy.max_pace <= milliseconds::zero())
        return milliseconds::zero();
    const milliseconds base = retry_after_seconds && *retry_after_seconds > 0
                                  ? milliseconds(*retry_after_seconds * 1000)
                                  : policy.first_backoff;
    const double doubled =
        static_cast<double>(base.count()) * std::ldexp(1.0, std::clamp(refusals - 1, 0, kMaxDoublings));
    // With 2 refusals and no header, 1000 doubles to 2000 and stays under max_pace 4000. Random 0
    // gives 1500 ms, and random 0.5 gives 2000 ms.
    const double capped = std::min(doubled, static_cast<double>(policy.max_pace.count()));
    // A quarter either way, so that clients paced alike do not stay in step.
    return milliseconds(static_cast<qint64>(capped * (0.75 + 0.5 * random)));
}

ServiceGate::Pass ServiceGate::enter(const std::function<bool()> &stopped, const ServiceWaitHooks &hooks)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // The stop check comes first on each pass of the loop, so a stopped transfer fails even
        // when it could go now.
        if (stopped && stopped())
            throw NetworkError(QStringLiteral("Transfer stopped"));
        const Clock::time_point now = Clock::now();
        if (const std::optional<QDateTime> busy = busy_until_locked(now))
            throw ServiceBusyError(QStringLiteral("The cloud asked to wait until %1").arg(until_text(*busy)), *busy);
        const bool one_at_a_time = probing_ || pace_ > Clock::duration::zero();
        const Clock::time_point paced_start = last_start_ + pace_;
        // A request waits while the not-before moment is ahead, or while a lone request is out, or
        // until the pace after the last start has passed.
        const bool waiting = now < not_before_ || (one_at_a_time && probe_out_) || now < paced_start;
        if (!waiting)
            break;
        // interrupted is asked only while there is something to wait for.
        if (hooks.interrupted && hooks.interrupted())
            throw ServiceBusyError(QStringLiteral("Stopped waiting for the cloud, which asked to wait until %1")
                                       .arg(until_text(not_before_utc_)),
                                   not_before_utc_);
        // The slice is cut to the remaining wait so the thread wakes right on time. Otherwise it
        // wakes each slice to recheck stop and interrupt, or earlier when release or answered
        // notify.
        Clock::duration slice = policy_.slice;
        if (now < not_before_)
            slice = std::min<Clock::duration>(slice, not_before_ - now);
        else if (now < paced_start)
            slice = std::min<Clock::duration>(slice, paced_start - now);
        changed_.wait_for(lock, slice);
    }
    const bool probe = probing_ || pace_ > Clock::duration::zero();
    if (probe)
        probe_out_ = true;
    // The next paced start is measured from here.
    last_start_ = Clock::now();
    return Pass(this, probe);
}

std::optional<QDateTime> ServiceGate::busy_until_locked(Clock::time_point now) const
{
    // A wait within the in-sync limit is sat out in enter; only a longer, still-pending one counts
    // as busy.
    if (now >= not_before_ || not_before_ - now <= policy_.in_sync_limit)
        return std::nullopt;
    return not_before_utc_;
}

QDateTime ServiceGate::busy_until() const
{
    std::lock_guard lock(mutex_);
    return busy_until_locked(Clock::now()).value_or(QDateTime());
}

void ServiceGate::refused(Pass &pass, int status, std::optional<qint64> retry_after_seconds,
                          const ServiceWaitHooks &hooks)
{
    QDateTime announce;
    QDateTime until;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        // With forget_after at 60 s, a refusal 90 s after the last one counts as the first again.
        if (refusals_ > 0 && now - last_refusal_ > policy_.forget_after)
            refusals_ = 0;
        ++refusals_;
        last_refusal_ = now;
        probing_ = true;
        // Without a random source the draw is 0.5; the clamp keeps a test's values inside [0, 1].
        const auto draw = [this] { return random_ ? std::clamp(random_(), 0.0, 1.0) : 0.5; };
        const milliseconds wait = wait_after(refusals_, retry_after_seconds, policy_, draw());
        pace_ = pace_after(refusals_, retry_after_seconds, policy_, draw());
        // not_before_ only moves later, so a shorter Retry-After never cuts short an earlier,
        // longer wait.
        if (now + wait > not_before_) {
            not_before_ = now + wait;
            not_before_utc_ = QDateTime::currentDateTimeUtc().addMSecs(wait.count());
            // Only waits within the limit are announced; longer ones surface as busy.
            if (wait <= policy_.in_sync_limit) {
                wait_announced_ = true;
                announce = not_before_utc_;
            }
        }
        until = not_before_utc_;
    }
    // Clearing gate_ keeps the Pass destructor from releasing a second time.
    if (pass.gate_) {
        release(pass.probe_);
        pass.gate_ = nullptr;
    }
    // Hooks run outside the lock, so a hook may call busy_until without blocking on the mutex.
    if (hooks.refused)
        hooks.refused(status, until);
    if (announce.isValid() && hooks.waiting_until)
        hooks.waiting_until(announce);
}

void ServiceGate::answered(Pass &pass, const ServiceWaitHooks &hooks)
{
    bool announce = false;
    {
        std::lock_guard lock(mutex_);
        probing_ = false;
        // resumed fires once per announced wait, because the flag is cleared here.
        announce = std::exchange(wait_announced_, false);
        // With pace_decay 0.8 a pace of 2000 ms becomes 1600, then 1280, and so on; below 20 ms it
        // drops to zero and requests go in parallel again.
        pace_ = duration_cast<Clock::duration>(pace_ * policy_.pace_decay);
        if (pace_ < milliseconds(20))
            pace_ = Clock::duration::zero();
    }
    if (pass.gate_) {
        release(pass.probe_);
        pass.gate_ = nullptr;
    }
    // Waiters recheck now, because probing has ended and the pace may be shorter.
    changed_.notify_all();
    if (announce && hooks.resumed)
        hooks.resumed();
}

void ServiceGate::release(bool probe)
{
    // Only a probe Pass holds the one-at-a-time slot; other passes hold nothing.
    if (!probe)
        return;
    {
        std::lock_guard lock(mutex_);
        probe_out_ = false;
    }
    changed_.notify_all();
}

} // namespace nolvar

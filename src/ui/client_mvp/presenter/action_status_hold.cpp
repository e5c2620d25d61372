/*
 * Holds the last action outcome for kHoldMs against an injectable clock; live_status reports that
 * outcome until its deadline, then clears it and passes live text through.
 */
#include "ui/client_mvp/presenter/action_status_hold.h"

#include <QElapsedTimer>
#include <utility>

namespace nolvar {

namespace {

qint64 monotonic_ms()
{
    // The timer starts on first use, so this clock counts from then; only differences between its
    // readings matter.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

// An empty clock falls back to the monotonic one, so clock_ is never empty.
ActionStatusHold::ActionStatusHold(Clock clock) : clock_(clock ? std::move(clock) : Clock(&monotonic_ms))
{
}

void ActionStatusHold::set_clock(Clock clock)
{
    clock_ = clock ? std::move(clock) : Clock(&monotonic_ms);
}

QString ActionStatusHold::action_outcome(const QString &text)
{
    outcome_ = text;
    held_until_ms_ = clock_() + kHoldMs;
    return outcome_;
}

bool ActionStatusHold::holding() const
{
    // Only a null outcome holds nothing; an outcome set at 1000 ms holds until 6000, showing at
    // 5999 but not at 6000.
    return !outcome_.isNull() && clock_() < held_until_ms_;
}

QString ActionStatusHold::live_status(const QString &text)
{
    if (holding())
        return outcome_;
    outcome_ = QString();
    return text;
}

} // namespace nolvar

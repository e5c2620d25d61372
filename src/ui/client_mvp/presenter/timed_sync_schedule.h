#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>

namespace nolvar {

// When the next timed sync comes. The interval the user chose, with three changes: after timed
// syncs that failed one after the other it doubles per failure (up to the longest backoff,
// kLongestBackoff unless set otherwise, or the interval when that is longer); it never ends before a time the cloud asked not to be asked
// before; and it is spread by up to kSpread either way, so that clients started together do not
// keep syncing together. A successful sync of any kind ends the backoff; the user's Sync Now is
// never delayed by it.
class TimedSyncSchedule {
public:
    // UTC now; tests pass their own.
    using Now = std::function<QDateTime()>;
    // Uniform in [0, 1); tests pass their own.
    using Random = std::function<double()>;

    static constexpr std::chrono::milliseconds kLongestBackoff{4LL * 60 * 60 * 1000};
    static constexpr double kSpread = 0.10;

    explicit TimedSyncSchedule(Random random = {}, Now now = {});

    void set_interval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const { return interval_; }
    // Where the doubling stops. Tests that shorten the minute shorten this with it.
    void set_longest_backoff(std::chrono::milliseconds longest);

    // A sync ended. `timed`: the timer started it; `failed`: a listing, a version or the sync
    // itself failed; `service_busy_until_utc`: until when the cloud asked for time (ISO 8601 UTC,
    // empty: it did not).
    void sync_ended(bool timed, bool failed, const QString &service_busy_until_utc);

    // From now until the next timed sync, drawn afresh at each call.
    std::chrono::milliseconds next_delay() const;
    // The interval with the backoff, before the spread.
    std::chrono::milliseconds backed_off_interval() const;
    int failures_in_a_row() const { return failures_in_a_row_; }
    // The cloud's time, while it is still to come; invalid otherwise.
    QDateTime not_before() const;

private:
    const Random random_;
    const Now now_;
    std::chrono::milliseconds interval_{30LL * 60 * 1000};
    std::chrono::milliseconds longest_backoff_ = kLongestBackoff;
    int failures_in_a_row_ = 0;
    QDateTime not_before_;
};

} // namespace nolvar

#pragma once

#include "project_database.h"

#include <QDateTime>
#include <QString>

namespace nolvar {

// A listing since the checkpoint shows only versions whose time is after it; a version the
// service adds with an older time (an import, a restore, a skewed clock on its side) never
// appears in one. Once per interval, and on request, a cycle lists every project whole and
// stores what the policy selects and the history lacks. The time of the last one that ended
// without failures is kept in the history database beside the checkpoint.
class FullReconciliation {
public:
    static constexpr int kDefaultIntervalHours = 24;
    static constexpr int kMaxIntervalHours = 24 * 365;

    // `interval_hours` 0: only on request.
    FullReconciliation(ProjectDatabase &database, int interval_hours)
        : database_(database), interval_hours_(interval_hours)
    {
    }

    // No record counts as due: a history kept by an earlier build was never reconciled.
    bool due(const QDateTime &now_utc) const;
    // When the last complete one ended; empty before the first.
    QString last_completed() const;
    void record_completed(const QDateTime &now_utc);
    // A full reconciliation began and has not completed yet: the next cycle lists everything
    // again, whatever the schedule says and whether or not it was asked for.
    bool unfinished() const;
    void record_started();

    // The version policy the cycles ran with, as text: "all", "last_n <N>" or
    // "updated_after_time <time>". A policy that may select versions the last one did not (all
    // after newest N, a larger N, an earlier time, another kind) selects older ones that an
    // incremental listing never shows again, skipped or cleaned up before: the cycle lists
    // everything. A narrower one changes nothing that a listing since the checkpoint misses.
    // A history kept by an earlier build has none noted yet: nothing widened.
    bool policy_widened(const QString &policy) const;
    void record_policy(const QString &policy);
    static bool may_select_more(const QString &before, const QString &now);

private:
    ProjectDatabase &database_;
    const int interval_hours_;
};

} // namespace nolvar

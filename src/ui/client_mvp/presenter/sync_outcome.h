#pragma once

#include "ui/client_mvp/presenter/sync_failure_cause.h"

#include <QString>
#include <optional>

class QDateTime;
class QTime;

namespace nolvar {

struct SyncReport;

// How one sync of the tray ended, in the terms its notifications speak.
struct SyncOutcome {
    enum class Kind {
        Succeeded,     // every listing and version went through (possibly nothing new)
        Failed,        // a listing, a version, the sign-in or the sync itself failed
        NotConfigured, // nothing ran: settings missing
        Skipped,       // nothing ran: another sync of this user held the lock
        Paused,        // the user paused syncing while it ran: it stopped early, without failing
    };

    Kind kind = Kind::Succeeded;
    int stored_versions = 0;
    // Failed only: what went wrong, as classify_sync_failure words it, and where to act on it.
    QString cause;
    UserWindow act_in = UserWindow::Logs;
    // Versions this sync set aside after they failed (new ones only), and the first one's cause as
    // the log keeps it.
    int set_aside_versions = 0;
    QString set_aside_cause;
    // Whether the sync said how many set-aside versions remain (a sync that ran did; one that
    // threw, was skipped or not configured did not), how many, and when the next is due (ISO 8601
    // UTC).
    bool knows_not_stored = false;
    int not_stored_versions = 0;
    QString next_not_stored_attempt_utc;

    static SyncOutcome of(const SyncReport &report);
    // A sync that stopped with `error_text` (possibly empty: nothing known).
    static SyncOutcome failed(const QString &error_text);
};

// The tool tip's line about the last sync, at `local_time`: "Last sync 10:32: 12 new versions",
// "Last sync 10:32 failed: <cause>".
QString last_sync_line(const SyncOutcome &outcome, const QTime &local_time);

// The tool tip's line about the versions set aside that remain, as seen at `now`: "2 versions could
// not be stored; next try 14:30". Empty when none remain.
QString not_stored_line(const SyncOutcome &outcome, const QDateTime &now);

// A desktop notification's text, and the window a click on it opens.
struct Notification {
    QString title;
    QString message;
    bool warning = false; // a failure, shown as a warning
    UserWindow opens = UserWindow::None;

    bool operator==(const Notification &) const = default;
};

// Decides which sync outcomes are worth a desktop notification: the first failure after a
// success (or after the start), not the repeats of it; each sync that set versions aside, once
// (the syncs that only find them still waiting say nothing); and optionally a summary of the
// versions a sync stored. Outcomes that ran nothing leave the state alone.
class SyncNotificationPolicy {
public:
    std::optional<Notification> on_outcome(const SyncOutcome &outcome, bool summaries_enabled);

private:
    bool failure_notified_ = false;
};

} // namespace nolvar

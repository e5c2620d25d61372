#pragma once

#include <QString>
#include <optional>

namespace nolvar {

struct SyncReport;

// How one sync of the tray ended, in the terms its notifications speak.
struct SyncOutcome {
    enum class Kind {
        Succeeded,     // every listing and version went through (possibly nothing new)
        Failed,        // a listing, a version, the sign-in or the sync itself failed
        NotConfigured, // nothing ran: settings missing
        Skipped,       // nothing ran: another sync of this user held the lock
    };

    Kind kind = Kind::Succeeded;
    int stored_versions = 0;
    // Failed only: what went wrong, in plain words.
    QString cause;

    static SyncOutcome of(const SyncReport &report);
    static SyncOutcome failed(const QString &cause);
};

// A desktop notification's text.
struct Notification {
    QString title;
    QString message;
    bool warning = false; // a failure, shown as a warning

    bool operator==(const Notification &) const = default;
};

// Decides which sync outcomes are worth a desktop notification: the first failure after a
// success (or after the start), not the repeats of it, and optionally a summary of the versions a
// sync stored. Outcomes that ran nothing leave the state alone.
class SyncNotificationPolicy {
public:
    std::optional<Notification> on_outcome(const SyncOutcome &outcome, bool summaries_enabled);

private:
    bool failure_notified_ = false;
};

} // namespace nolvar

#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace nolvar {

// What one sync cycle did. Callers that must tell a clean cycle from one with
// failures (the command line exits 1 then) read it instead of the bare count.
struct SyncReport {
    bool ran = false; // false: the manager was not ready and nothing happened
    int saved_versions = 0;
    int failed_versions = 0;         // versions that failed all their attempts
    int failed_listings = 0;         // project or version listings the service refused
    QStringList listing_errors;      // why, one text per refused listing, in the order they came
    QString new_last_sync_timestamp; // the newest timestamp seen, stored or not
    bool checkpoint_updated = false;
    QString storage_folder_error; // the storage folder was missing or went missing: the cycle stopped
    bool stopped = false;         // the transfers were stopped, so projects may be left unsynced
    // The user paused syncing: the cycle stopped before a project and kept the checkpoint back.
    // Not a failure: the rest follows when syncing resumes.
    bool paused = false;
    // Versions this cycle set aside after they failed (new ones only), and the cause of the first.
    int set_aside_versions = 0;
    QString first_set_aside_cause;
    // Versions waiting to be tried again after the cycle, set aside by it or by earlier ones, and
    // the earliest time one of them is due (ISO 8601 UTC; empty when none waits).
    int not_stored_versions = 0;
    QString next_not_stored_attempt_utc;
    // The service asked for more time than a cycle waits: nothing is asked of it before then
    // (ISO 8601 UTC; empty when it did not).
    QString service_busy_until_utc;
    // Why downloads were held back by something outside their versions (the disk nearly full).
    QString held_back_reason;

    bool had_failures() const
    {
        return failed_versions > 0 || failed_listings > 0 || !storage_folder_error.isEmpty() || stopped;
    }
};

// One step of a running cycle, for callers that show progress as it happens
// (the command line prints a line per version).
struct SyncProgressEvent {
    enum class Kind { VersionStored, VersionFailed, ListingFailed };

    Kind kind = Kind::VersionStored;
    QString project_id;   // empty for the project listing itself
    QString project_name; // display name
    QString version;      // display label; empty for listings
    int project_index = 0;
    int total_projects = 0;
    int version_index = 0;
    int version_count = 0;
    QString location; // where the version was stored
    QString error;    // why the version or listing failed
};

// Called on the cycle's own thread, never on a download worker.
using SyncProgressCallback = std::function<void(const SyncProgressEvent &)>;

} // namespace nolvar

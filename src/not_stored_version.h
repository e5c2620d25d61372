#pragma once

#include <QString>

namespace nolvar {

// A version that failed in a sync and was set aside: the checkpoint moved on without it, and later
// syncs try it again on a backoff by listing its project whole (its download address may have
// expired). Kept in the history database until it is stored, its project's whole listing no longer
// shows it, or it leaves the policy or the selection.
struct NotStoredVersion {
    QString version_id;
    QString project_id;
    QString project_name;
    QString version_label; // the version's number as listed, else its id
    QString file_name;
    QString updated_time; // the version's creation time as the service wrote it
    qint64 file_size = 0;
    QString cause;    // the last failure, as the user reads it
    int attempts = 0; // syncs that tried it and failed
    QString first_failed_utc;
    QString next_attempt_utc; // ISO 8601 UTC: timed syncs leave it alone before then

    bool operator==(const NotStoredVersion &) const = default;
};

// A project whose version listing failed in consecutive syncs. From the third failure in a row
// the project is set aside like a version: the checkpoint moves on, and later syncs list it whole
// on the same backoff until a listing succeeds.
struct ListingFailure {
    QString project_id;
    QString project_name;
    int failures = 0; // consecutive syncs whose listing of the project failed
    QString cause;    // the last failure
    QString next_attempt_utc;

    bool operator==(const ListingFailure &) const = default;
};

} // namespace nolvar

#pragma once

#include <QString>
#include <QStringList>

namespace nolvar {

// The window in which the user can do something about what a notification tells.
enum class UserWindow {
    None,
    Settings,
    History,
    Logs,
    NotStored,
};

// What a failed sync reported about itself.
struct SyncFailureFacts {
    QStringList listing_errors; // the texts of the refused listings
    int failed_listings = 0;    // may exceed the texts known
    int failed_versions = 0;
    QString thrown_error; // what stopped the sync, when something did
};

// Why a sync failed, in one sentence that starts in lower case and ends without a full stop, so
// that it reads inside a longer line ("Last sync 10:32 failed: ...") as well as on its own; and
// where the user acts on it.
struct SyncFailureCause {
    QString sentence;
    UserWindow act_in = UserWindow::Logs;

    bool operator==(const SyncFailureCause &) const = default;
};

// The one place that reads the service's and the transport's texts: a refused sign-in, an
// unreachable or unusable address and incomplete sign-in details send the user to Settings;
// refused listings, failed downloads and any other error to the Logs.
SyncFailureCause classify_sync_failure(const SyncFailureFacts &facts);

// One failure reason as the log keeps it (a version's download, a listing, the sign-in), as the
// user reads it: "download_stream returned no content (HTTP 404)" becomes "the cloud refused the
// download (HTTP 404)". A refusal with HTTP 401 or 403 adds that it often means the sign-in failed;
// no other does. Starts in lower case, ends without a full stop. A text it does not know, or one
// it made itself, comes back unchanged (trimmed).
QString describe_failure_reason(const QString &reason);

// Whether the service refused with HTTP 401 or 403: then the sign-in is worth checking.
bool refused_as_unauthorized(const QString &reason);

} // namespace nolvar

#pragma once

#include "helpers/service_gate.h"
#include "project_types.h"

#include <QByteArray>
#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

namespace nolvar {

// Where a download continues: after the first `offset` bytes of the file, as long as the
// server still holds the representation named by `validator` (an ETag or a Last-Modified date).
struct ResumeFrom {
    qint64 offset = 0;
    QString validator;
};

// One download as the sync asks for it.
struct DownloadRequest {
    APIRequestData api_data;
    // Nothing: the whole file.
    std::optional<ResumeFrom> resume;
    // Told the HTTP status when the server refuses the download (the stream is then null), so
    // that what the user reads can name it.
    std::function<void(int status)> on_refused;
};

// What the server's answer to a download says about its body.
struct DownloadAnswer {
    // A 206 answer: the body holds bytes `first_byte` to `last_byte` of a file of `total_size`
    // bytes (-1: not said).
    bool partial = false;
    qint64 first_byte = 0;
    qint64 last_byte = -1;
    qint64 total_size = -1;
    // The representation's ETag, else its Last-Modified date; empty when the server named none.
    QString validator;
    // The body comes content-encoded (gzip, ...): its bytes on the wire are not the file's.
    bool encoded = false;
};

// A lazy sequence of non-empty byte chunks of one download. Destroying it
// releases the connection, also when it was not read to the end.
class ByteChunkStream {
public:
    virtual ~ByteChunkStream() = default;
    // The next non-empty chunk (at most 1 MiB), or nothing at the end.
    // Throws NetworkError (TimeoutError for a stall) when reading fails.
    virtual std::optional<QByteArray> next() = 0;
    // The default: a whole body that names no validator, so it can be neither continued nor
    // trusted to continue.
    virtual DownloadAnswer answer() const { return {}; }
};

// The cloud client.
class APIManager {
public:
    virtual ~APIManager() = default;

    virtual bool authenticate() = 0;
    // An absent since-value lists everything; a given one (even empty) is sent as filter.
    virtual Listing<ProjectData> get_all_projects(const std::optional<QString> &updated_timestamp) = 0;
    virtual Listing<ProjectVersion> get_all_versions(const QString &project_id,
                                                     const std::optional<QString> &updated_timestamp) = 0;
    // Nothing when the server refused the download.
    virtual std::optional<QByteArray> download_content(const APIRequestData &api_data) = 0;
    // Null when the server refused the download.
    virtual std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData &api_data) = 0;
    // A download that may continue an earlier one. The body comes as stored (no content
    // encoding), so that a range counts the same bytes as a part file holds. A client that
    // cannot ask for ranges fetches the whole file, which the stream's answer() then says.
    virtual std::unique_ptr<ByteChunkStream> download_stream_for(const DownloadRequest &request)
    {
        return download_stream(request.api_data);
    }
    virtual bool download_file(const APIRequestData &api_data, const QString &download_path) = 0;
    virtual QString get_access_token() = 0;
    // The token held now, without signing in: empty when no sign-in has succeeded.
    virtual QString access_token() const = 0;
    // The text of the most recent failure, as logged; empty when none happened.
    virtual QString last_error() const = 0;
    // One batch per project, in the order in which the projects first appear.
    virtual Listing<ProjectVersionsBatch> get_all_versions_after(const QString &creation_timestamp) = 0;
    // Keys "ides", "vendors", "vendor_ids", "ide_config_ids" (QStringList each),
    // or only "ides" and "vendors", both empty, when nothing could be read.
    virtual QVariantMap get_vendors_filters_list() = 0;
    // Ends the calls and downloads under way soon and refuses every later one; it stays so. Any
    // thread, never blocks: for quitting while a sync waits on the network.
    virtual void stop_transfers() {}
    virtual bool transfers_stopped() const { return false; }
    // Who hears of the waits a busy service (429, 503) brings, and can end them; the running sync
    // sets them. Any thread.
    virtual void set_service_wait_hooks(ServiceWaitHooks) {}
    // Until when the service asked not to be asked again, when that is beyond what a sync waits
    // and still to come; invalid otherwise.
    virtual QDateTime service_busy_until() const { return {}; }
};

} // namespace nolvar

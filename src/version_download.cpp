#include "version_download.h"

#include "counted_byte_stream.h"
#include "helpers/elapsed_seconds.h"
#include "sync_limits.h"

#include <exception>
#include <memory>

namespace nolvar {

VersionDownload::VersionDownload(APIManager &api, StorageStrategy &store, SyncLog log, const ProjectData &project,
                                 const ProjectVersion &version, const QString &location,
                                 std::shared_ptr<RateBudget> rate_budget)
    : api_(api), store_(store), log_(log), project_(project), version_(version), location_(location),
      rate_budget_(std::move(rate_budget))
{
}

QString VersionDownload::log_id() const
{
    return version_.id.isEmpty() ? version_.version : version_.id;
}

DownloadResult VersionDownload::run() const
{
    const auto started = std::chrono::steady_clock::now();
    const int attempts_allowed = SyncLimits::download_retry_count + 1;
    QString last_error;
    int attempt = 0;
    while (attempt < attempts_allowed) {
        // A stopped client fails every request at once: another attempt would only add noise.
        if (attempt > 0 && api_.transfers_stopped())
            break;
        ++attempt;
        if (attempt > 1)
            log_.warning(QStringLiteral("retrying download for version %s | attempt %s of %s"), log_id(), attempt,
                         attempts_allowed);
        try {
            const std::unique_ptr<ByteChunkStream> stream = CountedByteStream::wrap(
                api_.download_stream(APIRequestData{version_.download_url, QString(), QString(), {}, rate_budget_}),
                progress_);
            if (!stream) {
                last_error = QStringLiteral("download_stream returned no content");
                continue;
            }
            const QString stored = store_.save_version_stream_at(project_, version_, location_, *stream);
            return DownloadResult{true, stored, seconds_since(started), QString(), attempt};
        } catch (const TimeoutError &error) {
            last_error = error.message();
        } catch (const std::exception &error) {
            log_.warning(QStringLiteral("download raised an exception for version %s: %s"), log_id(), error);
            last_error = QString::fromUtf8(error.what());
        } catch (...) {
            last_error = QStringLiteral("unknown error");
            log_.warning(QStringLiteral("download raised an exception for version %s: %s"), log_id(), last_error);
        }
    }
    return DownloadResult{false, QString(), seconds_since(started), last_error, attempt};
}

} // namespace nolvar

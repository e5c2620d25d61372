#include "version_download.h"

#include "counted_byte_stream.h"
#include "helpers/elapsed_seconds.h"
#include "helpers/file_sha256.h"
#include "helpers/sync_errors.h"
#include "sync_limits.h"

#include <exception>
#include <memory>

namespace nolvar {

namespace {

// The server refused the download: the attempt fails without a warning of its own. `status` is
// the HTTP status when the client told it, else 0.
struct Refused {
    int status = 0;
};

// The reason as the log has always put it, with the status when known: the user's texts read the
// status from it (sync_failure_cause.h).
QString refusal_reason(const Refused &refused)
{
    const QString reason = QStringLiteral("download_stream returned no content");
    return refused.status > 0 ? reason + QStringLiteral(" (HTTP %1)").arg(refused.status) : reason;
}

// A part of a file this small is not worth continuing: fetching it again costs less than noting
// in the history database, for every download, what would let it continue.
constexpr qint64 kSmallestContinued = 1024 * 1024;

} // namespace

VersionDownload::VersionDownload(APIManager &api, StorageStrategy &store, SyncLog log, const ProjectData &project,
                                 const ProjectVersion &version, const QString &location, DownloadStart start,
                                 ValidatorNote note_validator, std::shared_ptr<RateBudget> rate_budget)
    : api_(api), store_(store), log_(log), project_(project), version_(version), location_(location),
      start_(std::move(start)), note_validator_(std::move(note_validator)), rate_budget_(std::move(rate_budget))
{
}

QString VersionDownload::log_id() const
{
    return version_.id.isEmpty() ? version_.version : version_.id;
}

DownloadResult VersionDownload::run()
{
    const auto started = std::chrono::steady_clock::now();
    const bool resumable = !store_.part_file_path(location_).isEmpty();
    if (resumable && whole_file_in_place()) {
        store_.discard_part_file(location_);
        log_.info(QStringLiteral("version %s is already whole at %s from an earlier sync; recording it without "
                                 "downloading it again"),
                  log_id(), location_);
        DownloadResult whole{true, location_, QString(), seconds_since(started), QString(), 1};
        // Written by an earlier run that ended before recording it: its checksum is read back.
        whole.sha256 = FileSha256::of(location_).sha256.value_or(QString());
        return whole;
    }
    // A full disk is no fault of the version: it is not started, leaves nothing behind, and waits
    // for a sync that finds room.
    QString refusal;
    room_ = store_.claim_space(bytes_to_fetch(), keep_free_, &refusal);
    if (!refusal.isEmpty()) {
        DownloadResult held;
        held.duration_seconds = seconds_since(started);
        held.error = refusal;
        held.held_back = true;
        return held;
    }
    const int attempts_allowed = SyncLimits::download_retry_count + 1;
    QString last_error;
    int attempt = 0;
    while (attempt < attempts_allowed) {
        // A stopped client fails every request at once: another attempt would only add noise.
        if (attempt > 0 && api_.transfers_stopped())
            break;
        ++attempt;
        if (attempt > 1) {
            log_.warning(QStringLiteral("retrying download for version %s | attempt %s of %s"), log_id(), attempt,
                         attempts_allowed);
            if (room_)
                room_->still_to_write(bytes_to_fetch());
        }
        try {
            if (!resumable) {
                const QString stored = fetch_whole();
                return DownloadResult{true, stored, sha256_, seconds_since(started), QString(), attempt};
            }
            DownloadResult fetched{true, location_, QString(), seconds_since(started), QString(), attempt};
            fetched.staged = fetch_resumable();
            // A store that keeps nothing to publish has stored the file already, without a checksum.
            if (fetched.staged)
                fetched.sha256 = fetched.staged->sha256();
            return fetched;
        } catch (const Refused &refused) {
            last_error = refusal_reason(refused);
        } catch (const ServiceBusyError &error) {
            // The service asked for time, which says nothing of this version: no further attempt,
            // and the cycle holds its checkpoint instead of setting the version aside.
            log_.warning(QStringLiteral("download held back for version %s: %s"), log_id(), error.message());
            DownloadResult held{false, QString(), QString(), seconds_since(started), error.message(), attempt};
            held.held_back = true;
            return held;
        } catch (const TimeoutError &error) {
            last_error = error.message();
        } catch (const std::exception &error) {
            log_.warning(QStringLiteral("download raised an exception for version %s: %s"), log_id(), error);
            last_error = QString::fromUtf8(error.what());
        } catch (...) {
            last_error = QStringLiteral("unknown error");
            log_.warning(QStringLiteral("download raised an exception for version %s: %s"), log_id(), last_error);
        }
        // A part whose bytes no validator vouches for can never be continued, and an empty one
        // holds nothing to continue: either goes at once.
        if (resumable && (start_.validator.isEmpty() || store_.part_file_size(location_) <= 0))
            store_.discard_part_file(location_);
    }
    return DownloadResult{false, QString(), QString(), seconds_since(started), last_error, attempt};
}

QString VersionDownload::fetch_whole()
{
    const std::unique_ptr<ByteChunkStream> stream = CountedByteStream::wrap(
        api_.download_stream(APIRequestData{version_.download_url, QString(), QString(), {}, rate_budget_}), progress_,
        room_.get());
    if (!stream)
        throw Refused{};
    return store_.save_version_stream_at(project_, version_, location_, *stream, &sha256_);
}

std::unique_ptr<StagedFile> VersionDownload::fetch_resumable()
{
    const std::optional<ResumeFrom> resume = resume_point();
    int refused_status = 0;
    const std::unique_ptr<ByteChunkStream> stream =
        CountedByteStream::wrap(api_.download_stream_for(DownloadRequest{
                                    APIRequestData{version_.download_url, QString(), QString(), {}, rate_budget_},
                                    resume, [&refused_status](int status) { refused_status = status; }}),
                                progress_, room_.get());
    if (!stream)
        throw Refused{refused_status};
    const qint64 offset = offset_to_write_at(stream->answer(), resume);
    return store_.stage_version_stream_at(project_, version_, location_, *stream, offset);
}

// Recorded without a download only when the earlier intent was for this very location and listed
// size, and the file there has that size: it was moved there only once whole and on disk.
bool VersionDownload::whole_file_in_place() const
{
    if (!start_.whole_file_may_be_there || version_.file_size <= 0)
        return false;
    return store_.stored_file_size(location_) == version_.file_size;
}

// What the disk must still take: the listed size, less what a part file to be continued holds.
qint64 VersionDownload::bytes_to_fetch() const
{
    const std::optional<ResumeFrom> resume = resume_point();
    return std::max<qint64>(0, version_.file_size - (resume ? resume->offset : 0));
}

std::optional<ResumeFrom> VersionDownload::resume_point() const
{
    if (start_.validator.isEmpty())
        return std::nullopt;
    const qint64 kept = store_.part_file_size(location_);
    // A part as long as the whole file was cut between its last byte and its move: a range after
    // it would be refused, so it starts over.
    if (kept <= 0 || (version_.file_size > 0 && kept >= version_.file_size))
        return std::nullopt;
    return ResumeFrom{kept, start_.validator};
}

// Where the body goes in the part file: after the kept bytes when the server sent the rest of the
// same file, else from the start, with the validator of the new bytes noted before any is written.
qint64 VersionDownload::offset_to_write_at(const DownloadAnswer &answer, const std::optional<ResumeFrom> &resume)
{
    if (answer.partial) {
        // A range that stops short of the file's end would leave the file short, whatever size the
        // listing gave (it may give none); the kept part stays for the next attempt.
        if (answer.total_size >= 0 && answer.last_byte + 1 < answer.total_size)
            throw NetworkError(QStringLiteral("The server sent bytes %1-%2 of %3 for %4: not the rest of the file")
                                   .arg(answer.first_byte)
                                   .arg(answer.last_byte)
                                   .arg(answer.total_size)
                                   .arg(location_));
        const bool continues =
            resume && answer.first_byte == resume->offset &&
            (answer.total_size < 0 || version_.file_size <= 0 || answer.total_size == version_.file_size) &&
            (answer.validator.isEmpty() || answer.validator == resume->validator);
        if (!continues) {
            store_.discard_part_file(location_);
            note(QString());
            throw NetworkError(QStringLiteral("The server sent a part of the file for %1 other than the one asked for")
                                   .arg(location_));
        }
        log_.info(QStringLiteral("resuming download for version %s at byte %s"), log_id(), resume->offset);
        return resume->offset;
    }
    if (resume)
        log_.info(QStringLiteral("server sent version %s whole instead of its rest after byte %s; starting over"),
                  log_id(), resume->offset);
    // Writing from the start empties the part file anyway; it must go first only while a noted
    // validator still vouches for its bytes.
    if (resume || !start_.validator.isEmpty())
        store_.discard_part_file(location_);
    // An encoded body counts other bytes than the file's: a range could never continue it.
    const bool continuable = !answer.encoded && (version_.file_size <= 0 || version_.file_size > kSmallestContinued);
    note(continuable ? answer.validator : QString());
    return 0;
}

// Called only while the part file holds nothing the old validator vouched for.
void VersionDownload::note(const QString &validator)
{
    if (validator == start_.validator)
        return;
    if (note_validator_)
        note_validator_(validator);
    start_.validator = validator;
}

} // namespace nolvar

#pragma once

#include "api_manager.h"
#include "download_intents.h"
#include "project_types.h"
#include "storage_strategy.h"
#include "sync_log.h"

#include <QString>
#include <functional>
#include <memory>

namespace nolvar {

class SyncProgress;

// What one version's download came to.
struct DownloadResult {
    bool success = false;
    QString location;
    // The SHA-256 of the stored file, 64 hex digits, recorded with the version; empty when unknown.
    QString sha256;
    double duration_seconds = 0.0;
    QString error;
    int attempts = 0;
    // The failure lies outside the version (the storage folder's disk nearly full, the service
    // asking for time): the checkpoint is held and the version is never set aside for it.
    bool held_back = false;
    // A success whose file is whole beside its location, still to be made durable and moved there
    // with its batch (StorageStrategy::publish_staged) before it may be recorded; null when the file
    // is in place already.
    std::shared_ptr<StagedFile> staged;
};

// Fetches one version into the location the cycle chose for it, with the attempts the cycle
// allows. Made for one version and then gone; runs on a pool thread, so it touches only the
// client and the store, and of the history database only its own intent's validator, through
// `note_validator`.
//
// Where the store keeps part files, a download that stops (a dropped connection, a time-out, a
// quit, a kill) leaves what it received there, and the next attempt, in this cycle or a later one,
// asks for the rest with a range that holds only while the server's validator is unchanged.
class VersionDownload {
public:
    using ValidatorNote = std::function<void(const QString &validator)>;

    // `rate_budget`: the cycle's download limit, shared by all its downloads; null: unlimited.
    VersionDownload(APIManager &api, StorageStrategy &store, SyncLog log, const ProjectData &project,
                    const ProjectVersion &version, const QString &location, DownloadStart start = {},
                    ValidatorNote note_validator = {}, std::shared_ptr<RateBudget> rate_budget = nullptr);

    // Counts the bytes as they arrive into the sync's progress; without a call nothing counts.
    VersionDownload &counting_bytes_in(SyncProgress &progress)
    {
        progress_ = &progress;
        return *this;
    }
    // Starts only while the storage folder's disk keeps this many bytes free once the download and
    // those under way have ended; else the version is held back, untouched. Without a call: 0.
    VersionDownload &keeping_free(qint64 bytes)
    {
        keep_free_ = bytes;
        return *this;
    }
    DownloadResult run();

private:
    QString log_id() const;
    QString fetch_whole();
    std::unique_ptr<StagedFile> fetch_resumable();
    bool whole_file_in_place() const;
    qint64 bytes_to_fetch() const;
    std::optional<ResumeFrom> resume_point() const;
    qint64 offset_to_write_at(const DownloadAnswer &answer, const std::optional<ResumeFrom> &resume);
    void note(const QString &validator);

    APIManager &api_;
    StorageStrategy &store_;
    const SyncLog log_;
    const ProjectData &project_;
    const ProjectVersion &version_;
    const QString location_;
    DownloadStart start_;
    ValidatorNote note_validator_;
    const std::shared_ptr<RateBudget> rate_budget_;
    SyncProgress *progress_ = nullptr;
    qint64 keep_free_ = 0;
    QString sha256_;                               // of the file the last attempt stored
    std::unique_ptr<DiskSpaceBudget::Claim> room_; // on the storage folder's disk, while the download runs
};

} // namespace nolvar

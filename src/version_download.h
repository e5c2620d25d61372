#pragma once

#include "api_manager.h"
#include "project_types.h"
#include "storage_strategy.h"
#include "sync_log.h"

#include <QString>
#include <memory>

namespace nolvar {

class SyncProgress;

// What one version's download came to.
struct DownloadResult {
    bool success = false;
    QString location;
    double duration_seconds = 0.0;
    QString error;
    int attempts = 0;
};

// Fetches one version into the location the cycle chose for it, with the attempts the cycle
// allows. Made for one version and then gone; runs on a pool thread, so it touches only the
// client and the store, never the history database.
class VersionDownload {
public:
    // `rate_budget`: the cycle's download limit, shared by all its downloads; null: unlimited.
    VersionDownload(APIManager &api, StorageStrategy &store, SyncLog log, const ProjectData &project,
                    const ProjectVersion &version, const QString &location,
                    std::shared_ptr<RateBudget> rate_budget = nullptr);

    // Counts the bytes as they arrive into the sync's progress; without a call nothing counts.
    VersionDownload &counting_bytes_in(SyncProgress &progress)
    {
        progress_ = &progress;
        return *this;
    }
    DownloadResult run() const;

private:
    QString log_id() const;

    APIManager &api_;
    StorageStrategy &store_;
    const SyncLog log_;
    const ProjectData &project_;
    const ProjectVersion &version_;
    const QString location_;
    const std::shared_ptr<RateBudget> rate_budget_;
    SyncProgress *progress_ = nullptr;
};

} // namespace nolvar

#pragma once

#include "api_manager.h"
#include "helpers/network_options.h"
#include "project_database.h"
#include "storage_strategy.h"
#include "sync_progress.h"
#include "sync_report.h"
#include "sync_wind_down.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

namespace nolvar {

// What a cycle or a query works with from its start to its end: a snapshot of the manager's
// settings and dependencies, which a configuration refresh never changes under it.
struct SyncDependencies {
    struct Settings {
        QString api_url;
        QString username;
        QString password;
        QString storage_path;
        // KiB/s that the cycle's downloads share; 0: unlimited. Listings are never limited.
        int download_limit_kib = 0;
        // Bytes the downloads leave free on the storage folder's disk; a download that would take
        // them is held back. The setting's default comes from the settings store.
        qint64 min_free_bytes = 0;
        // How the cloud client reaches the service; its client is built with them.
        NetworkOptions network;
    };

    Settings settings;
    std::shared_ptr<APIManager> api_manager;
    std::shared_ptr<StorageStrategy> storage_strategy;
    std::shared_ptr<ProjectDatabase> project_database;
    SyncProgressCallback progress;
    // Asks the cycle to wind down (the user paused syncing); null: nobody will.
    std::shared_ptr<const SyncWindDown> wind_down;
    // Counts a cycle's progress for whoever shows it; absent: the cycle counts for nobody.
    std::shared_ptr<SyncProgress> progress_counts;
    // The wall clock the cycle's backoffs are reckoned by; null: the system's.
    std::function<QDateTime()> clock_utc;

    bool ready() const;
    void report(const SyncProgressEvent &event) const;
    QDateTime now_utc() const { return clock_utc ? clock_utc() : QDateTime::currentDateTimeUtc(); }
    bool wind_down_requested() const { return wind_down && wind_down->requested(); }
};

} // namespace nolvar

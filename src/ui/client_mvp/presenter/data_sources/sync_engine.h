#pragma once

#include "project_manager.h"
#include "service_factory.h"
#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

namespace nolvar {

class LoggingManager;

// Turns the saved settings into the one long-lived sync manager and keeps it configured.
// When the manager cannot be built the engine is "disconnected": it answers with empty or
// summary results and tries to build the manager again on every later refresh.
//
// Threads: the UI thread, the sync thread, the settings worker and the filter refresh all call
// in. Building and reconfiguring the manager is serialised by one lock; a running cycle is not
// held up by it, since the manager works on a snapshot of its dependencies.
class SyncEngine {
public:
    // `factory` and `home_dir` default to the real services and the user's home folder.
    explicit SyncEngine(QtSettingsStore &settings_store, LoggingManager *logger = nullptr,
                        std::shared_ptr<ServiceFactory> factory = nullptr, const QString &home_dir = QString());

    // Applies the given settings, or those in the store, and returns what it applied.
    SyncSettings update_from_settings(const std::optional<SyncSettings> &settings = std::nullopt);
    // One sync with the saved settings and policy; returns a display row. `report`, when
    // given, learns whether the cycle ran and what failed; through `wind_down`, when given, the
    // caller may ask the cycle to wind down (the user paused syncing).
    QVariantMap sync_now(SyncReport *report = nullptr, std::shared_ptr<const SyncWindDown> wind_down = nullptr);
    bool startup_sync_if_ready();
    // The next sync_now lists every project whole, whenever the last such sync was.
    void request_full_reconciliation() { full_reconciliation_requested_ = true; }
    // The next sync_now tries every version set aside after it failed, whatever its backoff says.
    void request_retry_not_stored() { retry_not_stored_requested_ = true; }
    // The next sync_now also fetches these recorded versions again (a repair of the local copy).
    void request_refetch(const QList<RefetchVersion> &versions) { refetch_requested_ = versions; }
    // Ends the running sync's transfers; never blocks (see ProjectManager::stop_transfers).
    void stop_transfers();
    QList<QVariantMap> get_history();
    QVariantMap get_vendors_filters_list();
    QList<ProjectData> get_all_projects_list();

    bool is_connected() const;
    // Why the sync manager could not be built the last time it was tried; empty after a build
    // that succeeded or before any was tried.
    QString last_runtime_failure() const;
    // Handed to the manager now or when it is built; reports each stored or failed version.
    void set_sync_progress_callback(SyncProgressCallback callback);
    // Handed to the manager now or when it is built; counts each sync's versions and bytes.
    void set_sync_progress(std::shared_ptr<SyncProgress> progress);

    QString resolve_api_url(const SyncSettings &settings) const;
    QString resolve_storage_path(const SyncSettings &settings) const;
    static QString format_size(qint64 size_bytes);
    static QString format_history_timestamp(const QVariant &value);
    // A display row that stands for a sync without a newest version to show.
    static QVariantMap summary_row(const QString &project);
    // A history database row as the History window shows it.
    static QVariantMap to_display_row(const QVariantMap &row);

private:
    void ensure_project_manager(const SyncSettings &settings);
    QVariantMap newest_history_row(ProjectManager &manager);
    std::shared_ptr<ProjectManager> manager() const;

    QtSettingsStore &settings_store_;
    LoggingManager *logger_;
    std::shared_ptr<ServiceFactory> factory_;
    QString home_dir_;
    bool full_reconciliation_requested_ = false;
    bool retry_not_stored_requested_ = false;
    QList<RefetchVersion> refetch_requested_;

    mutable std::mutex manager_mutex_; // guards manager_
    std::mutex configure_mutex_;       // one build or reconfiguration at a time
    std::shared_ptr<ProjectManager> manager_;
    SyncProgressCallback progress_callback_;      // guarded by configure_mutex_
    std::shared_ptr<SyncProgress> sync_progress_; // guarded by configure_mutex_
    QString runtime_failure_;                     // guarded by manager_mutex_
};

} // namespace nolvar

#pragma once

#include "api_manager.h"
#include "full_reconciliation.h"
#include "helpers/iso_timestamp.h"
#include "project_database.h"
#include "project_types.h"
#include "refetch_request.h"
#include "service_factory.h"
#include "storage_strategy.h"
#include "sync_dependencies.h"
#include "sync_limits.h"
#include "sync_log.h"
#include "sync_report.h"
#include "version_selection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nolvar {

class LoggingManager;

// Owns the cloud client, the file store and the history database and runs
// sync cycles with them, each a SyncCycle of its own.
//
// Threads: a cycle runs on its caller's thread while other threads may refresh
// the configuration or query filters and history. Every cycle and query works
// on a snapshot of the dependencies taken under a small lock, and
// update_config swaps new dependencies in whole, so nobody sees a half-replaced
// one; a cycle that is running keeps the dependencies it started with.
class ProjectManager {
public:
    static constexpr int download_workers = SyncLimits::download_workers;
    static constexpr int download_idle_timeout_seconds = SyncLimits::download_idle_timeout_seconds;
    static constexpr std::optional<double> download_timeout_seconds = SyncLimits::download_timeout_seconds;
    static constexpr int download_retry_count = SyncLimits::download_retry_count;
    static constexpr int project_lookahead = SyncLimits::project_lookahead;

    // `home_dir` holds the history database (see history_database_path); an
    // empty one means the user's home folder. Building the database or the
    // first client or store may throw.
    ProjectManager(std::shared_ptr<ServiceFactory> factory, const QString &home_dir, const QString &api_url,
                   const QString &username, const QString &password, const QString &storage_path,
                   LoggingManager *logger = nullptr, const NetworkOptions &network = {});
    ~ProjectManager();

    ProjectManager(const ProjectManager &) = delete;
    ProjectManager &operator=(const ProjectManager &) = delete;

    // <home>/.nolvar_sync/data/project_sync.db
    static QString history_database_path(const QString &home_dir);

    // Takes trimmed values; an absent api_url or network keeps the current one. Builds a
    // new client when the sign-in part or the network options changed and a new store when the
    // storage path changed. When building fails the error is thrown and nothing changes:
    // neither the values nor the dependencies, so the next call tries again.
    void update_config(const QString &username, const QString &password, const QString &storage_path,
                       const std::optional<QString> &api_url = std::nullopt,
                       const std::optional<NetworkOptions> &network = std::nullopt);
    bool can_sync() const;
    // Replaces the progress callback; a cycle that is running keeps the one it started with.
    void set_progress_callback(SyncProgressCallback callback);
    // Where the next cycles count their progress (versions, bytes) for whoever shows it.
    void set_sync_progress(std::shared_ptr<SyncProgress> progress);
    // Runs one cycle with default arguments when ready.
    bool startup_sync_if_ready();

    // Runs one cycle; returns the number of versions stored and recorded.
    int sync_now(const QStringList &selected_project_ids = {}, const QString &version_policy = QStringLiteral("all"),
                 int last_n_versions = 3, bool delete_older_versions = false,
                 const QString &updated_after_time_utc = QString());
    // The same cycle, telling also whether anything failed.
    // `wind_down`, when given, lets the caller ask the cycle to wind down (the user paused syncing).
    SyncReport sync_now_report(const QStringList &selected_project_ids = {},
                               const QString &version_policy = QStringLiteral("all"), int last_n_versions = 3,
                               bool delete_older_versions = false, const QString &updated_after_time_utc = QString(),
                               std::shared_ptr<const SyncWindDown> wind_down = nullptr);
    // KiB/s that the downloads of each later cycle share; 0: unlimited. A running cycle keeps the
    // limit it started with.
    void set_download_limit_kib(int kib);
    // MiB the downloads leave free on the storage folder's disk; applies from the next cycle.
    void set_min_free_mb(int mb);

    // Asks the current cloud client to end its transfers; a cycle using it stops before its next
    // project and records nothing more. Any thread; never blocks on the network.
    void stop_transfers();

    QList<QVariantMap> get_history();
    // The history database the next cycle records in; absent when none could be built.
    std::shared_ptr<ProjectDatabase> history_database() const;
    // Keys "ides", "vendors", "vendor_ids", "ide_config_ids"; never throws.
    QVariantMap get_vendors_filters_list();
    // Every project the account can see; never throws.
    QList<ProjectData> get_all_projects_list();

    QString api_url() const;
    QString username() const;
    QString storage_path() const;

    // Version selection and retention as a cycle applies them (see VersionSelection), on this
    // manager's current history database and storage folder; public so that their rules can be
    // checked one by one.
    static std::optional<UtcTimestamp> _parse_utc_iso_timestamp(const QString &value);
    static bool _is_project_changed_since_sync(const QString &project_updated_time, const QString &last_sync_timestamp);
    QList<ProjectVersion> _select_versions_for_policy(const QList<ProjectVersion> &versions,
                                                      const QString &version_policy, int last_n_versions,
                                                      const QString &updated_after_time_utc) const;
    QList<ProjectVersion> _select_versions_to_download(const QString &project_id, const QList<ProjectVersion> &versions,
                                                       const QString &version_policy, int project_index,
                                                       int total_projects);
    void _apply_delete_older_policy_if_needed(const QString &version_policy, bool delete_older_versions,
                                              bool had_failures, const QString &project_id, int last_n_versions,
                                              int project_index, int total_projects);
    void _cleanup_older_versions_for_project(const QString &project_id, int keep_n, int project_index,
                                             int total_projects);
    bool _delete_local_file(const QString &location);
    void _prune_empty_parent_dirs(const QString &start_dir);
    // For tests that compare with a cycle handling strictly one project at a time (0: no work
    // ahead, every listing on the cycle's thread). Takes effect from the next cycle.
    void _set_project_lookahead(int projects);
    // For tests of the backoffs: the wall clock later cycles reckon by (null: the system's).
    void _set_clock(std::function<QDateTime()> clock_utc);

    // How often a sync lists every project whole (0: never on its own); read when a cycle starts.
    void set_full_reconciliation_hours(int hours);
    // The next cycle lists every project whole, whenever the last one was.
    void request_full_reconciliation();
    // The next cycle tries every version set aside after it failed, whatever its backoff says.
    void request_retry_not_stored();
    // The next cycle fetches these recorded versions again (a repair of the local copy).
    void request_refetch(const QList<RefetchVersion> &versions);

private:
    using Settings = SyncDependencies::Settings;

    SyncDependencies snapshot() const;
    VersionSelection version_selection() const;
    Settings cleaned_settings(const QString &username, const QString &password, const QString &storage_path,
                              const std::optional<QString> &api_url,
                              const std::optional<NetworkOptions> &network) const;
    std::shared_ptr<APIManager> build_api_manager(const Settings &settings) const;
    std::shared_ptr<StorageStrategy> build_storage(const Settings &settings) const;

    const std::shared_ptr<ServiceFactory> factory_;
    LoggingManager *const logger_;
    const SyncLog log_;

    // Serialises update_config, so that two refreshes never build and swap at once.
    std::mutex config_mutex_;
    // Guards the settings and the dependency pointers; held only to copy or swap them.
    mutable std::mutex state_mutex_;
    Settings settings_;
    std::shared_ptr<APIManager> api_manager_;
    std::shared_ptr<StorageStrategy> storage_strategy_;
    std::shared_ptr<ProjectDatabase> project_database_;
    SyncProgressCallback progress_callback_;
    std::shared_ptr<SyncProgress> sync_progress_;
    std::function<QDateTime()> clock_utc_;
    std::atomic<int> project_lookahead_{project_lookahead};
    // Off until the application sets it from its settings.
    std::atomic<int> full_reconciliation_hours_{0};
    std::atomic<bool> full_reconciliation_requested_{false};
    std::atomic<bool> retry_not_stored_requested_{false};
    QList<RefetchVersion> refetch_requested_; // guarded by state_mutex_
};

} // namespace nolvar

#pragma once

#include "api_manager.h"
#include "helpers/iso_timestamp.h"
#include "helpers/location_claims.h"
#include "project_database.h"
#include "project_types.h"
#include "service_factory.h"
#include "storage_strategy.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nolvar {

class DeferredLogRecords;
class LoggingManager;

// What one sync cycle did. Callers that must tell a clean cycle from one with
// failures (the command line exits 1 then) read it instead of the bare count.
struct SyncReport {
    bool ran = false; // false: the manager was not ready and nothing happened
    int saved_versions = 0;
    int failed_versions = 0;         // versions that failed all their attempts
    int failed_listings = 0;         // project or version listings the service refused
    QString new_last_sync_timestamp; // the newest timestamp seen, stored or not
    bool checkpoint_updated = false;

    bool had_failures() const { return failed_versions > 0 || failed_listings > 0; }
};

// One step of a running cycle, for callers that show progress as it happens
// (the command line prints a line per version).
struct SyncProgressEvent {
    enum class Kind { VersionStored, VersionFailed, ListingFailed };

    Kind kind = Kind::VersionStored;
    QString project_id;   // empty for the project listing itself
    QString project_name; // display name
    QString version;      // display label; empty for listings
    int project_index = 0;
    int total_projects = 0;
    int version_index = 0;
    int version_count = 0;
    QString location; // where the version was stored
    QString error;    // why the version or listing failed
};

// Called on the cycle's own thread, never on a download worker.
using SyncProgressCallback = std::function<void(const SyncProgressEvent &)>;

// Owns the cloud client, the file store and the history database and runs
// sync cycles with them.
//
// Threads: a cycle runs on its caller's thread while other threads may refresh
// the configuration or query filters and history. Every cycle and query works
// on a snapshot of the dependencies taken under a small lock, and
// update_config swaps new dependencies in whole, so nobody sees a half-replaced
// one; a cycle that is running keeps the dependencies it started with.
class ProjectManager {
public:
    static constexpr int download_workers = 8;
    static constexpr int download_idle_timeout_seconds = 20;
    // No limit on a whole download; only the idle time-out applies.
    static constexpr std::optional<double> download_timeout_seconds = std::nullopt;
    static constexpr int download_retry_count = 1;
    // Projects whose version listings may be asked for ahead of the one being handled.
    static constexpr int project_lookahead = 4;

    // `home_dir` holds the history database (see history_database_path); an
    // empty one means the user's home folder. Building the database or the
    // first client or store may throw.
    ProjectManager(std::shared_ptr<ServiceFactory> factory, const QString &home_dir, const QString &api_url,
                   const QString &username, const QString &password, const QString &storage_path,
                   LoggingManager *logger = nullptr);
    ~ProjectManager();

    ProjectManager(const ProjectManager &) = delete;
    ProjectManager &operator=(const ProjectManager &) = delete;

    // <home>/.nolvar_sync/data/project_sync.db
    static QString history_database_path(const QString &home_dir);

    // Takes trimmed values; an absent api_url keeps the current one. Builds a
    // new client when the sign-in part changed and a new store when the storage
    // path changed. When building fails the error is thrown and nothing changes:
    // neither the values nor the dependencies, so the next call tries again.
    void update_config(const QString &username, const QString &password, const QString &storage_path,
                       const std::optional<QString> &api_url = std::nullopt);
    bool can_sync() const;
    // Replaces the progress callback; a cycle that is running keeps the one it started with.
    void set_progress_callback(SyncProgressCallback callback);
    // Runs one cycle with default arguments when ready.
    bool startup_sync_if_ready();

    // Runs one cycle; returns the number of versions stored and recorded.
    int sync_now(const QStringList &selected_project_ids = {}, const QString &version_policy = QStringLiteral("all"),
                 int last_n_versions = 3, bool delete_older_versions = false,
                 const QString &updated_after_time_utc = QString());
    // The same cycle, telling also whether anything failed.
    SyncReport sync_now_report(const QStringList &selected_project_ids = {},
                               const QString &version_policy = QStringLiteral("all"), int last_n_versions = 3,
                               bool delete_older_versions = false, const QString &updated_after_time_utc = QString());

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

    // Version selection and retention. The cycle calls them on its own thread;
    // they are public so that their rules can be checked one by one.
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

private:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        QString api_url;
        QString username;
        QString password;
        QString storage_path;
    };

    // What a cycle or a query works with from its start to its end.
    struct Dependencies {
        Settings settings;
        std::shared_ptr<APIManager> api_manager;
        std::shared_ptr<StorageStrategy> storage_strategy;
        std::shared_ptr<ProjectDatabase> project_database;
        SyncProgressCallback progress;

        bool ready() const;
        void report(const SyncProgressEvent &event) const;
    };

    // The arguments of one cycle, cleaned.
    struct CycleArgs {
        QStringList selected_ids;
        QString version_policy;
        int last_n_versions = 3;
        bool delete_older_versions = false;
        QString updated_after_time_utc;
        QString checkpoint;
        Clock::time_point started;
        int total_projects = 0;

        bool selection_active() const { return !selected_ids.isEmpty(); }
    };

    struct WorkDone;
    struct ProjectWork;
    struct CycleWork;

    // What a cycle learns as it goes and keeps to its end; each part is read when first needed.
    struct CycleState {
        const QList<ProjectData> *projects = nullptr;
        CycleWork *work = nullptr;
        // The greatest project update time the project listing showed: the checkpoint never
        // passes it, so a version that lands while the cycle runs is listed by the next one.
        QString project_time_ceiling;
        std::optional<LocationClaims> claims;
        std::optional<QSet<QString>> known_projects;
        std::optional<QStringList> pending_full_listing;
    };

    struct DownloadResult {
        bool success = false;
        QString location;
        double duration_seconds = 0.0;
        QString error;
        int attempts = 0;
    };

    struct DownloadPhaseResult {
        int saved_versions = 0;
        int failed_versions = 0;
        double db_seconds = 0.0;
        double download_seconds = 0.0;
    };

    struct ProjectResult {
        int saved_versions_delta = 0;
        int failed_versions = 0;
        bool listing_failed = false;
        QString newest_timestamp;
    };

    Dependencies snapshot() const;
    Settings cleaned_settings(const QString &username, const QString &password, const QString &storage_path,
                              const std::optional<QString> &api_url) const;
    std::shared_ptr<APIManager> build_api_manager(const Settings &settings) const;
    std::shared_ptr<StorageStrategy> build_storage(const Settings &settings) const;

    SyncReport run_cycle(const Dependencies &deps, CycleArgs &args, CycleState &state);
    std::optional<QList<ProjectData>> discover_projects(const Dependencies &deps, const CycleArgs &args,
                                                        CycleState &state);
    ProjectResult sync_project(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index);
    void start_project(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index);
    void record_project_start(const Dependencies &deps, CycleState &state, int index);
    bool wants_full_listing(const Dependencies &deps, const CycleArgs &args, CycleState &state,
                            const ProjectData &project);
    static QStringList &pending_full_listing(const Dependencies &deps, CycleState &state);
    void set_full_listing_pending(const Dependencies &deps, CycleState &state, const QString &project_id, bool pending);
    Listing<ProjectVersion> list_versions(const Dependencies &deps, const CycleArgs &args, const ProjectData &project,
                                          bool full_listing) const;
    void ask_listing(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index);
    void plan_project(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index);
    std::optional<QList<ProjectVersion>> plan_downloads(const Dependencies &deps, const CycleArgs &args,
                                                        const ProjectData &project, int project_index,
                                                        const Listing<ProjectVersion> &listing);
    void queue_downloads(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index);
    DownloadPhaseResult run_download_phase(const Dependencies &deps, const CycleArgs &args, CycleState &state,
                                           int index, QString &newest_timestamp);
    void work_ahead(const Dependencies &deps, const CycleArgs &args, CycleState &state);
    static bool may_work_ahead_on(const CycleState &state, int index);
    bool location_conflicts(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index);
    static void do_ahead(DeferredLogRecords &logs, ProjectWork &own, const std::function<void()> &step);
    template <typename Done>
    void take_work_until(const Dependencies &deps, const CycleArgs &args, CycleState &state, Done done);
    QString choose_location(const Dependencies &deps, LocationClaims &claims, const ProjectData &project,
                            const ProjectVersion &version) const;
    void record_download_result(const Dependencies &deps, CycleState &state, const ProjectData &project,
                                const ProjectVersion &version, const DownloadResult &result, int version_index,
                                int version_count, int project_index, int total_projects, DownloadPhaseResult &phase,
                                QString &newest_timestamp);
    DownloadResult download_version(const Dependencies &deps, const ProjectData &project, const ProjectVersion &version,
                                    const QString &location) const;
    void finish_cycle(const Dependencies &deps, const CycleArgs &args, SyncReport &report);
    void checkpoint_history_file(const Dependencies &deps) const;
    static LocationClaims &claims_of(const Dependencies &deps, CycleState &state);

    QList<ProjectVersion> select_versions_to_download(const Dependencies &deps, const QString &project_id,
                                                      const QList<ProjectVersion> &versions,
                                                      const QString &version_policy, int project_index,
                                                      int total_projects);
    void apply_delete_older_policy(const Dependencies &deps, CycleState &state, const QString &version_policy,
                                   bool delete_older_versions, bool had_failures, const QString &project_id,
                                   int last_n_versions, int project_index, int total_projects);
    void cleanup_older_versions(const Dependencies &deps, CycleState &state, const QString &project_id, int keep_n,
                                int project_index, int total_projects);
    bool delete_local_file(const QString &storage_root, const QString &location);
    static void prune_empty_parent_dirs(const QString &storage_root, const QString &start_dir);

    void log_project_header(const CycleArgs &args, const QString &display_name, int project_index, int version_count);
    void log_project_timing(const CycleArgs &args, int project_index, Clock::time_point project_started,
                            double download_seconds, double db_seconds);

    template <typename... Args> void log_info(const QString &message, const Args &...args) const;
    template <typename... Args> void log_warning(const QString &message, const Args &...args) const;
    template <typename... Args> void log_exception(const QString &message, const Args &...args) const;

    const std::shared_ptr<ServiceFactory> factory_;
    LoggingManager *const logger_;

    // Serialises update_config, so that two refreshes never build and swap at once.
    std::mutex config_mutex_;
    // Guards the settings and the dependency pointers; held only to copy or swap them.
    mutable std::mutex state_mutex_;
    Settings settings_;
    std::shared_ptr<APIManager> api_manager_;
    std::shared_ptr<StorageStrategy> storage_strategy_;
    std::shared_ptr<ProjectDatabase> project_database_;
    SyncProgressCallback progress_callback_;
    std::atomic<int> project_lookahead_{project_lookahead};
};

} // namespace nolvar

#include "project_manager.h"

#include "helpers/text_lists.h"
#include "service_wait_watch.h"
#include "sync_cycle.h"

#include <QDir>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace nolvar {

namespace {

QVariantMap empty_filter_options()
{
    return QVariantMap{{QStringLiteral("ides"), QStringList()},
                       {QStringLiteral("vendors"), QStringList()},
                       {QStringLiteral("vendor_ids"), QStringList()},
                       {QStringLiteral("ide_config_ids"), QStringList()}};
}

// Pairs ids with display names by position, trimmed, dropping pairs without an id.
std::pair<QStringList, QStringList> paired_options(const QVariantMap &raw, const QString &ids_key,
                                                   const QString &names_key)
{
    const QStringList ids = raw.value(ids_key).toStringList();
    const QStringList names = raw.value(names_key).toStringList();
    QStringList kept_ids;
    QStringList kept_names;
    for (qsizetype k = 0; k < std::min(ids.size(), names.size()); ++k) {
        const QString id = ids[k].trimmed();
        if (id.isEmpty())
            continue;
        kept_ids.append(id);
        kept_names.append(names[k].trimmed());
    }
    return {kept_ids, kept_names};
}

} // namespace

// ---------------------------------------------------------------------------
// Configuration

ProjectManager::ProjectManager(std::shared_ptr<ServiceFactory> factory, const QString &home_dir, const QString &api_url,
                               const QString &username, const QString &password, const QString &storage_path,
                               LoggingManager *logger, const NetworkOptions &network)
    : factory_(std::move(factory)), logger_(logger), log_(logger)
{
    if (!factory_)
        throw std::invalid_argument("ProjectManager needs a service factory");
    settings_.api_url = api_url.trimmed();
    project_database_ = factory_->make_database(history_database_path(home_dir), logger_);
    update_config(username, password, storage_path, api_url, network);
}

ProjectManager::~ProjectManager() = default;

QString ProjectManager::history_database_path(const QString &home_dir)
{
    const QString home = home_dir.isEmpty() ? QDir::homePath() : home_dir;
    return QDir(home).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db"));
}

SyncDependencies ProjectManager::snapshot() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return SyncDependencies{settings_,          api_manager_, storage_strategy_, project_database_,
                            progress_callback_, nullptr,      sync_progress_,    clock_utc_};
}

QString ProjectManager::api_url() const
{
    return snapshot().settings.api_url;
}

QString ProjectManager::username() const
{
    return snapshot().settings.username;
}

QString ProjectManager::storage_path() const
{
    return snapshot().settings.storage_path;
}

ProjectManager::Settings ProjectManager::cleaned_settings(const QString &username, const QString &password,
                                                          const QString &storage_path,
                                                          const std::optional<QString> &api_url,
                                                          const std::optional<NetworkOptions> &network) const
{
    const Settings current = snapshot().settings;
    Settings cleaned;
    cleaned.username = username.trimmed();
    cleaned.password = password.trimmed();
    cleaned.storage_path = storage_path.trimmed();
    cleaned.api_url = api_url ? api_url->trimmed() : current.api_url;
    cleaned.network = network ? *network : current.network;
    return cleaned;
}

std::shared_ptr<APIManager> ProjectManager::build_api_manager(const Settings &settings) const
{
    if (settings.username.isEmpty() || settings.password.isEmpty() || settings.api_url.isEmpty())
        return nullptr;
    return factory_->make_api_manager(settings.username, settings.password, settings.api_url,
                                      download_idle_timeout_seconds, settings.network, logger_);
}

std::shared_ptr<StorageStrategy> ProjectManager::build_storage(const Settings &settings) const
{
    if (settings.storage_path.isEmpty())
        return nullptr;
    return factory_->make_storage(settings.storage_path, logger_);
}

void ProjectManager::update_config(const QString &username, const QString &password, const QString &storage_path,
                                   const std::optional<QString> &api_url, const std::optional<NetworkOptions> &network)
{
    std::lock_guard<std::mutex> config_lock(config_mutex_);
    const SyncDependencies current = snapshot();
    const Settings wanted = cleaned_settings(username, password, storage_path, api_url, network);

    const bool sign_in_changed = wanted.username != current.settings.username ||
                                 wanted.password != current.settings.password ||
                                 wanted.api_url != current.settings.api_url ||
                                 wanted.network != current.settings.network || !current.api_manager;
    const bool storage_changed = wanted.storage_path != current.settings.storage_path || !current.storage_strategy;
    if (!sign_in_changed && !storage_changed)
        return;

    // Both are built before either is swapped in: when building fails, the
    // values and dependencies stay as they were and the next refresh tries again.
    std::shared_ptr<APIManager> api_manager = sign_in_changed ? build_api_manager(wanted) : current.api_manager;
    std::shared_ptr<StorageStrategy> storage = storage_changed ? build_storage(wanted) : current.storage_strategy;

    std::lock_guard<std::mutex> state_lock(state_mutex_);
    const int download_limit_kib = settings_.download_limit_kib; // set on their own
    const qint64 min_free_bytes = settings_.min_free_bytes;
    settings_ = wanted;
    settings_.download_limit_kib = download_limit_kib;
    settings_.min_free_bytes = min_free_bytes;
    api_manager_ = std::move(api_manager);
    storage_strategy_ = std::move(storage);
}

bool ProjectManager::can_sync() const
{
    return snapshot().ready();
}

void ProjectManager::set_download_limit_kib(int kib)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    settings_.download_limit_kib = std::max(0, kib);
}

void ProjectManager::set_min_free_mb(int mb)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    settings_.min_free_bytes = static_cast<qint64>(std::max(0, mb)) * 1024 * 1024;
}

void ProjectManager::set_progress_callback(SyncProgressCallback callback)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    progress_callback_ = std::move(callback);
}

void ProjectManager::set_sync_progress(std::shared_ptr<SyncProgress> progress)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    sync_progress_ = std::move(progress);
}

bool ProjectManager::startup_sync_if_ready()
{
    if (!can_sync())
        return false;
    sync_now();
    return true;
}

void ProjectManager::stop_transfers()
{
    std::shared_ptr<APIManager> api_manager;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        api_manager = api_manager_;
    }
    if (api_manager)
        api_manager->stop_transfers();
}

QList<QVariantMap> ProjectManager::get_history()
{
    const std::shared_ptr<ProjectDatabase> database = snapshot().project_database;
    return database ? database->get_history() : QList<QVariantMap>();
}

std::shared_ptr<ProjectDatabase> ProjectManager::history_database() const
{
    return snapshot().project_database;
}

QVariantMap ProjectManager::get_vendors_filters_list()
{
    const std::shared_ptr<APIManager> api_manager = snapshot().api_manager;
    if (!api_manager)
        return empty_filter_options();
    QVariantMap raw;
    try {
        raw = api_manager->get_vendors_filters_list();
    } catch (...) {
        log_.exception(QStringLiteral("Failed to fetch supported filter options"));
        return empty_filter_options();
    }
    const auto [vendor_ids, vendors] = paired_options(raw, QStringLiteral("vendor_ids"), QStringLiteral("vendors"));
    const auto [ide_config_ids, ides] = paired_options(raw, QStringLiteral("ide_config_ids"), QStringLiteral("ides"));
    return QVariantMap{{QStringLiteral("ides"), ides},
                       {QStringLiteral("vendors"), vendors},
                       {QStringLiteral("vendor_ids"), vendor_ids},
                       {QStringLiteral("ide_config_ids"), ide_config_ids}};
}

QList<ProjectData> ProjectManager::get_all_projects_list()
{
    const std::shared_ptr<APIManager> api_manager = snapshot().api_manager;
    if (!api_manager)
        return {};
    try {
        return api_manager->get_all_projects(std::nullopt).items;
    } catch (...) {
        log_.exception(QStringLiteral("Failed to fetch project filter options"));
        return {};
    }
}

// ---------------------------------------------------------------------------
// The sync cycle

int ProjectManager::sync_now(const QStringList &selected_project_ids, const QString &version_policy,
                             int last_n_versions, bool delete_older_versions, const QString &updated_after_time_utc)
{
    return sync_now_report(selected_project_ids, version_policy, last_n_versions, delete_older_versions,
                           updated_after_time_utc)
        .saved_versions;
}

SyncReport ProjectManager::sync_now_report(const QStringList &selected_project_ids, const QString &version_policy,
                                           int last_n_versions, bool delete_older_versions,
                                           const QString &updated_after_time_utc,
                                           std::shared_ptr<const SyncWindDown> wind_down)
{
    SyncDependencies deps = snapshot();
    deps.wind_down = std::move(wind_down);
    if (!deps.ready()) {
        log_.warning(QStringLiteral("Skipping sync because project manager configuration is incomplete"));
        return {};
    }
    SyncCycle::Arguments args{cleaned_text_list(selected_project_ids), version_policy, last_n_versions,
                              delete_older_versions, updated_after_time_utc};
    args.force_full_reconciliation = full_reconciliation_requested_.exchange(false);
    args.retry_not_stored_now = retry_not_stored_requested_.exchange(false) || args.force_full_reconciliation;
    args.full_reconciliation_hours = full_reconciliation_hours_.load();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        args.refetch = std::exchange(refetch_requested_, {});
    }
    // The cycle counts into the manager's progress when it has one; the waits show there too.
    const ServiceWaitWatch waits(deps.api_manager, deps.progress_counts, deps.wind_down, log_);
    SyncCycle cycle(std::move(deps), std::move(args), project_lookahead_.load(), logger_);
    SyncReport report = cycle.run();
    report.service_busy_until_utc = waits.busy_until_utc();
    return report;
}

void ProjectManager::_set_clock(std::function<QDateTime()> clock_utc)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    clock_utc_ = std::move(clock_utc);
}

void ProjectManager::_set_project_lookahead(int projects)
{
    project_lookahead_ = std::max(0, projects);
}

void ProjectManager::set_full_reconciliation_hours(int hours)
{
    full_reconciliation_hours_ = std::max(0, hours);
}

void ProjectManager::request_full_reconciliation()
{
    full_reconciliation_requested_ = true;
}

void ProjectManager::request_retry_not_stored()
{
    retry_not_stored_requested_ = true;
}

void ProjectManager::request_refetch(const QList<RefetchVersion> &versions)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    refetch_requested_ = versions;
}

// ---------------------------------------------------------------------------
// Version selection and retention, one step at a time

VersionSelection ProjectManager::version_selection() const
{
    const SyncDependencies deps = snapshot();
    return VersionSelection(deps.project_database, deps.settings.storage_path, log_);
}

std::optional<UtcTimestamp> ProjectManager::_parse_utc_iso_timestamp(const QString &value)
{
    return parse_utc_iso_timestamp(value);
}

bool ProjectManager::_is_project_changed_since_sync(const QString &project_updated_time,
                                                    const QString &last_sync_timestamp)
{
    return VersionSelection::is_project_changed_since_sync(project_updated_time, last_sync_timestamp);
}

QList<ProjectVersion> ProjectManager::_select_versions_for_policy(const QList<ProjectVersion> &versions,
                                                                  const QString &version_policy, int last_n_versions,
                                                                  const QString &updated_after_time_utc) const
{
    return version_selection().select_versions_for_policy(versions, version_policy, last_n_versions,
                                                          updated_after_time_utc);
}

QList<ProjectVersion> ProjectManager::_select_versions_to_download(const QString &project_id,
                                                                   const QList<ProjectVersion> &versions,
                                                                   const QString &version_policy, int project_index,
                                                                   int total_projects)
{
    return version_selection().select_versions_to_download(project_id, versions, version_policy, project_index,
                                                           total_projects);
}

void ProjectManager::_apply_delete_older_policy_if_needed(const QString &version_policy, bool delete_older_versions,
                                                          bool had_failures, const QString &project_id,
                                                          int last_n_versions, int project_index, int total_projects)
{
    version_selection().apply_delete_older_policy_if_needed(version_policy, delete_older_versions, had_failures,
                                                            project_id, last_n_versions, project_index, total_projects);
}

void ProjectManager::_cleanup_older_versions_for_project(const QString &project_id, int keep_n, int project_index,
                                                         int total_projects)
{
    version_selection().cleanup_older_versions_for_project(project_id, keep_n, project_index, total_projects);
}

bool ProjectManager::_delete_local_file(const QString &location)
{
    return version_selection().delete_local_file(location);
}

void ProjectManager::_prune_empty_parent_dirs(const QString &start_dir)
{
    version_selection().prune_empty_parent_dirs(start_dir);
}

} // namespace nolvar

/*
 * Wraps one ProjectManager built from the settings store's values and feeds it later settings
 * through update_config instead of rebuilding it. Construction loads the settings and tries to
 * build the manager; a failed build leaves the engine disconnected and keeps the error text for
 * last_runtime_failure. configure_mutex_ serializes building and configuring, while manager_mutex_
 * guards only the manager pointer and the failure text, so readers copy the shared_ptr and work
 * outside any lock. sync_now applies the settings, reads the history policy and limits, hands over
 * pending one-shot requests, runs the sync and returns a display row made by to_display_row or a
 * placeholder from summary_row.
 */
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"

#include "default_service_factory.h"
#include "helpers/exception_text.h"
#include "helpers/iso_timestamp.h"
#include "helpers/local_time_offsets.h"
#include "helpers/logger.h"
#include "history_row_keys.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/data_sources/sync_readiness.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <utility>

namespace nolvar {

namespace {

// An absent key gives an empty string, since an invalid QVariant converts to an empty QString.
QString text_of(const QVariantMap &row, const QString &key)
{
    return row.value(key).toString();
}

} // namespace

// A null factory falls back to DefaultServiceFactory and an empty home_dir to the user's home
// directory.
SyncEngine::SyncEngine(QtSettingsStore &settings_store, LoggingManager *logger, std::shared_ptr<ServiceFactory> factory,
                       const QString &home_dir)
    : settings_store_(settings_store), logger_(logger),
      factory_(factory ? std::move(factory) : std::make_shared<DefaultServiceFactory>()),
      home_dir_(home_dir.isEmpty() ? QDir::homePath() : home_dir)
{
    // load() runs before configure_mutex_ is taken and may throw CredentialStoreError out of the
    // constructor; build failures inside ensure_project_manager are caught instead.
    const SyncSettings settings = settings_store_.load();
    std::lock_guard<std::mutex> lock(configure_mutex_);
    ensure_project_manager(settings);
}

// Order of precedence: the NOLVAR_API_URL environment variable, then the saved api_url, then the
// default. Each is trimmed, so a variable set to "  " counts as unset and the saved URL wins.
QString SyncEngine::resolve_api_url(const SyncSettings &settings) const
{
    const QString from_environment = qEnvironmentVariable("NOLVAR_API_URL").trimmed();
    if (!from_environment.isEmpty())
        return from_environment;
    const QString saved = settings.api_url.trimmed();
    if (!saved.isEmpty())
        return saved;
    return DEFAULT_NOLVAR_API_URL;
}

QString SyncEngine::resolve_storage_path(const SyncSettings &settings) const
{
    return storage_folder_of(settings);
}

// Hands out a copy of the pointer taken under manager_mutex_, so the caller keeps the manager
// alive and uses it without holding the lock.
std::shared_ptr<ProjectManager> SyncEngine::manager() const
{
    std::lock_guard<std::mutex> lock(manager_mutex_);
    return manager_;
}

bool SyncEngine::is_connected() const
{
    return manager() != nullptr;
}

QString SyncEngine::last_runtime_failure() const
{
    std::lock_guard<std::mutex> lock(manager_mutex_);
    return runtime_failure_;
}

// The callback is kept as well as applied, so a manager built later by ensure_project_manager
// receives it too.
void SyncEngine::set_sync_progress_callback(SyncProgressCallback callback)
{
    std::lock_guard<std::mutex> lock(configure_mutex_);
    progress_callback_ = std::move(callback);
    if (const auto current = manager())
        current->set_progress_callback(progress_callback_);
}

void SyncEngine::set_sync_progress(std::shared_ptr<SyncProgress> progress)
{
    std::lock_guard<std::mutex> lock(configure_mutex_);
    sync_progress_ = std::move(progress);
    if (const auto current = manager())
        current->set_sync_progress(sync_progress_);
}

// Called with configure_mutex_ held, so two threads in disconnected mode never both build.
void SyncEngine::ensure_project_manager(const SyncSettings &settings)
{
    // The manager is built at most once; after that, new settings reach it only through
    // update_config in update_from_settings.
    if (manager())
        return;
    try {
        auto built = std::make_shared<ProjectManager>(factory_, home_dir_, resolve_api_url(settings), settings.username,
                                                      settings.password, resolve_storage_path(settings), logger_,
                                                      settings.network);
        if (progress_callback_)
            built->set_progress_callback(progress_callback_);
        built->set_sync_progress(sync_progress_);
        // The manager gets its callbacks before it is published, so no reader going through
        // manager() sees one without them.
        std::lock_guard<std::mutex> lock(manager_mutex_);
        manager_ = std::move(built);
        runtime_failure_.clear();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(manager_mutex_);
            // The catch-all keeps every exception type inside the engine; the message of the
            // exception in flight is stored for last_runtime_failure, and a later call retries the
            // build.
            runtime_failure_ = current_exception_message();
        }
        if (logger_)
            logger_->exception(
                QStringLiteral("Failed to initialize sync runtime; app will start in disconnected mode"));
    }
}

SyncSettings SyncEngine::update_from_settings(const std::optional<SyncSettings> &settings)
{
    // Without explicit settings the saved ones are loaded, outside configure_mutex_ as in the
    // constructor.
    const SyncSettings applied = settings ? *settings : settings_store_.load();
    std::lock_guard<std::mutex> lock(configure_mutex_);
    ensure_project_manager(applied);
    const auto current = manager();
    // The build failed, so the settings are returned without having been applied anywhere.
    if (!current)
        return applied;
    try {
        current->update_config(applied.username, applied.password, resolve_storage_path(applied),
                               resolve_api_url(applied), applied.network);
        current->set_download_limit_kib(applied.download_limit_kib);
    } catch (...) {
        if (logger_)
            logger_->exception(QStringLiteral("Failed to refresh runtime from settings; keeping previous state"));
    }
    return applied;
}

// A placeholder with the same keys as to_display_row, all empty except the project label and the
// current local time, so the UI can show it like any history row.
QVariantMap SyncEngine::summary_row(const QString &project)
{
    QVariantMap row;
    for (const char *key :
         {"project", "version", "commit_message", "timestamp", "size", "ide_type", "ide_version", "path"})
        row.insert(QString::fromLatin1(key), QString());
    row.insert(QStringLiteral("project"), project);
    row.insert(QStringLiteral("timestamp"),
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return row;
}

void SyncEngine::stop_transfers()
{
    if (const auto current = manager())
        current->stop_transfers();
}

QVariantMap SyncEngine::sync_now(SyncReport *report, std::shared_ptr<const SyncWindDown> wind_down)
{
    // Saved settings are reapplied first, so each sync runs with the latest username, password,
    // paths and network settings.
    const SyncSettings settings = update_from_settings();
    const auto current = manager();
    // A sync runs only with complete settings, a built manager that reports it can sync; otherwise
    // a caller's report is reset to an empty SyncReport.
    if (!sync_settings_complete(settings) || !current || !current->can_sync()) {
        if (logger_)
            logger_->warning(QStringLiteral("Skipping sync because required UI settings are missing"));
        if (report)
            *report = SyncReport{};
        return summary_row(QStringLiteral("Sync Not Configured"));
    }

    const QVariantMap policy = settings_store_.load_history_sync_policy();
    const QStringList selected = policy.value(history_policy::kSelectedProjectIds).toStringList();
    const QString version_policy = policy.value(history_policy::kVersionPolicy).toString();
    const int last_n = policy.value(history_policy::kLastNVersions).toInt();
    const bool delete_older = policy.value(history_policy::kDeleteOlderVersions).toBool();
    const QString updated_after = policy.value(history_policy::kUpdatedAfterTimeUtc).toString();
    if (logger_)
        logger_->info(QStringLiteral("SyncFlow [Engine -> Policy]: selected_project_ids=%s version_policy=%s "
                                     "last_n_versions=%s delete_older_versions=%s updated_after_time_utc=%s."),
                      selected.size(), version_policy, last_n, delete_older, updated_after);

    // Both limits are read again for every sync; load_number turns a value outside its range into
    // the key's default instead of passing it on.
    current->set_full_reconciliation_hours(settings_store_.load_number(settings_keys::kFullReconciliationHours,
                                                                       settings_limits::kMinFullReconciliationHours,
                                                                       settings_limits::kMaxFullReconciliationHours));
    current->set_min_free_mb(settings_store_.load_number(settings_keys::kMinFreeMb, settings_limits::kMinMinFreeMb,
                                                         settings_limits::kMaxMinFreeMb));
    // std::exchange clears each pending request as it is read, so one request reaches only this
    // sync and the next starts clean.
    if (std::exchange(full_reconciliation_requested_, false))
        current->request_full_reconciliation();
    if (std::exchange(retry_not_stored_requested_, false))
        current->request_retry_not_stored();
    if (!refetch_requested_.isEmpty())
        current->request_refetch(std::exchange(refetch_requested_, {}));
    SyncReport result;
    try {
        result = current->sync_now_report(selected, version_policy, last_n, delete_older, updated_after,
                                          std::move(wind_down));
    } catch (...) {
        // Any exception from the sync marks the kept passwords as doubtful before it is rethrown,
        // just as a report with failures does below.
        settings_store_.doubt_kept_password();
        throw;
    }
    // The password may have been changed elsewhere (a refused sign-in fails the listings): a sync
    // a few minutes on asks the credential store again.
    if (result.had_failures())
        settings_store_.doubt_kept_password();
    if (report)
        *report = result;
    if (logger_)
        logger_->info(QStringLiteral("SyncFlow [Engine -> ProjectManager]: sync_now call returned."));

    const QVariantMap newest = newest_history_row(*current);
    if (!newest.isEmpty())
        return newest;
    return summary_row(QStringLiteral("No Synced Projects"));
}

// What get_history's first row would be, with the same log lines, from a one-row query and a
// count: the cost of a sync does not grow with the history.
QVariantMap SyncEngine::newest_history_row(ProjectManager &manager)
{
    // Without a history database the count is 0 and the database pointer is never dereferenced,
    // because the newest row is queried only when count > 0.
    const std::shared_ptr<ProjectDatabase> database = manager.history_database();
    const qint64 count = database ? database->count_history_rows() : 0;
    if (logger_)
        logger_->info(QStringLiteral("SyncEngine.get_history: db_rows=%s"), count);
    const QVariantMap newest = count > 0 ? database->get_newest_history_row() : QVariantMap();
    // The count is logged as ui_entries because get_history would have converted every row.
    if (logger_)
        logger_->info(QStringLiteral("SyncEngine.get_history: ui_entries=%s"), count);
    return newest.isEmpty() ? QVariantMap() : to_display_row(newest);
}

bool SyncEngine::startup_sync_if_ready()
{
    update_from_settings();
    const auto current = manager();
    if (!current)
        return false;
    return current->startup_sync_if_ready();
}

// Unlike newest_history_row, this converts every stored row, so its cost grows with the history.
QList<QVariantMap> SyncEngine::get_history()
{
    const auto current = manager();
    if (!current) {
        if (logger_)
            logger_->info(QStringLiteral("SyncEngine.get_history: project manager not initialized"));
        return {};
    }
    const QList<QVariantMap> rows = current->get_history();
    if (logger_)
        logger_->info(QStringLiteral("SyncEngine.get_history: db_rows=%s"), rows.size());
    QList<QVariantMap> entries;
    entries.reserve(rows.size());
    for (const QVariantMap &row : rows)
        entries.append(to_display_row(row));
    if (logger_)
        logger_->info(QStringLiteral("SyncEngine.get_history: ui_entries=%s"), entries.size());
    return entries;
}

QVariantMap SyncEngine::to_display_row(const QVariantMap &row)
{
    // The label falls back from project name to project id to "Unknown Project".
    QString project = text_of(row, history_row::kProjectName);
    if (project.isEmpty())
        project = text_of(row, history_row::kProjectId);
    if (project.isEmpty())
        project = QStringLiteral("Unknown Project");

    QVariantMap display;
    display.insert(QStringLiteral("project"), project);
    // These four display keys are named as their history row keys.
    for (const QString &key :
         {history_row::kVersion, history_row::kCommitMessage, history_row::kIdeType, history_row::kIdeVersion})
        display.insert(key, text_of(row, key));
    display.insert(QStringLiteral("timestamp"), format_history_timestamp(row.value(history_row::kUpdatedTime)));
    display.insert(QStringLiteral("size"), format_size(row.value(history_row::kFileSize).toLongLong()));
    display.insert(QStringLiteral("path"), text_of(row, history_row::kLocation));
    return display;
}

QVariantMap SyncEngine::get_vendors_filters_list()
{
    const auto current = manager();
    // Disconnected: both filter lists are present but empty, so callers can read either key.
    if (!current)
        return QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}};
    return current->get_vendors_filters_list();
}

QList<ProjectData> SyncEngine::get_all_projects_list()
{
    const auto current = manager();
    if (!current)
        return {};
    return current->get_all_projects_list();
}

// Integer division truncates: 1536 gives "1 KB" and 5,000,000 gives "4 MB". Zero or negative sizes
// give an empty string.
QString SyncEngine::format_size(qint64 size_bytes)
{
    if (size_bytes <= 0)
        return QString();
    if (size_bytes < 1024)
        return QString::number(size_bytes) + QStringLiteral(" B");
    if (size_bytes < 1024 * 1024)
        return QString::number(size_bytes / 1024) + QStringLiteral(" KB");
    return QString::number(size_bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

// Empty or blank values give an empty string; text that parse_utc_iso_timestamp rejects comes back
// untrimmed as stored, and a parsed time is shown in local time as "MM/dd/yyyy hh:mm AP".
QString SyncEngine::format_history_timestamp(const QVariant &value)
{
    const QString original = value.isValid() && !value.isNull() ? value.toString() : QString();
    const QString text = original.trimmed();
    if (text.isEmpty())
        return QString();
    const auto parsed = parse_utc_iso_timestamp(text);
    if (!parsed)
        return original;
    return to_local_time(parsed->to_qdatetime()).toString(QStringLiteral("MM/dd/yyyy hh:mm AP"));
}

} // namespace nolvar

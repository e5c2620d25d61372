#include "project_manager.h"

#include "helpers/completion_pool.h"
#include "helpers/deferred_log_records.h"
#include "helpers/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <deque>
#include <exception>
#include <stdexcept>
#include <utility>

namespace nolvar {

namespace {

const QString kRule(60, u'=');
const QString kPolicyAll = QStringLiteral("all");
const QString kPolicyLastN = QStringLiteral("last_n");
const QString kPolicyUpdatedAfter = QStringLiteral("updated_after_time");
// Projects listed whole because they were new to the history, until a cycle stored all their versions.
const QString kFullListingPendingKey = QStringLiteral("projects_pending_full_listing");

// The cycle's worker threads: downloads and version listings wait in queues of their own.
constexpr std::size_t kDownloadLane = 0;
constexpr std::size_t kListingLane = 1;

// Timestamps and the checkpoint compare as text, by code point. QString's own
// order is by UTF-16 unit, which differs above U+FFFF.
int compare_code_points(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    const auto order = std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool text_greater(const QString &a, const QString &b)
{
    return compare_code_points(a, b) > 0;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Operation> double timed_seconds(Operation &&operation)
{
    const auto start = std::chrono::steady_clock::now();
    operation();
    return seconds_since(start);
}

// The since-value is always sent, so that the service always applies its
// update-time filter; an empty one is sent as empty text, never as "no value".
std::optional<QString> since_value(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QStringList clean_selected_ids(const QStringList &ids)
{
    QStringList cleaned;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !cleaned.contains(trimmed))
            cleaned.append(trimmed);
    }
    return cleaned;
}

QString project_display_name(const ProjectData &project)
{
    if (!project.name.isEmpty())
        return project.name;
    if (!project.id.isEmpty())
        return project.id;
    return QStringLiteral("Unknown Project");
}

QString version_display_name(const ProjectVersion &version)
{
    if (!version.version.isEmpty())
        return version.version;
    if (!version.id.isEmpty())
        return version.id;
    return QStringLiteral("unknown_version");
}

QString version_log_id(const ProjectVersion &version)
{
    return version.id.isEmpty() ? version.version : version.id;
}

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

QStringList path_components(const QString &path)
{
    return QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts);
}

// True when `path` lies below `root`, compared component by component.
bool is_strictly_inside(const QString &path, const QString &root)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    const QStringList inner = path_components(path);
    const QStringList outer = path_components(root);
    if (inner.size() <= outer.size())
        return false;
    for (qsizetype k = 0; k < outer.size(); ++k)
        if (inner[k].compare(outer[k], kCase) != 0)
            return false;
    return true;
}

} // namespace

template <typename... Args> void ProjectManager::log_info(const QString &message, const Args &...args) const
{
    if (logger_)
        logger_->info(message, args...);
}

template <typename... Args> void ProjectManager::log_warning(const QString &message, const Args &...args) const
{
    if (logger_)
        logger_->warning(message, args...);
}

template <typename... Args> void ProjectManager::log_exception(const QString &message, const Args &...args) const
{
    if (logger_)
        logger_->exception(message, args...);
}

// ---------------------------------------------------------------------------
// Configuration

bool ProjectManager::Dependencies::ready() const
{
    return !settings.api_url.isEmpty() && !settings.username.isEmpty() && !settings.password.isEmpty() &&
           !settings.storage_path.isEmpty() && api_manager && storage_strategy && project_database;
}

void ProjectManager::Dependencies::report(const SyncProgressEvent &event) const
{
    if (progress)
        progress(event);
}

ProjectManager::ProjectManager(std::shared_ptr<ServiceFactory> factory, const QString &home_dir, const QString &api_url,
                               const QString &username, const QString &password, const QString &storage_path,
                               LoggingManager *logger)
    : factory_(std::move(factory)), logger_(logger)
{
    if (!factory_)
        throw std::invalid_argument("ProjectManager needs a service factory");
    settings_.api_url = api_url.trimmed();
    project_database_ = factory_->make_database(history_database_path(home_dir), logger_);
    update_config(username, password, storage_path, api_url);
}

ProjectManager::~ProjectManager() = default;

QString ProjectManager::history_database_path(const QString &home_dir)
{
    const QString home = home_dir.isEmpty() ? QDir::homePath() : home_dir;
    return QDir(home).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db"));
}

ProjectManager::Dependencies ProjectManager::snapshot() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return Dependencies{settings_, api_manager_, storage_strategy_, project_database_, progress_callback_};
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
                                                          const std::optional<QString> &api_url) const
{
    Settings cleaned;
    cleaned.username = username.trimmed();
    cleaned.password = password.trimmed();
    cleaned.storage_path = storage_path.trimmed();
    cleaned.api_url = api_url ? api_url->trimmed() : snapshot().settings.api_url;
    return cleaned;
}

std::shared_ptr<APIManager> ProjectManager::build_api_manager(const Settings &settings) const
{
    if (settings.username.isEmpty() || settings.password.isEmpty() || settings.api_url.isEmpty())
        return nullptr;
    return factory_->make_api_manager(settings.username, settings.password, settings.api_url,
                                      download_idle_timeout_seconds, logger_);
}

std::shared_ptr<StorageStrategy> ProjectManager::build_storage(const Settings &settings) const
{
    if (settings.storage_path.isEmpty())
        return nullptr;
    return factory_->make_storage(settings.storage_path, logger_);
}

void ProjectManager::update_config(const QString &username, const QString &password, const QString &storage_path,
                                   const std::optional<QString> &api_url)
{
    std::lock_guard<std::mutex> config_lock(config_mutex_);
    const Dependencies current = snapshot();
    const Settings wanted = cleaned_settings(username, password, storage_path, api_url);

    const bool sign_in_changed = wanted.username != current.settings.username ||
                                 wanted.password != current.settings.password ||
                                 wanted.api_url != current.settings.api_url || !current.api_manager;
    const bool storage_changed = wanted.storage_path != current.settings.storage_path || !current.storage_strategy;
    if (!sign_in_changed && !storage_changed)
        return;

    // Both are built before either is swapped in: when building fails, the
    // values and dependencies stay as they were and the next refresh tries again.
    std::shared_ptr<APIManager> api_manager = sign_in_changed ? build_api_manager(wanted) : current.api_manager;
    std::shared_ptr<StorageStrategy> storage = storage_changed ? build_storage(wanted) : current.storage_strategy;

    std::lock_guard<std::mutex> state_lock(state_mutex_);
    settings_ = wanted;
    api_manager_ = std::move(api_manager);
    storage_strategy_ = std::move(storage);
}

bool ProjectManager::can_sync() const
{
    return snapshot().ready();
}

void ProjectManager::set_progress_callback(SyncProgressCallback callback)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    progress_callback_ = std::move(callback);
}

bool ProjectManager::startup_sync_if_ready()
{
    if (!can_sync())
        return false;
    sync_now();
    return true;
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
        log_exception(QStringLiteral("Failed to fetch supported filter options"));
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
        log_exception(QStringLiteral("Failed to fetch project filter options"));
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
                                           const QString &updated_after_time_utc)
{
    const Dependencies deps = snapshot();
    if (!deps.ready()) {
        log_warning(QStringLiteral("Skipping sync because project manager configuration is incomplete"));
        return {};
    }

    CycleArgs args;
    args.started = Clock::now();
    args.checkpoint = deps.project_database->get_last_sync_timestamp();
    log_info(kRule);
    log_info(QStringLiteral("PROJECT SYNC STARTED"));
    log_info(QStringLiteral("last_sync_timestamp=%s"), args.checkpoint);

    args.selected_ids = clean_selected_ids(selected_project_ids);
    args.version_policy = version_policy;
    args.last_n_versions = last_n_versions;
    args.delete_older_versions = delete_older_versions;
    args.updated_after_time_utc = updated_after_time_utc;

    CycleState state;
    try {
        return run_cycle(deps, args, state);
    } catch (...) {
        // What the cycle recorded before it failed belongs in the database file all the same.
        try {
            deps.project_database->checkpoint_write_ahead_log();
        } catch (...) {
        }
        throw;
    }
}

// A version listing or a download that ended on one of the cycle's worker threads, with the log
// records it made there.
struct ProjectManager::WorkDone {
    int project = 0; // index in the cycle's project list
    int version = 0; // 1-based; 0 for the project's version listing
    std::optional<Listing<ProjectVersion>> listing;
    std::exception_ptr listing_error; // what asking for the listing threw
    DownloadResult download;
    DeferredLogRecords logs;
};

// What has been done for one project, in its turn or ahead of it. Work ahead of the turn logs into
// records the turn writes: each project's lines stay together and in project order.
struct ProjectManager::ProjectWork {
    bool started = false;
    Clock::time_point started_at;
    bool full_listing = false;
    double db_seconds = 0.0; // before its downloads
    bool listing_asked = false;
    std::optional<WorkDone> listing; // arrived, not yet planned with
    bool planned = false;
    std::optional<QList<ProjectVersion>> to_download; // nothing when the listing failed
    bool queued = false;
    Clock::time_point queued_at;
    std::deque<WorkDone> finished;  // downloads ended, not yet recorded
    DeferredLogRecords start_logs;  // made ahead of the turn, before the project's records
    DeferredLogRecords plan_logs;   // made ahead of the turn, after them
    std::exception_ptr ahead_error; // what work ahead of the turn threw; the turn throws it
};

// The worker threads of one cycle and each project's work. One set of threads serves the whole
// cycle: while the project in its turn downloads, the next projects' listings are asked for, what
// to download from them is settled, and their downloads start on the threads it leaves free.
struct ProjectManager::CycleWork {
    CycleWork(int project_count, int projects_ahead)
        : projects(static_cast<std::size_t>(project_count)), lookahead(std::max(0, projects_ahead)),
          pool(std::vector<int>{download_workers, std::max(1, lookahead)})
    {
    }

    // A cycle that ends early, by an error, leaves unstarted what was asked for ahead; the
    // downloads of the project in its turn still run out, as they would without work ahead.
    ~CycleWork()
    {
        pool.discard_waiting([this](std::size_t lane, int tag) { return lane == kListingLane || tag != current; });
    }

    CycleWork(const CycleWork &) = delete;
    CycleWork &operator=(const CycleWork &) = delete;

    // Listings in flight at once: one until a listing asked ahead has come back, so that a
    // failing service or an expired sign-in meets one request at a time.
    int listing_width() const { return std::min(lookahead, 1 + listings_ahead_answered); }

    std::vector<ProjectWork> projects;
    const int lookahead;
    int current = 0;
    int downloads_out = 0; // queued or running
    int listings_out = 0;
    int listings_ahead_answered = 0;
    bool version_recorded = false; // the history database has taken a version in this cycle
    // Set by a listing that threw: the cycle ends at that project, so nothing more is asked.
    std::atomic<bool> listing_threw{false};
    CompletionPool<WorkDone> pool; // last: its threads end before the rest goes
};

void ProjectManager::_set_project_lookahead(int projects)
{
    project_lookahead_ = std::max(0, projects);
}

SyncReport ProjectManager::run_cycle(const Dependencies &deps, CycleArgs &args, CycleState &state)
{
    SyncReport report;
    report.ran = true;
    report.new_last_sync_timestamp = args.checkpoint;

    const std::optional<QList<ProjectData>> discovered = discover_projects(deps, args, state);
    if (!discovered)
        ++report.failed_listings;
    const QList<ProjectData> projects = discovered.value_or(QList<ProjectData>());
    args.total_projects = static_cast<int>(projects.size());
    log_info(QStringLiteral("total_projects=%s"), args.total_projects);

    CycleWork work(args.total_projects, project_lookahead_.load());
    state.projects = &projects;
    state.work = &work;
    for (int i = 0; i < args.total_projects; ++i) {
        const ProjectResult result = sync_project(deps, args, state, i);
        report.saved_versions += result.saved_versions_delta;
        report.failed_versions += result.failed_versions;
        report.failed_listings += result.listing_failed ? 1 : 0;
        if (text_greater(result.newest_timestamp, report.new_last_sync_timestamp))
            report.new_last_sync_timestamp = result.newest_timestamp;
    }

    // A version stored here may be newer than one that landed in an already listed project
    // after its listing; only times up to what the project listing saw are known complete.
    if (state.project_time_ceiling.isEmpty())
        report.new_last_sync_timestamp = args.checkpoint;
    else if (text_greater(report.new_last_sync_timestamp, state.project_time_ceiling))
        report.new_last_sync_timestamp =
            text_greater(state.project_time_ceiling, args.checkpoint) ? state.project_time_ceiling : args.checkpoint;

    finish_cycle(deps, args, report);
    return report;
}

// Nothing when the service refused the listing.
std::optional<QList<ProjectData>> ProjectManager::discover_projects(const Dependencies &deps, const CycleArgs &args,
                                                                    CycleState &state)
{
    QString since = args.checkpoint;
    if (args.selection_active()) {
        log_info(QStringLiteral("Using full project discovery because selected project filters are active "
                                "(selected_project_ids=%s)"),
                 args.selected_ids.size());
        since = QString();
    }
    const Listing<ProjectData> listing = deps.api_manager->get_all_projects(since_value(since));
    if (listing.failed) {
        log_warning(QStringLiteral("project listing failed | reason=%s"), listing.error);
        SyncProgressEvent event;
        event.kind = SyncProgressEvent::Kind::ListingFailed;
        event.error = listing.error;
        deps.report(event);
        return std::nullopt;
    }
    for (const ProjectData &project : listing.items)
        if (text_greater(project.updated_time, state.project_time_ceiling))
            state.project_time_ceiling = project.updated_time;
    if (!args.selection_active())
        return listing.items;
    QList<ProjectData> selected;
    for (const ProjectData &project : listing.items)
        if (args.selected_ids.contains(project.id))
            selected.append(project);
    return selected;
}

ProjectManager::ProjectResult ProjectManager::sync_project(const Dependencies &deps, const CycleArgs &args,
                                                           CycleState &state, int index)
{
    CycleWork &work = *state.work;
    ProjectWork &own = work.projects[static_cast<std::size_t>(index)];
    const ProjectData &project = (*state.projects)[index];
    const int project_index = index + 1;
    work.current = index;

    if (own.started)
        own.start_logs.write_out();
    else
        start_project(deps, args, state, index);
    if (own.ahead_error && !own.listing_asked)
        std::rethrow_exception(own.ahead_error);
    record_project_start(deps, state, index);
    own.plan_logs.write_out();
    if (own.ahead_error)
        std::rethrow_exception(own.ahead_error);
    if (!own.planned) {
        if (own.listing_asked)
            take_work_until(deps, args, state, [&own] { return own.listing.has_value(); });
        else
            // Nothing after this project has been asked for: the listing is the only request out.
            own.listing.emplace(WorkDone{index, 0, list_versions(deps, args, project, own.full_listing), {}, {}, {}});
        plan_project(deps, args, state, index);
    }
    if (!own.queued)
        queue_downloads(deps, args, state, index);
    work_ahead(deps, args, state);

    ProjectResult result;
    result.newest_timestamp = project.updated_time;
    result.listing_failed = !own.to_download.has_value();
    const DownloadPhaseResult phase = run_download_phase(deps, args, state, index, result.newest_timestamp);
    double db_seconds = own.db_seconds + phase.db_seconds;
    result.saved_versions_delta = phase.saved_versions;
    result.failed_versions = phase.failed_versions;
    if (!result.listing_failed && phase.failed_versions == 0 && (own.full_listing || args.selection_active()))
        db_seconds += timed_seconds([&] { set_full_listing_pending(deps, state, project.id, false); });

    // Without the project's listing nothing tells which recorded versions are the
    // newest ones, so retention waits for a cycle that could list them.
    if (!result.listing_failed)
        apply_delete_older_policy(deps, state, args.version_policy, args.delete_older_versions,
                                  phase.failed_versions > 0, project.id, args.last_n_versions, project_index,
                                  args.total_projects);

    log_project_timing(args, project_index, own.started_at, phase.download_seconds, db_seconds);
    return result;
}

// The first line of the project's block and whether it is listed whole; in its turn or ahead of it.
void ProjectManager::start_project(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index)
{
    ProjectWork &own = state.work->projects[static_cast<std::size_t>(index)];
    const ProjectData &project = (*state.projects)[index];
    own.started = true;
    own.started_at = Clock::now();
    const QString name = project_display_name(project);

    if (_is_project_changed_since_sync(project.updated_time, args.checkpoint))
        log_info(QStringLiteral("Project '%s' has changed since last sync, fetching the changes."), name);
    else
        log_info(QStringLiteral("Project '%s' not marked as changed since last sync; checking selected "
                                "versions/policy."),
                 name);

    own.db_seconds += timed_seconds([&] { own.full_listing = wants_full_listing(deps, args, state, project); });
}

// The project's records before its downloads, in its turn: a cycle that ends earlier writes
// nothing of it.
void ProjectManager::record_project_start(const Dependencies &deps, CycleState &state, int index)
{
    ProjectWork &own = state.work->projects[static_cast<std::size_t>(index)];
    const ProjectData &project = (*state.projects)[index];
    const QString name = project_display_name(project);
    own.db_seconds += timed_seconds([&] {
        if (own.full_listing)
            set_full_listing_pending(deps, state, project.id, true);
        deps.project_database->save_project(project);
    });
    if (own.full_listing)
        log_info(QStringLiteral("Project '%s' is not fully recorded in the history database yet; listing all of its "
                                "versions"),
                 name);
}

// A project the history database does not know yet may hold versions older than the
// checkpoint (created elsewhere, imported): it is listed whole. Until one cycle has stored
// all of them, it stays marked, so that a failure does not leave the older ones behind.
bool ProjectManager::wants_full_listing(const Dependencies &deps, const CycleArgs &args, CycleState &state,
                                        const ProjectData &project)
{
    if (args.selection_active() || args.checkpoint.isEmpty() || project.id.isEmpty())
        return false;
    if (!state.known_projects) {
        const QStringList ids = deps.project_database->get_project_ids();
        state.known_projects = QSet<QString>(ids.begin(), ids.end());
    }
    return !state.known_projects->contains(project.id) || pending_full_listing(deps, state).contains(project.id);
}

QStringList &ProjectManager::pending_full_listing(const Dependencies &deps, CycleState &state)
{
    if (!state.pending_full_listing) {
        const QJsonArray stored =
            QJsonDocument::fromJson(deps.project_database->get_sync_value(kFullListingPendingKey).toUtf8()).array();
        QStringList ids;
        for (const QJsonValue &id : stored)
            ids.append(id.toString());
        state.pending_full_listing = ids;
    }
    return *state.pending_full_listing;
}

void ProjectManager::set_full_listing_pending(const Dependencies &deps, CycleState &state, const QString &project_id,
                                              bool pending)
{
    QStringList &ids = pending_full_listing(deps, state);
    if (project_id.isEmpty() || pending == ids.contains(project_id))
        return;
    if (pending)
        ids.append(project_id);
    else
        ids.removeAll(project_id);
    deps.project_database->set_sync_value(
        kFullListingPendingKey,
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
}

Listing<ProjectVersion> ProjectManager::list_versions(const Dependencies &deps, const CycleArgs &args,
                                                      const ProjectData &project, bool full_listing) const
{
    const QString since = full_listing || args.selection_active() ? QString() : args.checkpoint;
    return deps.api_manager->get_all_versions(project.id, since_value(since));
}

// Asks for a later project's listing on a listing thread. A listing that throws stops the ones
// still waiting: its project's turn ends the cycle, so their answers would never be used.
void ProjectManager::ask_listing(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index)
{
    CycleWork &work = *state.work;
    ProjectWork &own = work.projects[static_cast<std::size_t>(index)];
    own.listing_asked = true;
    ++work.listings_out;
    work.pool.submit(
        [this, &deps, &args, &work, project = (*state.projects)[index], index, full = own.full_listing] {
            WorkDone done;
            done.project = index;
            if (work.listing_threw)
                return done;
            DeferredLogRecords::Capture capture(done.logs);
            try {
                done.listing = list_versions(deps, args, project, full);
            } catch (...) {
                done.listing_error = std::current_exception();
                work.listing_threw = true;
            }
            return done;
        },
        kListingLane, index);
}

// Takes the project's listing and settles what to download: the rest of the block's lines before
// its downloads.
void ProjectManager::plan_project(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index)
{
    ProjectWork &own = state.work->projects[static_cast<std::size_t>(index)];
    const ProjectData &project = (*state.projects)[index];
    WorkDone listed = std::move(*own.listing);
    own.listing.reset();
    own.planned = true;
    listed.logs.write_out();
    if (listed.listing_error)
        std::rethrow_exception(listed.listing_error);
    if (!listed.listing)
        throw std::logic_error("version listing dropped before its project's turn");
    own.to_download = plan_downloads(deps, args, project, index + 1, *listed.listing);
    log_project_header(args, project_display_name(project), index + 1,
                       own.to_download ? static_cast<int>(own.to_download->size()) : 0);
}

// The versions to download, or nothing when the service refused the listing.
std::optional<QList<ProjectVersion>> ProjectManager::plan_downloads(const Dependencies &deps, const CycleArgs &args,
                                                                    const ProjectData &project, int project_index,
                                                                    const Listing<ProjectVersion> &listing)
{
    if (listing.failed) {
        log_warning(QStringLiteral("version listing failed for project %s of %s | %s | reason=%s"), project_index,
                    args.total_projects, project_display_name(project), listing.error);
        SyncProgressEvent event;
        event.kind = SyncProgressEvent::Kind::ListingFailed;
        event.project_id = project.id;
        event.project_name = project_display_name(project);
        event.project_index = project_index;
        event.total_projects = args.total_projects;
        event.error = listing.error;
        deps.report(event);
        return std::nullopt;
    }
    const QList<ProjectVersion> candidates = _select_versions_for_policy(
        listing.items, args.version_policy, args.last_n_versions, args.updated_after_time_utc);
    const QList<ProjectVersion> to_download = select_versions_to_download(
        deps, project.id, candidates, args.version_policy, project_index, args.total_projects);
    if (args.version_policy != kPolicyAll)
        log_info(QStringLiteral("Version policy applied for project %s of %s | policy=%s | before=%s | after=%s | "
                                "updated_after_time_utc=%s"),
                 project_index, args.total_projects, args.version_policy, listing.items.size(), to_download.size(),
                 args.updated_after_time_utc);
    return to_download;
}

// Settles every location on the cycle's thread before the first download starts (which version
// gets which file never depends on which write finishes last), then queues the downloads.
void ProjectManager::queue_downloads(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index)
{
    CycleWork &work = *state.work;
    ProjectWork &own = work.projects[static_cast<std::size_t>(index)];
    const ProjectData &project = (*state.projects)[index];
    own.queued = true;
    const QList<ProjectVersion> versions = own.to_download.value_or(QList<ProjectVersion>());
    const int count = static_cast<int>(versions.size());
    QStringList locations;
    own.db_seconds += timed_seconds([&] {
        LocationClaims &claims = claims_of(deps, state);
        for (const ProjectVersion &version : versions)
            locations.append(choose_location(deps, claims, project, version));
    });
    own.queued_at = Clock::now();
    for (int j = 1; j <= count; ++j) {
        const ProjectVersion &version = versions[j - 1];
        log_info(QStringLiteral("queued download for project %s of %s | version %s of %s | %s | size=%.2f MB"),
                 index + 1, args.total_projects, j, count, version_display_name(version),
                 static_cast<double>(version.file_size) / 1048576.0);
        work.pool.submit(
            [this, &deps, project, version, index, j, location = locations[j - 1]] {
                WorkDone done;
                done.project = index;
                done.version = j;
                DeferredLogRecords::Capture capture(done.logs);
                done.download = download_version(deps, project, version, location);
                return done;
            },
            kDownloadLane, index);
        ++work.downloads_out;
    }
}

// Work for the next projects while the one in its turn waits for its downloads: their listings,
// in project order and a few at a time; once a listing is there, the versions to download and the
// lines of the block before its downloads, in project order again; and their downloads, while a
// download thread is free. Downloads ahead wait until the cycle has recorded a version: a history
// database that cannot be written ends the cycle in the first project with new versions, before
// anything of the next one is fetched. Everything that touches the database still happens here,
// on the cycle's thread.
void ProjectManager::work_ahead(const Dependencies &deps, const CycleArgs &args, CycleState &state)
{
    CycleWork &work = *state.work;
    if (work.lookahead == 0)
        return;
    const int last = std::min(args.total_projects - 1, work.current + work.lookahead);
    for (int j = work.current + 1; j <= last; ++j) {
        ProjectWork &next = work.projects[static_cast<std::size_t>(j)];
        if (next.listing_asked)
            continue;
        if (work.listing_threw || work.downloads_out > download_workers || work.listings_out >= work.listing_width() ||
            !may_work_ahead_on(state, j))
            break;
        do_ahead(next.start_logs, next, [&] { start_project(deps, args, state, j); });
        if (next.ahead_error)
            break;
        ask_listing(deps, args, state, j);
    }
    bool may_queue = work.version_recorded;
    for (int j = work.current + 1; j <= last; ++j) {
        ProjectWork &next = work.projects[static_cast<std::size_t>(j)];
        if (!next.planned) {
            const bool usable = next.listing && next.listing->listing && !next.listing->listing->failed;
            if (!usable || next.ahead_error)
                break;
            do_ahead(next.plan_logs, next, [&] { plan_project(deps, args, state, j); });
        }
        may_queue = may_queue && !next.ahead_error && work.downloads_out < download_workers;
        if (may_queue && !next.queued)
            do_ahead(next.plan_logs, next, [&] {
                if (!location_conflicts(deps, args, state, j))
                    queue_downloads(deps, args, state, j);
            });
        may_queue = may_queue && next.queued && !next.ahead_error;
    }
}

// The history database is read for a project before the projects ahead of it have recorded
// anything; that holds only while none of them is the same project (a listing may name one twice).
bool ProjectManager::may_work_ahead_on(const CycleState &state, int index)
{
    const QString &id = (*state.projects)[index].id;
    for (int k = state.work->current; k < index; ++k)
        if ((*state.projects)[k].id == id)
            return false;
    return true;
}

// The newest-N clean-up of a project still in its turn may free a location that a version of a
// later project would take; such a project queues its downloads in its turn, with the locations
// it would have had without work ahead.
bool ProjectManager::location_conflicts(const Dependencies &deps, const CycleArgs &args, CycleState &state, int index)
{
    if (args.version_policy != kPolicyLastN || !args.delete_older_versions)
        return false;
    const ProjectData &project = (*state.projects)[index];
    LocationClaims &claims = claims_of(deps, state);
    for (const ProjectVersion &version :
         state.work->projects[static_cast<std::size_t>(index)].to_download.value_or(QList<ProjectVersion>())) {
        const QString usual = deps.storage_strategy->get_version_location(project, version);
        const QString recorded = claims.recorded_location(version.id);
        if (claims.taken_by_other(usual, version.id) ||
            (!recorded.isEmpty() && LocationClaims::key_of(recorded) != LocationClaims::key_of(usual)))
            return true;
    }
    return false;
}

// A step of a project's work done ahead of its turn: its log lines wait for the turn, and so
// does what it throws.
void ProjectManager::do_ahead(DeferredLogRecords &logs, ProjectWork &own, const std::function<void()> &step)
{
    DeferredLogRecords::Capture capture(logs);
    try {
        step();
    } catch (...) {
        own.ahead_error = std::current_exception();
    }
}

// Takes what the worker threads finish, filing it with its project, until `done` holds; works
// ahead while it waits.
template <typename Done>
void ProjectManager::take_work_until(const Dependencies &deps, const CycleArgs &args, CycleState &state, Done done)
{
    CycleWork &work = *state.work;
    while (!done()) {
        work_ahead(deps, args, state);
        WorkDone finished = work.pool.take_next();
        ProjectWork &owner = work.projects[static_cast<std::size_t>(finished.project)];
        if (finished.version == 0) {
            --work.listings_out;
            if (finished.listing && !finished.listing->failed)
                ++work.listings_ahead_answered;
            owner.listing.emplace(std::move(finished));
        } else {
            --work.downloads_out;
            owner.finished.push_back(std::move(finished));
        }
    }
}

void ProjectManager::log_project_header(const CycleArgs &args, const QString &display_name, int project_index,
                                        int version_count)
{
    const QString overall_timeout =
        download_timeout_seconds ? QString::number(*download_timeout_seconds) + u's' : QStringLiteral("none");
    log_info(kRule);
    log_info(QStringLiteral("project %s of %s | %s | versions=%s | download_workers=%s | download_idle_timeout=%ss | "
                            "download_timeout=%s | download_retries=%s"),
             project_index, args.total_projects, display_name, version_count,
             std::min(download_workers, std::max(1, version_count)), download_idle_timeout_seconds, overall_timeout,
             download_retry_count);
}

void ProjectManager::log_project_timing(const CycleArgs &args, int project_index, Clock::time_point project_started,
                                        double download_seconds, double db_seconds)
{
    const double total = seconds_since(project_started);
    const double other = std::max(0.0, total - download_seconds - db_seconds);
    const auto share = [total](double part) { return total > 0.0 ? part / total * 100.0 : 0.0; };
    log_info(QStringLiteral("project %s of %s timing | total=%.2fs | download=%.2fs (%.1f%%) | db=%.2fs (%.1f%%) | "
                            "other=%.2fs (%.1f%%)"),
             project_index, args.total_projects, total, download_seconds, share(download_seconds), db_seconds,
             share(db_seconds), other, share(other));
    log_info(QStringLiteral("elapsed sync time after project %s of %s | %.2fs"), project_index, args.total_projects,
             seconds_since(args.started));
    log_info(kRule);
}

// Records the project's downloads in the order in which they end.
ProjectManager::DownloadPhaseResult ProjectManager::run_download_phase(const Dependencies &deps, const CycleArgs &args,
                                                                       CycleState &state, int index,
                                                                       QString &newest_timestamp)
{
    DownloadPhaseResult phase;
    ProjectWork &own = state.work->projects[static_cast<std::size_t>(index)];
    const ProjectData &project = (*state.projects)[index];
    const QList<ProjectVersion> versions = own.to_download.value_or(QList<ProjectVersion>());
    const int count = static_cast<int>(versions.size());
    if (count == 0)
        return phase;
    for (int handled = 0; handled < count; ++handled) {
        take_work_until(deps, args, state, [&own] { return !own.finished.empty(); });
        WorkDone done = std::move(own.finished.front());
        own.finished.pop_front();
        done.logs.write_out();
        record_download_result(deps, state, project, versions[done.version - 1], done.download, done.version, count,
                               index + 1, args.total_projects, phase, newest_timestamp);
        if (phase.saved_versions > 0)
            state.work->version_recorded = true;
    }
    phase.download_seconds = std::max(0.0, seconds_since(own.queued_at) - phase.db_seconds);
    return phase;
}

// The version keeps the location it was recorded with, as long as that is one of its own forms
// in the current storage folder; otherwise it takes the usual location, or, when another version
// holds that one, the first alternative no other version holds.
QString ProjectManager::choose_location(const Dependencies &deps, LocationClaims &claims, const ProjectData &project,
                                        const ProjectVersion &version) const
{
    constexpr int kRecognisedVariants = 100;
    const StorageStrategy &store = *deps.storage_strategy;
    const QString usual = store.get_version_location(project, version);
    QString chosen;
    const QString recorded = claims.recorded_location(version.id);
    const QString recorded_key = LocationClaims::key_of(recorded);
    if (!recorded.isEmpty() && recorded_key != LocationClaims::key_of(usual)) {
        for (int variant = 1; variant <= kRecognisedVariants && chosen.isEmpty(); ++variant) {
            const QString alternative = store.get_alternative_version_location(project, version, variant);
            if (LocationClaims::key_of(alternative) == recorded_key && !claims.taken_by_other(alternative, version.id))
                chosen = alternative;
        }
    }
    if (chosen.isEmpty() && !claims.taken_by_other(usual, version.id))
        chosen = usual;
    for (int variant = 1; chosen.isEmpty(); ++variant) {
        const QString alternative = store.get_alternative_version_location(project, version, variant);
        if (!claims.taken_by_other(alternative, version.id))
            chosen = alternative;
    }
    claims.claim(chosen, version.id);
    return chosen;
}

LocationClaims &ProjectManager::claims_of(const Dependencies &deps, CycleState &state)
{
    if (!state.claims)
        state.claims.emplace(*deps.project_database);
    return *state.claims;
}

void ProjectManager::record_download_result(const Dependencies &deps, CycleState &state, const ProjectData &project,
                                            const ProjectVersion &version, const DownloadResult &result,
                                            int version_index, int version_count, int project_index, int total_projects,
                                            DownloadPhaseResult &phase, QString &newest_timestamp)
{
    SyncProgressEvent event;
    event.project_id = project.id;
    event.project_name = project_display_name(project);
    event.version = version_display_name(version);
    event.project_index = project_index;
    event.total_projects = total_projects;
    event.version_index = version_index;
    event.version_count = version_count;
    if (!result.success) {
        ++phase.failed_versions;
        log_warning(QStringLiteral("download failed for project %s of %s | version %s of %s | %s | attempts=%s | "
                                   "duration=%.2fs | reason=%s"),
                    project_index, total_projects, version_index, version_count, version_display_name(version),
                    result.attempts, result.duration_seconds, result.error);
        event.kind = SyncProgressEvent::Kind::VersionFailed;
        event.error = result.error;
        deps.report(event);
        return;
    }
    phase.db_seconds +=
        timed_seconds([&] { deps.project_database->save_version(project.id, version, result.location); });
    claims_of(deps, state).record(result.location, version.id);
    ++phase.saved_versions;
    log_info(QStringLiteral("stored project %s of %s | version %s of %s | %s | attempts=%s | duration=%.2fs"),
             project_index, total_projects, version_index, version_count, version_display_name(version),
             result.attempts, result.duration_seconds);
    if (!version.updated_time.isEmpty() && text_greater(version.updated_time, newest_timestamp))
        newest_timestamp = version.updated_time;
    event.kind = SyncProgressEvent::Kind::VersionStored;
    event.location = result.location;
    deps.report(event);
}

// Runs on a pool thread: touches only the client and the store, never the database.
ProjectManager::DownloadResult ProjectManager::download_version(const Dependencies &deps, const ProjectData &project,
                                                                const ProjectVersion &version,
                                                                const QString &location) const
{
    const auto started = Clock::now();
    const int attempts_allowed = download_retry_count + 1;
    QString last_error;
    for (int attempt = 1; attempt <= attempts_allowed; ++attempt) {
        if (attempt > 1)
            log_warning(QStringLiteral("retrying download for version %s | attempt %s of %s"), version_log_id(version),
                        attempt, attempts_allowed);
        try {
            const std::unique_ptr<ByteChunkStream> stream =
                deps.api_manager->download_stream(APIRequestData{version.download_url, QString(), QString()});
            if (!stream) {
                last_error = QStringLiteral("download_stream returned no content");
                continue;
            }
            const QString stored = deps.storage_strategy->save_version_stream_at(project, version, location, *stream);
            return DownloadResult{true, stored, seconds_since(started), QString(), attempt};
        } catch (const TimeoutError &error) {
            last_error = error.message();
        } catch (const std::exception &error) {
            log_warning(QStringLiteral("download raised an exception for version %s: %s"), version_log_id(version),
                        error);
            last_error = QString::fromUtf8(error.what());
        } catch (...) {
            last_error = QStringLiteral("unknown error");
            log_warning(QStringLiteral("download raised an exception for version %s: %s"), version_log_id(version),
                        last_error);
        }
    }
    return DownloadResult{false, QString(), seconds_since(started), last_error, attempts_allowed};
}

void ProjectManager::finish_cycle(const Dependencies &deps, const CycleArgs &args, SyncReport &report)
{
    // A failed listing holds the checkpoint back like a failed download: what
    // the service did not list in this period must be asked for again.
    if (report.failed_versions > 0 && report.failed_listings > 0)
        log_warning(QStringLiteral("Not updating last_sync_timestamp because one or more downloads and listings "
                                   "failed"));
    else if (report.failed_versions > 0)
        log_warning(QStringLiteral("Not updating last_sync_timestamp because one or more downloads failed"));
    else if (report.failed_listings > 0)
        log_warning(QStringLiteral("Not updating last_sync_timestamp because one or more listings failed"));
    else if (!report.new_last_sync_timestamp.isEmpty() && report.new_last_sync_timestamp != args.checkpoint) {
        // A selection handles some projects only. A checkpoint moved by their times would hide
        // what the other projects gained meanwhile from every cycle after the selection is
        // dropped; while it is active the listings ignore the checkpoint anyway.
        if (args.selection_active()) {
            log_info(QStringLiteral("Not updating last_sync_timestamp because selected project filters are active"));
        } else {
            deps.project_database->set_last_sync_timestamp(report.new_last_sync_timestamp);
            report.checkpoint_updated = true;
        }
    }

    checkpoint_history_file(deps);

    log_info(kRule);
    log_info(QStringLiteral("PROJECT SYNC FINISHED"));
    log_info(QStringLiteral("saved_versions=%s"), report.saved_versions);
    log_info(QStringLiteral("had_failures=%s"), report.had_failures());
    log_info(QStringLiteral("new_last_sync_timestamp=%s"), report.new_last_sync_timestamp);
    log_info(kRule);
}

// Rows committed in the cycle may still sit in the write-ahead log beside the file; moved into the
// file, they are part of any copy of it.
void ProjectManager::checkpoint_history_file(const Dependencies &deps) const
{
    if (!deps.project_database->checkpoint_write_ahead_log())
        log_warning(QStringLiteral("History database still has committed rows in its write-ahead log: another "
                                   "connection kept the checkpoint from finishing"));
}

// ---------------------------------------------------------------------------
// Version selection

std::optional<UtcTimestamp> ProjectManager::_parse_utc_iso_timestamp(const QString &value)
{
    return parse_utc_iso_timestamp(value);
}

bool ProjectManager::_is_project_changed_since_sync(const QString &project_updated_time,
                                                    const QString &last_sync_timestamp)
{
    const auto project_time = _parse_utc_iso_timestamp(project_updated_time);
    if (!project_time)
        return false;
    const auto checkpoint = _parse_utc_iso_timestamp(last_sync_timestamp);
    return !checkpoint || *project_time > *checkpoint;
}

QList<ProjectVersion> ProjectManager::_select_versions_for_policy(const QList<ProjectVersion> &versions,
                                                                  const QString &version_policy, int last_n_versions,
                                                                  const QString &updated_after_time_utc) const
{
    if (version_policy == kPolicyLastN) {
        QList<ProjectVersion> newest_first = versions;
        // Equal times are ordered by id, as the history database orders them for retention, so
        // that the versions selected are the ones retention keeps.
        std::stable_sort(newest_first.begin(), newest_first.end(),
                         [](const ProjectVersion &a, const ProjectVersion &b) {
                             const int order = compare_code_points(a.updated_time, b.updated_time);
                             return order != 0 ? order > 0 : text_greater(a.id, b.id);
                         });
        const qsizetype keep = std::max(1, last_n_versions);
        return newest_first.size() > keep ? newest_first.first(keep) : newest_first;
    }
    if (version_policy == kPolicyUpdatedAfter) {
        const auto threshold = _parse_utc_iso_timestamp(updated_after_time_utc);
        if (!threshold) {
            log_warning(QStringLiteral("Invalid updated_after_time_utc for version policy; falling back to all "
                                       "versions: %s"),
                        updated_after_time_utc);
            return versions;
        }
        QList<ProjectVersion> selected;
        for (const ProjectVersion &version : versions) {
            const auto created = _parse_utc_iso_timestamp(version.updated_time);
            if (created && *created >= *threshold)
                selected.append(version);
        }
        return selected;
    }
    return versions;
}

QList<ProjectVersion> ProjectManager::_select_versions_to_download(const QString &project_id,
                                                                   const QList<ProjectVersion> &versions,
                                                                   const QString &version_policy, int project_index,
                                                                   int total_projects)
{
    return select_versions_to_download(snapshot(), project_id, versions, version_policy, project_index, total_projects);
}

QList<ProjectVersion> ProjectManager::select_versions_to_download(const Dependencies &deps, const QString &project_id,
                                                                  const QList<ProjectVersion> &versions,
                                                                  const QString &version_policy, int project_index,
                                                                  int total_projects)
{
    if (project_id.isEmpty() || !deps.project_database)
        return versions;

    struct Recorded {
        QString updated_time;
        QString location;
    };
    QHash<QString, Recorded> recorded;
    for (const QVariantMap &row : deps.project_database->get_versions_for_project(project_id)) {
        const QString id = row.value(QStringLiteral("version_id")).toString().trimmed();
        if (id.isEmpty() || recorded.contains(id))
            continue;
        recorded.insert(id, Recorded{row.value(QStringLiteral("updated_time")).toString().trimmed(),
                                     row.value(QStringLiteral("location")).toString().trimmed()});
    }

    QList<ProjectVersion> to_download;
    int skipped = 0;
    for (const ProjectVersion &version : versions) {
        const QString id = version.id.trimmed();
        const auto found = recorded.constFind(id);
        const bool stored_unchanged = !id.isEmpty() && found != recorded.constEnd() && !found->location.isEmpty() &&
                                      QFileInfo::exists(found->location) &&
                                      found->updated_time == version.updated_time.trimmed();
        if (stored_unchanged)
            ++skipped;
        else
            to_download.append(version);
    }
    log_info(QStringLiteral("Version dedupe for project %s of %s | policy=%s | candidates=%s | to_download=%s | "
                            "skipped_existing=%s"),
             project_index, total_projects, version_policy, versions.size(), to_download.size(), skipped);
    return to_download;
}

// ---------------------------------------------------------------------------
// Retention

void ProjectManager::_apply_delete_older_policy_if_needed(const QString &version_policy, bool delete_older_versions,
                                                          bool had_failures, const QString &project_id,
                                                          int last_n_versions, int project_index, int total_projects)
{
    CycleState state;
    apply_delete_older_policy(snapshot(), state, version_policy, delete_older_versions, had_failures, project_id,
                              last_n_versions, project_index, total_projects);
}

void ProjectManager::apply_delete_older_policy(const Dependencies &deps, CycleState &state,
                                               const QString &version_policy, bool delete_older_versions,
                                               bool had_failures, const QString &project_id, int last_n_versions,
                                               int project_index, int total_projects)
{
    if (version_policy != kPolicyLastN || !delete_older_versions)
        return;
    if (had_failures) {
        log_warning(QStringLiteral("Skipping delete-older cleanup for project %s of %s because this project had "
                                   "download failures."),
                    project_index, total_projects);
        return;
    }
    cleanup_older_versions(deps, state, project_id, std::max(1, last_n_versions), project_index, total_projects);
}

void ProjectManager::_cleanup_older_versions_for_project(const QString &project_id, int keep_n, int project_index,
                                                         int total_projects)
{
    CycleState state;
    cleanup_older_versions(snapshot(), state, project_id, keep_n, project_index, total_projects);
}

void ProjectManager::cleanup_older_versions(const Dependencies &deps, CycleState &state, const QString &project_id,
                                            int keep_n, int project_index, int total_projects)
{
    if (project_id.isEmpty() || !deps.project_database)
        return;
    const QList<QVariantMap> rows = deps.project_database->get_versions_for_project(project_id);
    if (rows.size() <= keep_n) {
        log_info(QStringLiteral("Delete older versions skipped for project %s of %s | keep_n=%s | total_versions=%s"),
                 project_index, total_projects, keep_n, rows.size());
        return;
    }

    // A file that another row records (of this project or another, written before versions got
    // locations of their own) belongs to that row too and stays.
    LocationClaims &claims = claims_of(deps, state);
    int removed_rows = 0;
    int removed_files = 0;
    int failed_files = 0;
    for (qsizetype k = std::max(0, keep_n); k < rows.size(); ++k) {
        const QString id = rows[k].value(QStringLiteral("version_id")).toString().trimmed();
        const QString location = rows[k].value(QStringLiteral("location")).toString().trimmed();
        const QString recorded_id = rows[k].value(QStringLiteral("version_id")).toString();
        bool row_may_go = true;
        if (!location.isEmpty() && !claims.taken_by_other(location, recorded_id)) {
            // The file goes first; a row whose file stays is kept for a later clean-up.
            row_may_go = delete_local_file(deps.settings.storage_path, location);
            if (row_may_go)
                ++removed_files;
            else
                ++failed_files;
        }
        if (!id.isEmpty() && row_may_go) {
            deps.project_database->delete_version(id);
            claims.forget(recorded_id);
            ++removed_rows;
        }
    }
    log_info(QStringLiteral("Delete older versions applied for project %s of %s | keep_n=%s | removed_db=%s | "
                            "removed_files=%s | file_delete_failures=%s"),
             project_index, total_projects, keep_n, removed_rows, removed_files, failed_files);
}

bool ProjectManager::_delete_local_file(const QString &location)
{
    return delete_local_file(snapshot().settings.storage_path, location);
}

bool ProjectManager::delete_local_file(const QString &storage_root, const QString &location)
{
    const QFileInfo info(location);
    if (info.exists() || info.isSymLink()) {
        const bool is_folder = info.isDir() && !info.isSymLink();
        if (is_folder || !QFile::remove(location)) {
            log_warning(QStringLiteral("Failed to delete old version file: %s"), location);
            return false;
        }
    }
    prune_empty_parent_dirs(storage_root, info.absolutePath());
    return true;
}

void ProjectManager::_prune_empty_parent_dirs(const QString &start_dir)
{
    prune_empty_parent_dirs(snapshot().settings.storage_path, start_dir);
}

// Removes empty folders from start_dir upwards while they lie inside the
// storage folder. Both sides are compared resolved, so that a storage folder
// reached through a link is still recognised and a link inside it never leads
// the pruning outside.
void ProjectManager::prune_empty_parent_dirs(const QString &storage_root, const QString &start_dir)
{
    if (storage_root.isEmpty())
        return;
    const QString root = QFileInfo(storage_root).canonicalFilePath();
    if (root.isEmpty())
        return;
    QString current = QFileInfo(start_dir).canonicalFilePath();
    while (!current.isEmpty() && is_strictly_inside(current, root)) {
        const QDir folder(current);
        if (!folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            return;
        if (!QDir().rmdir(current))
            return;
        current = QFileInfo(current).path();
    }
}

} // namespace nolvar

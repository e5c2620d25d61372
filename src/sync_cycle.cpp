#include "sync_cycle.h"

#include "full_reconciliation.h"
#include "helpers/elapsed_seconds.h"
#include "helpers/iso_timestamp.h"
#include "helpers/rate_budget.h"
#include "project_scheduler.h"
#include "storage_folder.h"
#include "sync_cycle_work.h"
#include "sync_limits.h"
#include "version_download.h"
#include "version_locations.h"

#include <QScopeGuard>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace nolvar {

namespace {

// Timestamps and the checkpoint compare as instants: the service does not always write a time
// in one form (a fraction of a second or not, an offset or "Z"), and text order follows time
// order only within one form. Text that does not parse is no time, before all others.
bool time_greater(const QString &a, const QString &b)
{
    return is_later_timestamp(a, b);
}

// The since-value is always sent, so that the service always applies its
// update-time filter; an empty one is sent as empty text, never as "no value".
// A time goes out in one form the service reads, UTC to the whole second; rounded
// down, it can only ask for more than is new, never for less.
std::optional<QString> since_value(const QString &text)
{
    if (text.isNull())
        return QStringLiteral("");
    const std::optional<UtcTimestamp> time = parse_utc_iso_timestamp(text);
    return time ? time->to_whole_second_string() : text;
}

// The versions that are durable in place by the time the cycle's thread records one are recorded
// in its transaction, at most this many: a commit per small file would cost more than its download.
// The only wait for more is the durability batch's (SyncLimits::durable_batch_wait).
constexpr int kMaxRecordBatch = 64;

std::shared_ptr<RateBudget> budget_for(int limit_kib)
{
    return limit_kib > 0 ? std::make_shared<RateBudget>(static_cast<qint64>(limit_kib) * 1024) : nullptr;
}

} // namespace

SyncCycle::SyncCycle(SyncDependencies deps, Arguments args, int project_lookahead, LoggingManager *logger)
    : deps_(std::move(deps)), args_(std::move(args)), project_lookahead_(project_lookahead), log_(logger),
      cycle_log_(log_), selection_(deps_.project_database, deps_.settings.storage_path, log_),
      full_listing_(*deps_.project_database),
      progress_(deps_.progress_counts ? deps_.progress_counts : std::make_shared<SyncProgress>()),
      intents_(*deps_.project_database, *deps_.storage_strategy, log_),
      set_aside_(*deps_.project_database, log_, deps_.now_utc(), args_.retry_not_stored_now),
      rate_budget_(budget_for(deps_.settings.download_limit_kib))
{
}

SyncCycle::~SyncCycle() = default;

SyncReport SyncCycle::run()
{
    // Written at the cycle's end at the latest, and at once for its warnings and errors.
    const BufferedLogWrites buffered_log(log_.logger());
    started_ = Clock::now();
    progress_->begin();
    const auto progress_ended = qScopeGuard([this] { progress_->end(); });
    checkpoint_ = deps_.project_database->get_last_sync_timestamp();
    cycle_log_.cycle_started(checkpoint_);
    full_reconciliation_ = starts_full_reconciliation();
    if (rate_budget_)
        log_.info(QStringLiteral("Download limit: %s KiB/s for all downloads of this sync together"),
                  deps_.settings.download_limit_kib);
    if (!StorageFolder(deps_.settings.storage_path).is_present(*deps_.project_database))
        return storage_folder_missing();
    try {
        return run_projects();
    } catch (const StorageFolderMissingError &) {
        work_.reset();
        checkpoint_history_file();
        return storage_folder_missing();
    } catch (...) {
        // The downloads still running end first; what the cycle recorded before it failed
        // belongs in the database file all the same.
        work_.reset();
        try {
            deps_.project_database->checkpoint_write_ahead_log();
        } catch (...) {
        }
        throw;
    }
}

// The folder the user chose is gone, or an empty folder stands in its place: nothing more is
// written, and the checkpoint stays so that the next cycle asks for the same period again.
SyncReport SyncCycle::storage_folder_missing()
{
    SyncReport report;
    report.ran = true;
    report.saved_versions = recorded_versions_;
    report.new_last_sync_timestamp = checkpoint_;
    report.storage_folder_error = StorageFolder(deps_.settings.storage_path).missing_message();
    log_.warning(QStringLiteral("%s"), report.storage_folder_error);
    cycle_log_.cycle_finished(report);
    return report;
}

// Before each project's downloads and before each record: a share that drops out mid-cycle
// leaves an empty mount point, which has no marker.
void SyncCycle::require_storage_folder() const
{
    StorageFolder(deps_.settings.storage_path).require_marked();
}

SyncReport SyncCycle::run_projects()
{
    SyncReport report;
    report.ran = true;
    report.new_last_sync_timestamp = checkpoint_;
    intents_.load(selection_.claims());
    set_aside_.load(args_.selected_ids);

    const std::optional<QList<ProjectData>> discovered = discover_projects();
    if (!discovered)
        ++report.failed_listings;
    projects_ = discovered.value_or(QList<ProjectData>());
    if (discovered)
        add_projects_due_again();
    total_projects_ = static_cast<int>(projects_.size());
    log_.info(QStringLiteral("total_projects=%s"), total_projects_);
    if (total_projects_ == 0)
        progress_->all_listed();

    work_ = std::make_unique<CycleWork>(total_projects_, project_lookahead_);
    scheduler_ = std::make_unique<ProjectScheduler>(*work_, projects_, static_cast<ProjectScheduler::Steps &>(*this));
    for (int i = 0; i < total_projects_; ++i) {
        if (deps_.api_manager->transfers_stopped()) {
            log_.warning(QStringLiteral("sync stopped before project %s of %s; the rest waits for the next sync"),
                         i + 1, total_projects_);
            report.stopped = true;
            break;
        }
        if (winding_down()) {
            log_.info(QStringLiteral("Sync paused: stopped before project %s; the rest follows when syncing resumes"),
                      QStringLiteral("%1 of %2").arg(i + 1).arg(total_projects_));
            report.paused = true;
            break;
        }
        const ProjectResult result = sync_project(i);
        report.saved_versions += result.saved_versions_delta;
        report.failed_versions += result.failed_versions;
        report.set_aside_versions += result.newly_set_aside;
        report.failed_listings += result.listing_failed ? 1 : 0;
        if (time_greater(result.newest_timestamp, report.new_last_sync_timestamp))
            report.new_last_sync_timestamp = result.newest_timestamp;
    }

    // Transfers stopped during the last project's downloads leave it as unsynced as a stop before it.
    if (!report.stopped && deps_.api_manager->transfers_stopped()) {
        log_.warning(QStringLiteral("sync stopped during its last project; the rest waits for the next sync"));
        report.stopped = true;
    }

    // A version stored here may be newer than one that landed in an already listed project
    // after its listing; only times up to what the project listing saw are known complete.
    if (project_time_ceiling_.isEmpty())
        report.new_last_sync_timestamp = checkpoint_;
    else if (time_greater(report.new_last_sync_timestamp, project_time_ceiling_))
        report.new_last_sync_timestamp =
            time_greater(project_time_ceiling_, checkpoint_) ? project_time_ceiling_ : checkpoint_;

    // Only a cycle that saw every listing it asked for knows that a version it did not download
    // is no longer wanted, and only of the projects it listed: a paused or stopped cycle leaves
    // the part files of the projects it did not reach for the sync that does. A version set aside
    // is still wanted.
    if (!report.stopped && report.failed_listings == 0)
        intents_.settle_unwanted(selection_.claims(), selection_, [this](const DownloadIntent &intent) {
            return listed_projects_.contains(intent.project_id) && !set_aside_.is_noted(intent.version_id);
        });

    report.listing_errors = listing_errors_;
    report.paused = report.paused || versions_dropped_ > 0;
    report.first_set_aside_cause = first_set_aside_cause_;
    report.not_stored_versions = set_aside_.versions_remaining();
    report.next_not_stored_attempt_utc = set_aside_.next_attempt_utc();
    report.held_back_reason = held_back_reason_;
    finish(report);
    return report;
}

// Nothing when the service refused the listing.
std::optional<QList<ProjectData>> SyncCycle::discover_projects()
{
    QString since = full_reconciliation_ ? QString() : checkpoint_;
    if (args_.selection_active()) {
        log_.info(QStringLiteral("Using full project discovery because selected project filters are active "
                                 "(selected_project_ids=%s)"),
                  args_.selected_ids.size());
        since = QString();
    }
    const Listing<ProjectData> listing = deps_.api_manager->get_all_projects(since_value(since));
    if (listing.failed) {
        log_.warning(QStringLiteral("project listing failed | reason=%s"), listing.error);
        listing_errors_.append(listing.error);
        SyncProgressEvent event;
        event.kind = SyncProgressEvent::Kind::ListingFailed;
        event.error = listing.error;
        deps_.report(event);
        return std::nullopt;
    }
    for (const ProjectData &project : listing.items)
        if (time_greater(project.updated_time, project_time_ceiling_))
            project_time_ceiling_ = project.updated_time;
    if (!args_.selection_active())
        return listing.items;
    QList<ProjectData> selected;
    for (const ProjectData &project : listing.items)
        if (args_.selected_ids.contains(project.id))
            selected.append(project);
    return selected;
}

// Projects with versions set aside and due again that the project listing did not show (it lists
// only what changed since the checkpoint, which has moved past them) are listed as well.
void SyncCycle::add_projects_due_again()
{
    QSet<QString> listed;
    for (const ProjectData &project : std::as_const(projects_))
        listed.insert(project.id);
    for (const ProjectData &project : set_aside_.projects_due()) {
        if (listed.contains(project.id))
            continue;
        if (args_.selection_active() && !args_.selected_ids.contains(project.id))
            continue;
        log_.info(QStringLiteral("Project '%s' has versions set aside after they failed; listing it again"),
                  project_display_name(project));
        projects_.append(project);
        listed.insert(project.id);
        added_for_retry_.insert(project.id);
    }
    for (const RefetchVersion &refetch : args_.refetch) {
        if (refetch.project_id.isEmpty() || listed.contains(refetch.project_id))
            continue;
        ProjectData project;
        project.id = refetch.project_id;
        project.name = refetch.project_name;
        log_.info(QStringLiteral("Project '%s' has versions to fetch again for the local copy; listing it again"),
                  project_display_name(project));
        projects_.append(project);
        listed.insert(project.id);
        added_for_retry_.insert(project.id);
    }
}

bool SyncCycle::refetches_in(const QString &project_id) const
{
    return std::any_of(args_.refetch.cbegin(), args_.refetch.cend(),
                       [&project_id](const RefetchVersion &refetch) { return refetch.project_id == project_id; });
}

// A version to fetch again is fetched whatever the policy chose and whatever lies at its location:
// the recorded copy is what the user kept, and its file is missing or no longer its own.
QList<ProjectVersion> SyncCycle::with_refetched(const QList<ProjectVersion> &listed,
                                                QList<ProjectVersion> to_download) const
{
    if (args_.refetch.isEmpty())
        return to_download;
    QSet<QString> queued;
    for (const ProjectVersion &version : std::as_const(to_download))
        queued.insert(version.id);
    for (const ProjectVersion &version : listed) {
        const bool wanted =
            std::any_of(args_.refetch.cbegin(), args_.refetch.cend(),
                        [&version](const RefetchVersion &refetch) { return refetch.version_id == version.id; });
        if (!wanted || version.id.isEmpty() || queued.contains(version.id))
            continue;
        log_.info(QStringLiteral("version %s is fetched again: its local file is missing or changed"),
                  version_display_name(version));
        to_download.append(version);
        queued.insert(version.id);
    }
    return to_download;
}

SyncCycle::ProjectResult SyncCycle::sync_project(int index)
{
    CycleWork &work = *work_;
    ProjectWork &own = work.project(index);
    const ProjectData &project = projects_[index];
    const int project_index = index + 1;
    work.current = index;

    if (own.reached(ProjectStage::Started))
        own.start_logs.write_out();
    else
        start_project(index);
    if (own.ahead_error && !own.reached(ProjectStage::ListingAsked))
        std::rethrow_exception(own.ahead_error);
    record_project_start(index);
    own.plan_logs.write_out();
    if (own.ahead_error)
        std::rethrow_exception(own.ahead_error);
    if (!own.reached(ProjectStage::Planned)) {
        if (own.reached(ProjectStage::ListingAsked))
            scheduler_->take_work_until([&own] { return own.listing.has_value(); });
        else
            // Nothing after this project has been asked for: the listing is the only request out.
            own.listing.emplace(WorkDone{index, 0, list_versions(project, own.asks_whole_listing()), {}, {}, {}});
        plan_project(index);
    }
    if (!own.reached(ProjectStage::Queued))
        queue_downloads(index);
    scheduler_->work_ahead();

    ProjectResult result;
    result.newest_timestamp = project.updated_time;
    result.listing_failed = !own.to_download.has_value() && !own.listing_set_aside;
    const DownloadPhaseResult phase = run_download_phase(index, result.newest_timestamp);
    double db_seconds = own.db_seconds + phase.db_seconds;
    result.saved_versions_delta = phase.saved_versions;
    result.failed_versions = phase.failed_versions - phase.set_aside_versions;
    result.newly_set_aside = phase.newly_set_aside;
    // Downloads dropped by a pause leave the project as incomplete as failed ones do.
    const bool all_stored = phase.failed_versions == 0 && phase.dropped_versions == 0;
    // Versions set aside are tried again through their notes, not through a whole listing.
    const bool all_handled = result.failed_versions == 0 && phase.dropped_versions == 0;
    if (own.to_download && all_handled && (own.full_listing || args_.selection_active()))
        db_seconds += timed_seconds([&] { full_listing_.set_marked(project.id, false); });

    // Without the project's listing nothing tells which recorded versions are the
    // newest ones, so retention waits for a cycle that could list them.
    if (own.to_download)
        selection_.apply_delete_older_policy_if_needed(args_.version_policy, args_.delete_older_versions, !all_stored,
                                                       project.id, args_.last_n_versions, project_index,
                                                       total_projects_);

    cycle_log_.project_timing(project_index, total_projects_, own.started_at, started_, phase.download_seconds,
                              db_seconds);
    return result;
}

// The first line of the project's block and whether it is listed whole; in its turn or ahead of it.
void SyncCycle::start_project(int index)
{
    ProjectWork &own = work_->project(index);
    const ProjectData &project = projects_[index];
    own.stage = ProjectStage::Started;
    own.started_at = Clock::now();
    const QString name = project_display_name(project);

    if (VersionSelection::is_project_changed_since_sync(project.updated_time, checkpoint_))
        log_.info(QStringLiteral("Project '%s' has changed since last sync, fetching the changes."), name);
    else
        log_.info(QStringLiteral("Project '%s' not marked as changed since last sync; checking selected "
                                 "versions/policy."),
                  name);

    own.db_seconds += timed_seconds([&] { own.full_listing = wants_full_listing(project); });
    own.retry_listing = !listed_whole(own) && (set_aside_.project_due(project.id) || refetches_in(project.id));
}

// Whether the project's version listing shows all its versions, whatever their time.
bool SyncCycle::listed_whole(const ProjectWork &own) const
{
    return own.full_listing || own.retry_listing || full_reconciliation_ || args_.selection_active() ||
           checkpoint_.isEmpty();
}

// The project's records before its downloads, in its turn: a cycle that ends earlier writes
// nothing of it.
void SyncCycle::record_project_start(int index)
{
    ProjectWork &own = work_->project(index);
    const ProjectData &project = projects_[index];
    const QString name = project_display_name(project);
    own.db_seconds += timed_seconds([&] {
        if (own.full_listing)
            full_listing_.set_marked(project.id, true);
        // Known by its id and name only: its record stays as the last project listing left it.
        if (!added_for_retry_.contains(project.id))
            deps_.project_database->save_project(project);
    });
    if (own.full_listing)
        log_.info(QStringLiteral("Project '%s' is not fully recorded in the history database yet; listing all of "
                                 "its versions"),
                  name);
}

// A selection lists its projects whole anyway, and before the first checkpoint every listing is whole.
bool SyncCycle::wants_full_listing(const ProjectData &project)
{
    if (args_.selection_active() || checkpoint_.isEmpty() || project.id.isEmpty())
        return false;
    return full_listing_.wanted(project.id);
}

Listing<ProjectVersion> SyncCycle::list_versions(const ProjectData &project, bool full_listing) const
{
    const QString since = full_listing || full_reconciliation_ || args_.selection_active() ? QString() : checkpoint_;
    return deps_.api_manager->get_all_versions(project.id, since_value(since));
}

// Takes the project's listing and settles what to download: the rest of the block's lines before
// its downloads.
void SyncCycle::plan_project(int index)
{
    ProjectWork &own = work_->project(index);
    const ProjectData &project = projects_[index];
    WorkDone listed = std::move(*own.listing);
    own.listing.reset();
    own.stage = ProjectStage::Planned;
    listed.logs.write_out();
    if (listed.listing_error)
        std::rethrow_exception(listed.listing_error);
    if (!listed.listing)
        throw std::logic_error("version listing dropped before its project's turn");
    own.to_download = plan_downloads(project, index + 1, *listed.listing);
    count_chosen(index);
    cycle_log_.project_header(index + 1, total_projects_, project_display_name(project),
                              own.to_download ? static_cast<int>(own.to_download->size()) : 0);
}

// The versions to download, or nothing when the service refused the listing.
std::optional<QList<ProjectVersion>> SyncCycle::plan_downloads(const ProjectData &project, int project_index,
                                                               const Listing<ProjectVersion> &listing)
{
    ProjectWork &own = work_->project(project_index - 1);
    if (listing.failed) {
        log_.warning(QStringLiteral("version listing failed for project %s of %s | %s | reason=%s"), project_index,
                     total_projects_, project_display_name(project), listing.error);
        own.listing_set_aside = set_aside_.available() && set_aside_.note_listing_failure(project, listing.error);
        if (own.listing_set_aside) {
            // Listed whole when it is tried again, whenever that is.
            full_listing_.set_marked(project.id, true);
            return std::nullopt;
        }
        listing_errors_.append(listing.error);
        SyncProgressEvent event;
        event.kind = SyncProgressEvent::Kind::ListingFailed;
        event.project_id = project.id;
        event.project_name = project_display_name(project);
        event.project_index = project_index;
        event.total_projects = total_projects_;
        event.error = listing.error;
        deps_.report(event);
        return std::nullopt;
    }
    set_aside_.note_listing_success(project.id);
    listed_projects_.insert(project.id);
    const QList<ProjectVersion> listed = first_of_each_version(project, listing.items);
    const QList<ProjectVersion> candidates =
        selection_.select_candidates(project.id, listed, args_.version_policy, args_.last_n_versions,
                                     args_.delete_older_versions, args_.updated_after_time_utc);
    if (listed_whole(own))
        set_aside_.settle_listed(project.id, listed, candidates);
    const QList<ProjectVersion> to_download =
        with_refetched(listed, leave_out_waiting(selection_.select_versions_to_download(
                                   project.id, candidates, args_.version_policy, project_index, total_projects_)));
    if (!VersionSelection::is_policy_all(args_.version_policy))
        log_.info(QStringLiteral("Version policy applied for project %s of %s | policy=%s | before=%s | after=%s | "
                                 "updated_after_time_utc=%s"),
                  project_index, total_projects_, args_.version_policy, listed.size(), to_download.size(),
                  args_.updated_after_time_utc);
    return to_download;
}

// A listing that names a version twice (a paging fault of the service) would start two downloads
// into one part file and count the version twice: the first of each id is the version.
QList<ProjectVersion> SyncCycle::first_of_each_version(const ProjectData &project, const QList<ProjectVersion> &listed)
{
    QList<ProjectVersion> first;
    QSet<QString> seen;
    QSet<QString> repeated;
    first.reserve(listed.size());
    for (const ProjectVersion &version : listed) {
        if (version.id.isEmpty() || !seen.contains(version.id)) {
            seen.insert(version.id);
            first.append(version);
        } else if (!repeated.contains(version.id)) {
            repeated.insert(version.id);
            log_.warning(QStringLiteral("version listing of project '%s' names version id '%s' more than once; "
                                        "keeping the first"),
                         project_display_name(project), version.id);
        }
    }
    return first;
}

// Versions set aside whose next try has not come yet wait for it.
QList<ProjectVersion> SyncCycle::leave_out_waiting(const QList<ProjectVersion> &versions) const
{
    QList<ProjectVersion> tried;
    for (const ProjectVersion &version : versions) {
        if (set_aside_.may_try(version.id))
            tried.append(version);
        else
            log_.info(QStringLiteral("version %s set aside after it failed; next try %s"),
                      version_display_name(version), set_aside_.next_attempt_of(version.id));
    }
    return tried;
}

// Projects are planned in project order, so the last one planned completes the totals.
void SyncCycle::count_chosen(int index)
{
    qint64 bytes = 0;
    const QList<ProjectVersion> chosen = work_->project(index).to_download.value_or(QList<ProjectVersion>());
    for (const ProjectVersion &version : chosen)
        bytes += std::max<qint64>(0, version.file_size);
    progress_->add_chosen(static_cast<int>(chosen.size()), bytes);
    if (index == total_projects_ - 1)
        progress_->all_listed();
}

// Settles every location on the cycle's thread before the first download starts (which version
// gets which file never depends on which write finishes last), then queues the downloads.
void SyncCycle::queue_downloads(int index)
{
    CycleWork &work = *work_;
    ProjectWork &own = work.project(index);
    const ProjectData &project = projects_[index];
    own.stage = ProjectStage::Queued;
    const QList<ProjectVersion> versions = own.to_download.value_or(QList<ProjectVersion>());
    const int count = static_cast<int>(versions.size());
    if (count > 0 && winding_down()) {
        own.queued_at = Clock::now();
        own.dropped = count;
        return;
    }
    if (count > 0)
        require_storage_folder();
    QStringList locations;
    QList<DownloadStart> starts;
    own.db_seconds += timed_seconds([&] {
        VersionLocations chooser(*deps_.storage_strategy, selection_.claims());
        for (const ProjectVersion &version : versions)
            locations.append(chooser.choose(project, version));
        starts = intents_.begin(project, versions, locations, selection_.claims(), selection_);
    });
    own.queued_at = Clock::now();
    for (int j = 1; j <= count; ++j) {
        const ProjectVersion &version = versions[j - 1];
        log_.info(QStringLiteral("queued download for project %s of %s | version %s of %s | %s | size=%.2f MB"),
                  index + 1, total_projects_, j, count, version_display_name(version),
                  static_cast<double>(version.file_size) / 1048576.0);
        work.pool.submit(
            [this, project, version, index, j, location = locations[j - 1], start = starts[j - 1],
             note = intents_.validator_note(version.id)] {
                WorkDone done;
                done.project = index;
                done.version = j;
                // A download still queued when the user pauses is left for the next sync. Looked at
                // here, as a thread takes it up: the cycle's thread may be waiting for a result then.
                if (deps_.wind_down_requested()) {
                    done.dropped = true;
                    return done;
                }
                DeferredLogRecords::Capture capture(done.logs);
                done.download = VersionDownload(*deps_.api_manager, *deps_.storage_strategy, log_, project, version,
                                                location, start, note, rate_budget_)
                                    .counting_bytes_in(*progress_)
                                    .keeping_free(deps_.settings.min_free_bytes)
                                    .run();
                progress_->version_done();
                return done;
            },
            CycleWork::download_lane, index);
        ++work.downloads_out;
    }
}

// Once the user has paused syncing nothing more is queued or asked for; the queued downloads see
// the request themselves when a thread takes them up (see queue_downloads). The cycle's thread only.
bool SyncCycle::winding_down()
{
    if (winding_down_)
        return true;
    if (!deps_.wind_down_requested())
        return false;
    winding_down_ = true;
    log_.info(QStringLiteral("Sync paused: the downloads under way finish; the queued ones are left for the next "
                             "sync"));
    return true;
}

// The newest-N clean-up of a project still in its turn may free a location that a version of a
// later project would take; such a project queues its downloads in its turn, with the locations
// it would have had without work ahead.
bool SyncCycle::location_conflicts(int index)
{
    if (!VersionSelection::deletes_older(args_.version_policy, args_.delete_older_versions))
        return false;
    const ProjectData &project = projects_[index];
    const VersionLocations locations(*deps_.storage_strategy, selection_.claims());
    for (const ProjectVersion &version : work_->project(index).to_download.value_or(QList<ProjectVersion>()))
        if (!locations.takes_usual_location(project, version))
            return true;
    return false;
}

// Records the project's downloads in the order in which they end.
SyncCycle::DownloadPhaseResult SyncCycle::run_download_phase(int index, QString &newest_timestamp)
{
    DownloadPhaseResult phase;
    ProjectWork &own = work_->project(index);
    const ProjectData &project = projects_[index];
    const QList<ProjectVersion> versions = own.to_download.value_or(QList<ProjectVersion>());
    const int count = static_cast<int>(versions.size());
    if (count == 0)
        return phase;
    // Downloads left unstarted by a pause come back dropped, and are neither recorded nor failed.
    for (int handled = 0; handled < count - own.dropped;) {
        std::vector<WorkDone> batch = take_finished_batch(own, count, handled);
        record_batch(project, versions, batch, index + 1, phase, newest_timestamp);
        if (phase.saved_versions > 0)
            work_->version_recorded = true;
    }
    phase.dropped_versions = own.dropped;
    versions_dropped_ += own.dropped;
    phase.download_seconds = std::max(0.0, seconds_since(own.queued_at) - phase.db_seconds);
    return phase;
}

// The downloads of the project that have ended by now, in the order in which they ended, up to a
// limit, each whole and durable in place. Waits while none has ended, and for the durability batch
// the first of them opens.
std::vector<WorkDone> SyncCycle::take_finished_batch(ProjectWork &own, int count, int &handled)
{
    if (own.finished.empty())
        scheduler_->take_work_until([&own] { return !own.finished.empty(); });
    while (scheduler_->take_finished_work()) {
    }
    make_finished_durable(own, count, handled);
    std::vector<WorkDone> batch;
    while (!own.finished.empty() && static_cast<int>(batch.size()) < kMaxRecordBatch) {
        // Still to be made durable: it waits for the next batch, and so do those that ended after it.
        if (own.finished.front().download.staged)
            break;
        WorkDone done = std::move(own.finished.front());
        own.finished.pop_front();
        if (done.dropped) {
            ++own.dropped;
            continue;
        }
        ++handled;
        batch.push_back(std::move(done));
    }
    return batch;
}

// Downloads end whole beside their locations; one sync of the disk makes a batch of them durable,
// and only then are they moved into place, and only after that recorded. The batch holds the files
// of the project in its turn first, then those of the projects ahead. It opens with the project's
// first file and waits for more while the project has downloads out, until it holds
// SyncLimits::durable_batch_files or SyncLimits::durable_batch_wait has passed.
void SyncCycle::make_finished_durable(const ProjectWork &own, int count, int handled)
{
    const auto staged = [](const WorkDone &done) { return done.download.staged != nullptr; };
    if (std::none_of(own.finished.begin(), own.finished.end(), staged))
        return;
    const auto closes_at = Clock::now() + SyncLimits::durable_batch_wait;
    for (;;) {
        const bool all_ended = handled + own.dropped + static_cast<int>(own.finished.size()) >= count;
        if (all_ended || static_cast<int>(staged_downloads(SyncLimits::durable_batch_files).size()) >=
                             SyncLimits::durable_batch_files)
            break;
        if (!scheduler_->take_work_before(closes_at))
            break;
        while (scheduler_->take_finished_work()) {
        }
    }
    publish(staged_downloads(SyncLimits::durable_batch_files));
}

// The downloads waiting to be made durable, the project in its turn first, at most `limit`.
std::vector<WorkDone *> SyncCycle::staged_downloads(int limit)
{
    std::vector<WorkDone *> staged;
    const int last = std::min(total_projects_ - 1, work_->current + work_->lookahead);
    for (int j = work_->current; j <= last; ++j)
        for (WorkDone &done : work_->project(j).finished) {
            if (static_cast<int>(staged.size()) >= limit)
                return staged;
            if (done.download.staged)
                staged.push_back(&done);
        }
    return staged;
}

// A file that could not be made durable or moved into place fails its download: it is not recorded.
void SyncCycle::publish(const std::vector<WorkDone *> &staged)
{
    std::vector<StagedFile *> files;
    files.reserve(staged.size());
    for (WorkDone *done : staged)
        files.push_back(done->download.staged.get());
    deps_.storage_strategy->publish_staged(files);
    for (WorkDone *done : staged) {
        DownloadResult &result = done->download;
        if (!result.staged->published()) {
            result.success = false;
            result.location.clear();
            result.error = result.staged->error();
        }
        result.staged.reset();
    }
}

// Records the stored versions of a batch in one transaction, then writes the batch's lines and
// reports its results in the order in which the downloads ended. Every file of the batch is whole
// and in place before the transaction: a crash before its commit leaves files whose intents say
// so, and the next cycle records them without fetching them again.
void SyncCycle::record_batch(const ProjectData &project, const QList<ProjectVersion> &versions,
                             std::vector<WorkDone> &batch, int project_index, DownloadPhaseResult &phase,
                             QString &newest_timestamp)
{
    QList<StoredVersion> stored;
    for (const WorkDone &done : batch)
        if (done.download.success)
            stored.append(StoredVersion{versions[done.version - 1], done.download.location, done.download.sha256});
    try {
        require_storage_folder();
        if (!stored.isEmpty())
            phase.db_seconds += timed_seconds([&] { deps_.project_database->save_versions(project.id, stored); });
    } catch (...) {
        // What the workers logged still belongs in the log, before the error that ends the cycle.
        for (WorkDone &done : batch)
            done.logs.write_out();
        throw;
    }
    const int count = static_cast<int>(versions.size());
    for (WorkDone &done : batch) {
        done.logs.write_out();
        report_download_result(project, versions[done.version - 1], done.download, done.version, count, project_index,
                               phase, newest_timestamp);
    }
}

void SyncCycle::report_download_result(const ProjectData &project, const ProjectVersion &version,
                                       const DownloadResult &result, int version_index, int version_count,
                                       int project_index, DownloadPhaseResult &phase, QString &newest_timestamp)
{
    SyncProgressEvent event;
    event.project_id = project.id;
    event.project_name = project_display_name(project);
    event.version = version_display_name(version);
    event.project_index = project_index;
    event.total_projects = total_projects_;
    event.version_index = version_index;
    event.version_count = version_count;
    if (!result.success) {
        ++phase.failed_versions;
        log_.warning(QStringLiteral("download failed for project %s of %s | version %s of %s | %s | attempts=%s | "
                                    "duration=%.2fs | reason=%s"),
                     project_index, total_projects_, version_index, version_count, version_display_name(version),
                     result.attempts, result.duration_seconds, result.error);
        if (deps_.api_manager->transfers_stopped()) {
            // Cut short by a quit: nothing is known of the version, which the next sync fetches.
        } else if (result.held_back) {
            // Not the version's fault: it is tried again by the next sync, and the checkpoint waits.
            if (held_back_reason_.isEmpty())
                held_back_reason_ = result.error;
        } else if (set_aside_.available()) {
            set_aside(project, version, result.error, phase, newest_timestamp);
        }
        event.kind = SyncProgressEvent::Kind::VersionFailed;
        event.error = result.error;
        deps_.report(event);
        return;
    }
    selection_.claims().record(result.location, version.id);
    set_aside_.note_stored(version.id);
    ++phase.saved_versions;
    ++recorded_versions_;
    log_.info(QStringLiteral("stored project %s of %s | version %s of %s | %s | attempts=%s | duration=%.2fs"),
              project_index, total_projects_, version_index, version_count, version_display_name(version),
              result.attempts, result.duration_seconds);
    if (!version.updated_time.isEmpty() && time_greater(version.updated_time, newest_timestamp))
        newest_timestamp = version.updated_time;
    event.kind = SyncProgressEvent::Kind::VersionStored;
    event.location = result.location;
    deps_.report(event);
}

// A version that failed all its attempts no longer holds the checkpoint: it is noted and tried again
// on its own backoff, and the checkpoint moves on as if it were handled.
void SyncCycle::set_aside(const ProjectData &project, const ProjectVersion &version, const QString &cause,
                          DownloadPhaseResult &phase, QString &newest_timestamp)
{
    ++phase.set_aside_versions;
    if (set_aside_.note_failure(project, version, cause)) {
        ++phase.newly_set_aside;
        if (first_set_aside_cause_.isEmpty())
            first_set_aside_cause_ = cause;
    }
    if (!version.updated_time.isEmpty() && time_greater(version.updated_time, newest_timestamp))
        newest_timestamp = version.updated_time;
}

void SyncCycle::finish(SyncReport &report)
{
    // A failed listing holds the checkpoint back like a failed download: what
    // the service did not list in this period must be asked for again.
    if (report.stopped)
        log_.warning(QStringLiteral("Not updating last_sync_timestamp because the sync was stopped"));
    else if (report.paused)
        log_.info(QStringLiteral("Not updating last_sync_timestamp because syncing was paused"));
    else if (report.failed_versions > 0 && report.failed_listings > 0)
        log_.warning(QStringLiteral("Not updating last_sync_timestamp because one or more downloads and listings "
                                    "failed"));
    else if (report.failed_versions > 0)
        log_.warning(QStringLiteral("Not updating last_sync_timestamp because one or more downloads failed"));
    else if (report.failed_listings > 0)
        log_.warning(QStringLiteral("Not updating last_sync_timestamp because one or more listings failed"));
    else if (!report.new_last_sync_timestamp.isEmpty() && report.new_last_sync_timestamp != checkpoint_) {
        // A selection handles some projects only. A checkpoint moved by their times would hide
        // what the other projects gained meanwhile from every cycle after the selection is
        // dropped; while it is active the listings ignore the checkpoint anyway.
        if (args_.selection_active()) {
            log_.info(QStringLiteral("Not updating last_sync_timestamp because selected project filters are active"));
        } else {
            deps_.project_database->set_last_sync_timestamp(report.new_last_sync_timestamp);
            report.checkpoint_updated = true;
        }
    }

    if (report.set_aside_versions > 0)
        log_.warning(QStringLiteral("%s version(s) could not be stored and are set aside; the sync goes on without "
                                    "them and tries them again from %s"),
                     report.set_aside_versions, report.next_not_stored_attempt_utc);

    finish_full_reconciliation(report);
    checkpoint_history_file();
    cycle_log_.cycle_finished(report);
}

// The first cycle lists everything anyway. A selection lists its projects whole on every cycle,
// and the others are not synced while it is active, so it neither needs one nor completes one.
bool SyncCycle::starts_full_reconciliation()
{
    FullReconciliation schedule(*deps_.project_database, args_.full_reconciliation_hours);
    const QString policy = policy_text();
    const bool policy_widened = schedule.policy_widened(policy);
    schedule.record_policy(policy);
    if (args_.selection_active())
        return false;
    if (checkpoint_.isEmpty())
        return true;
    // One that began and did not complete (a failure, a pause, a quit) is not left to the schedule:
    // with no schedule, or one asked for by hand, it would never come again on its own. The
    // unfinished mark also carries a wider policy over to the cycles after a failed one.
    const bool unfinished = schedule.unfinished();
    if (!args_.force_full_reconciliation && !unfinished && !policy_widened && !schedule.due(deps_.now_utc()))
        return false;
    const QString last = schedule.last_completed();
    if (policy_widened)
        log_.info(QStringLiteral("Version policy widened since the last sync (%s): listing every project whole"),
                  policy);
    log_.info(QStringLiteral("Full reconciliation: listing every project and all of its versions (last complete: %s)"),
              last.isEmpty() ? QStringLiteral("never") : last);
    schedule.record_started();
    return true;
}

// Only what decides which versions are selected; the selection lists its projects whole anyway.
QString SyncCycle::policy_text() const
{
    if (args_.version_policy == QStringLiteral("last_n"))
        return QStringLiteral("last_n %1").arg(args_.last_n_versions);
    if (args_.version_policy == QStringLiteral("updated_after_time"))
        return QStringLiteral("updated_after_time %1").arg(args_.updated_after_time_utc);
    return QStringLiteral("all");
}

void SyncCycle::finish_full_reconciliation(const SyncReport &report)
{
    if (!full_reconciliation_)
        return;
    // A paused cycle left projects unlisted, as a failed one may have.
    if (report.had_failures() || report.paused) {
        if (!checkpoint_.isEmpty())
            log_.warning(QStringLiteral("Full reconciliation incomplete; the next sync lists everything again"));
        return;
    }
    FullReconciliation(*deps_.project_database, args_.full_reconciliation_hours).record_completed(deps_.now_utc());
}

// Rows committed in the cycle may still sit in the write-ahead log beside the file; moved into the
// file, they are part of any copy of it.
void SyncCycle::checkpoint_history_file() const
{
    if (!deps_.project_database->checkpoint_write_ahead_log())
        log_.warning(QStringLiteral("History database still has committed rows in its write-ahead log: another "
                                    "connection kept the checkpoint from finishing"));
}

} // namespace nolvar

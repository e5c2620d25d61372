/*
 * Drives the History window and the shell's background work from the UI thread. A sync runs
 * run_sync on its own QThread and reports through the notifier's finished signal, which
 * on_sync_finished receives. A filter options refresh runs run_filter_options_refresh on another
 * QThread and hands its result to the mailbox, whose callback is on_filter_options_refreshed. The
 * running flags both gate new work and tell forget_finished_threads which thread objects can be
 * joined and dropped. After a sync the visible window is updated in place, through the presenter's
 * listing or by comparing entry lists, and every fill or update ends with a filter options
 * refresh.
 */
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"

#include "helpers/logger.h"
#include "sync_wind_down.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/filter_options.h"
#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/view/qt/projects_view/sync_notifier.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <utility>

namespace nolvar {
namespace {

using namespace filter_options_keys;

std::shared_ptr<Logger> app_log()
{
    return Logger::named(QStringLiteral("nolvar_sync"));
}

// Runs on the sync thread. Any exception is caught here, so the thread always reaches the emit;
// the notifier belongs to the controller's thread, so Qt queues the call to on_sync_finished
// there.
void run_sync(HistoryPresenter &presenter, Logger &log, SyncNotifier *notifier)
{
    log.info(QStringLiteral("HistoryWindowController._run_sync: starting"));
    bool success = true;
    try {
        presenter.sync_now();
    } catch (...) {
        success = false;
        log.exception(QStringLiteral("HistoryWindowController._run_sync: failed"));
    }
    log.info(QStringLiteral("HistoryWindowController._run_sync: finished success=%s"), success);
    emit notifier->finished(success);
}

// Runs on the refresh thread. The backend projects are added under kProjects before sanitizing, so
// one map holds everything pass_filter_options_to_window reads. On any exception it returns
// `cache`, the copy taken when the thread started; the controller's cache cannot have changed
// since, because only a delivered refresh replaces it.
QVariantMap run_filter_options_refresh(HistoryPresenter &presenter, Logger &log, const QVariantMap &cache)
{
    try {
        QVariantMap fetched = presenter.get_vendors_filters_list();
        QVariantList projects;
        for (const ProjectData &project : presenter.get_all_projects_list())
            projects.append(QVariant::fromValue(project));
        fetched.insert(kProjects, projects);
        QVariantMap result = sanitize_filter_options(fetched);
        log.info(QStringLiteral("HistoryFlow 7 [Controller -> Background Refresh]: fetched %s IDE options, %s vendor "
                                "options, %s vendor ids, %s IDE ids, %s backend projects."),
                 filter_options_count(result, kIdes), filter_options_count(result, kVendors),
                 filter_options_count(result, kVendorIds), filter_options_count(result, kIdeConfigIds),
                 filter_options_count(result, kProjects));
        return result;
    } catch (...) {
        log.exception(
            QStringLiteral("HistoryFlow 7 [Controller -> Background Refresh]: failed, falling back to cached filter "
                           "options."));
        return cache;
    }
}

} // namespace

HistoryWindowController::HistoryWindowController(HistoryWindowContract &history_window,
                                                 std::shared_ptr<HistoryPresenter> history_presenter,
                                                 QtSettingsStore *settings_store,
                                                 const QVariantMap &initial_filter_options,
                                                 Callback on_sync_state_changed, Callback on_quit_ready,
                                                 QObject *parent)
    : QObject(parent), history_window_(history_window), history_presenter_(std::move(history_presenter)),
      settings_store_(settings_store), on_sync_state_changed_(std::move(on_sync_state_changed)),
      on_quit_ready_(std::move(on_quit_ready)), log_(app_log()),
      filter_options_cache_(sanitize_filter_options(initial_filter_options)), sync_notifier_(new SyncNotifier(this)),
      refresh_mailbox_(std::make_shared<ResultMailbox<QVariantMap>>(
          this, [this](const QVariantMap &filter_options) { on_filter_options_refreshed(filter_options); }))
{
    // Set once here, so every user apply and every set_history ends in on_history_filters_applied,
    // which saves the policy.
    history_window_.set_filters_applied_callback(
        [this](const QVariantMap &policy) { on_history_filters_applied(policy); });
    connect(sync_notifier_, &SyncNotifier::finished, this, &HistoryWindowController::on_sync_finished);
}

// Joins a running sync before the members go away, since run_sync still emits through the
// notifier, a QObject child deleted with the controller.
HistoryWindowController::~HistoryWindowController()
{
    stop_background_work();
}

void HistoryWindowController::trigger_sync(bool retry_not_stored)
{
    // Checked in this order: a busy sync and a queued quit are logged, while a stopped controller
    // is ignored silently.
    if (sync_running_) {
        log_->info(QStringLiteral("SyncFlow [Controller -> Trigger]: ignored because sync is already running."));
        return;
    }
    if (quit_requested_) {
        log_->info(QStringLiteral("SyncFlow [Controller -> Trigger]: ignored because quit is queued."));
        return;
    }
    if (stopped_)
        return;
    log_->info(QStringLiteral("SyncFlow [Controller -> Trigger]: accepted; starting background sync thread."));
    // Marked running before the thread exists, so a trigger made from within the state callback
    // below is refused.
    sync_running_ = true;
    notify_sync_state_changed();

    forget_finished_threads();
    // Set before the thread starts, so the sync it runs is the one this request belongs to.
    sync_wind_down_ = std::make_shared<SyncWindDown>();
    history_presenter_->set_wind_down(sync_wind_down_);
    history_presenter_->set_retry_not_stored(retry_not_stored);
    // The lambda copies the presenter and logger shared_ptrs, so the thread keeps them alive on
    // its own; only the notifier is a plain pointer.
    sync_thread_.reset(QThread::create([presenter = history_presenter_, log = log_, notifier = sync_notifier_] {
        run_sync(*presenter, *log, notifier);
    }));
    sync_thread_->setObjectName(QStringLiteral("nolvar-sync"));
    sync_thread_->start();
}

void HistoryWindowController::on_sync_finished(bool success)
{
    // A failed sync ends like a good one: the failure is in the log, the UI simply goes on.
    sync_running_ = false;
    // The running flag is cleared even when stopped, so is_sync_running reports the sync as over;
    // after stop_background_work nothing else happens, not even the signal.
    if (stopped_)
        return;
    emit sync_finished(success);
    // A queued quit takes over: the owner is told it may quit, and neither the state callback nor
    // the history refresh runs.
    if (quit_requested_) {
        if (on_quit_ready_)
            on_quit_ready_();
        return;
    }
    notify_sync_state_changed();
    refresh_visible_history_after_sync();
}

bool HistoryWindowController::request_quit()
{
    // With no sync there is nothing to wait for and the caller quits at once; otherwise the flag
    // also makes trigger_sync refuse any new sync.
    if (!sync_running_)
        return false;
    quit_requested_ = true;
    // Only raises a flag the transfers look at, so the UI thread does not wait on the network.
    history_presenter_->stop_transfers();
    notify_sync_state_changed();
    return true;
}

void HistoryWindowController::wind_down_sync()
{
    // Does nothing the second time, so the state callback fires once per sync; each trigger_sync
    // makes a fresh SyncWindDown, so a request never carries over to the next sync.
    if (!sync_running_ || !sync_wind_down_ || sync_wind_down_->requested())
        return;
    log_->info(QStringLiteral("SyncFlow [Controller -> Wind Down]: the running sync finishes its downloads under way "
                              "and stops before its next project."));
    sync_wind_down_->request();
    notify_sync_state_changed();
}

bool HistoryWindowController::is_winding_down() const
{
    // False again once the sync ends, even though its SyncWindDown stays requested.
    return sync_running_ && sync_wind_down_ && sync_wind_down_->requested();
}

void HistoryWindowController::show_history()
{
    if (std::shared_ptr<HistoryListing> listing = history_presenter_->history_listing()) {
        show_history_listing(std::move(listing));
        return;
    }
    show_history_entries(history_presenter_->list_history());
}

void HistoryWindowController::show_history_listing(std::shared_ptr<HistoryListing> listing)
{
    shown_listing_ = std::move(listing);
    // Called and its result discarded; shown_total_ becomes the baseline from which the next
    // post-sync refresh counts added versions.
    shown_listing_->changed();
    shown_total_ = HistoryListing::total_versions(shown_listing_->project_counts());
    log_->info(QStringLiteral("HistoryFlow 1 [Controller -> Open]: cache has %s IDE options, %s vendor options, %s "
                              "backend projects; history feed has %s entries."),
               filter_options_count(filter_options_cache_, kIdes),
               filter_options_count(filter_options_cache_, kVendors),
               filter_options_count(filter_options_cache_, kProjects), shown_total_);
    pass_filter_options_to_window();
    // As in show_history_entries, the stored policy reaches the controls before the history does.
    if (settings_store_)
        history_window_.apply_sync_policy(settings_store_->load_history_sync_policy());
    history_window_.set_history_listing(shown_listing_);
    history_shown_ = true;
    history_window_.show();
    refresh_filter_options_async();
}

void HistoryWindowController::refresh_history_listing_after_sync()
{
    qint64 added = 0;
    // When changed() reports nothing the window is left alone and 0 is logged. Example:
    // shown_total_ 120 and a new total of 125 log 5 added and make 125 the baseline; a sync that
    // removed versions logs a negative count.
    if (shown_listing_->changed()) {
        const qint64 total = HistoryListing::total_versions(shown_listing_->project_counts());
        added = total - shown_total_;
        shown_total_ = total;
        history_window_.refresh_history_listing();
    }
    log_->info(QStringLiteral("HistoryFlow 1 [Controller -> Sync Refresh]: the sync added %s history entries."), added);
    refresh_filter_options_async();
}

void HistoryWindowController::refresh_visible_history_after_sync()
{
    // A hidden window is not touched; the next show_history fills it from scratch.
    if (!history_window_.isVisible())
        return;
    if (shown_listing_) {
        refresh_history_listing_after_sync();
        return;
    }
    const QList<HistoryEntry> entries = history_presenter_->list_history();
    const qsizetype added = entries.size() - shown_entries_.size();
    // Entries are newest first, so a sync that only added some leaves the old list as the tail of
    // the new one. Example: shown [C,B,A], new [E,D,C,B,A]: added is 2, the last three match, and
    // only [E,D] are sent. added >= 0 is tested before std::equal because the tail iterator of a
    // shorter list would point before its start. Anything else is refilled in full.
    const bool only_newer =
        history_shown_ && added >= 0 &&
        std::equal(shown_entries_.cbegin(), shown_entries_.cend(), entries.cend() - shown_entries_.size());
    if (!only_newer) {
        show_history_entries(entries);
        return;
    }
    log_->info(QStringLiteral("HistoryFlow 1 [Controller -> Sync Refresh]: the sync added %s history entries."), added);
    // With nothing added the window gets no call, but shown_entries_ still takes the new list.
    if (added > 0)
        history_window_.add_newer_history(entries.first(added));
    shown_entries_ = entries;
    refresh_filter_options_async();
}

void HistoryWindowController::show_history_entries(const QList<HistoryEntry> &entries)
{
    log_->info(QStringLiteral("HistoryFlow 1 [Controller -> Open]: cache has %s IDE options, %s vendor options, %s "
                              "backend projects; history feed has %s entries."),
               filter_options_count(filter_options_cache_, kIdes),
               filter_options_count(filter_options_cache_, kVendors),
               filter_options_count(filter_options_cache_, kProjects), entries.size());
    // Dropping the listing sends later post-sync refreshes down the entry-list path.
    shown_listing_.reset();
    pass_filter_options_to_window();
    // The policy goes into the controls before set_history because the window reports its policy
    // at the end of set_history and the controller saves it; loaded first, the stored policy is
    // what gets written back.
    if (settings_store_)
        history_window_.apply_sync_policy(settings_store_->load_history_sync_policy());
    history_window_.set_history(entries);
    shown_entries_ = entries;
    history_shown_ = true;
    history_window_.show();
    refresh_filter_options_async();
}

void HistoryWindowController::refresh_visible_history()
{
    // Unlike the post-sync path, this always refills the window in full.
    if (history_window_.isVisible())
        show_history();
}

void HistoryWindowController::prefetch_filter_options_async()
{
    refresh_filter_options_async();
}

void HistoryWindowController::refresh_filter_options_async()
{
    // At most one refresh at a time: a request while one runs is dropped rather than queued, and
    // none starts after stop_background_work.
    if (filter_options_refresh_running_ || stopped_)
        return;
    filter_options_refresh_running_ = true;

    forget_finished_threads();
    refresh_thread_.reset(QThread::create(
        [presenter = history_presenter_, log = log_, mailbox = refresh_mailbox_, cache = filter_options_cache_] {
            mailbox->deliver(run_filter_options_refresh(*presenter, *log, cache));
        }));
    refresh_thread_->setObjectName(QStringLiteral("nolvar-filter-refresh"));
    refresh_thread_->start();
}

void HistoryWindowController::on_filter_options_refreshed(const QVariantMap &filter_options)
{
    // Cleared before the comparison, so an unchanged result also lets the next refresh start and
    // lets forget_finished_threads join this thread.
    filter_options_refresh_running_ = false;
    // Unchanged names keep the old cache and skip set_filter_options and set_filter_projects
    // entirely.
    if (!filter_names_changed(filter_options, filter_options_cache_)) {
        log_->info(QStringLiteral(
            "HistoryFlow 8 [Controller -> Refresh Apply]: no UI update; fetched filter options are unchanged."));
        return;
    }
    log_->info(QStringLiteral("HistoryFlow 8 [Controller -> Refresh Apply]: UI update required; applying %s IDE "
                              "options, %s vendor options, %s backend projects."),
               filter_options_count(filter_options, kIdes), filter_options_count(filter_options, kVendors),
               filter_options_count(filter_options, kProjects));
    filter_options_cache_ = filter_options;
    pass_filter_options_to_window();
}

void HistoryWindowController::pass_filter_options_to_window()
{
    // Missing keys become empty lists. The IDE config ids go before the vendor ids, the order
    // set_filter_options takes them in, so each id lines up with its name.
    history_window_.set_filter_options(filter_options_cache_.value(kIdes).toStringList(),
                                       filter_options_cache_.value(kVendors).toStringList(),
                                       filter_options_cache_.value(kIdeConfigIds).toStringList(),
                                       filter_options_cache_.value(kVendorIds).toStringList());
    history_window_.set_filter_projects(filter_options_cache_.value(kProjects).toList());
}

void HistoryWindowController::on_history_filters_applied(const QVariantMap &policy)
{
    using namespace history_policy;
    // Absent fields take defaults: kPolicyAll, 3 last versions, no deletion of older ones, an
    // empty selection and an empty time; a last_n_versions that does not convert to a number is
    // saved as 0.
    const QStringList selected_ids = policy.value(kSelectedProjectIds).toStringList();
    const QString version_policy = policy.value(kVersionPolicy, kPolicyAll).toString();
    const QVariant last_n_versions = policy.value(kLastNVersions, 3);
    const bool delete_older_versions = policy.value(kDeleteOlderVersions, false).toBool();
    const QString updated_after_time_utc = policy.value(kUpdatedAfterTimeUtc).toString();
    log_->info(QStringLiteral("HistoryFlow 6 [Controller <- Window Policy]: saved policy with %s selected project ids, "
                              "version policy='%s', last_n_versions=%s, delete_older_versions=%s, "
                              "updated_after_time_utc=%s."),
               selected_ids.size(), version_policy, last_n_versions.toString(), delete_older_versions,
               updated_after_time_utc);
    // The policy is logged even without a settings store; a failed save only logs, and later syncs
    // keep the earlier policy.
    if (!settings_store_)
        return;
    if (!settings_store_->save_history_sync_policy(selected_ids, version_policy, last_n_versions.toInt(),
                                                   delete_older_versions, updated_after_time_utc))
        log_->error(
            QStringLiteral("HistoryFlow 6 [Controller <- Window Policy]: the policy could not be written to %s; "
                           "later syncs keep the one stored before."),
            settings_store_->settings_location());
}

bool HistoryWindowController::stop_background_work(std::chrono::milliseconds refresh_grace)
{
    // Set first, so the queued finished signal of the sync joined below does nothing in
    // on_sync_finished and no new thread starts; closing the mailbox drops a refresh result.
    stopped_ = true;
    refresh_mailbox_->close();
    // No time limit, since run_sync still emits through the notifier the controller owns.
    if (sync_thread_)
        sync_thread_->wait();
    // Example: with the default 2000 ms grace, a refresh still running after two seconds is
    // released and false is returned; a finished one passes the wait at once.
    if (refresh_thread_ && !refresh_thread_->wait(QDeadlineTimer(refresh_grace))) {
        log_->warning(QStringLiteral("HistoryWindowController: filter options refresh still waiting for the cloud at "
                                     "quit; its result is dropped."));
        // Destroying a running QThread aborts the process, and the refresh cannot be interrupted
        // inside the HTTP client; the thread holds everything it uses, so it is left to the
        // ending process.
        (void)refresh_thread_.release();
        return false;
    }
    return true;
}

void HistoryWindowController::notify_sync_state_changed() const
{
    if (on_sync_state_changed_)
        on_sync_state_changed_();
}

// A thread whose end was handled has returned from its work or is about to; join it before its
// QThread object is dropped.
void HistoryWindowController::forget_finished_threads()
{
    // Only a thread whose end was already handled (its running flag cleared) is joined, so this
    // wait is short.
    if (sync_thread_ && !sync_running_) {
        sync_thread_->wait();
        sync_thread_.reset();
    }
    if (refresh_thread_ && !filter_options_refresh_running_) {
        refresh_thread_->wait();
        refresh_thread_.reset();
    }
}

} // namespace nolvar

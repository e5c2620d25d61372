/*
 * Implements the application's History presenter over a SyncRuntime that may not have started.
 * Read calls reach the gateway only when the runtime already runs, and otherwise answer with empty
 * results. sync_now starts the runtime while it holds the user's sync lock, can route the sync
 * through a local-copy repair, and stores the outcome and a schedule note under outcome_mutex_,
 * where the take_ methods collect them once each from any thread. verify_local_copy waits up to
 * kVerifyWait for the same lock before it checks.
 */
#include "ui/client_mvp/presenter/runtime/runtime_history_presenter.h"

#include "helpers/logger.h"
#include "helpers/sync_lock.h"
#include "local_copy_repair.h"
#include "project_manager.h"
#include "ui/client_mvp/presenter/data_sources/database_history_listing.h"
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/presenter/data_sources/sync_readiness.h"
#include "ui/client_mvp/presenter/local_copy_texts.h"
#include "ui/client_mvp/presenter/runtime/sync_runtime.h"

#include <QDate>
#include <QStringList>
#include <stdexcept>
#include <utility>

namespace nolvar {

RuntimeHistoryPresenter::RuntimeHistoryPresenter(std::shared_ptr<SyncRuntime> runtime)
    : HistoryPresenter(nullptr), runtime_(std::move(runtime))
{
}

QList<HistoryEntry> RuntimeHistoryPresenter::list_history()
{
    HistoryGateway *gateway = runtime_->gateway_if_started();
    // Until the runtime runs, the history is empty, as from a disconnected engine.
    return gateway ? gateway->list_history() : QList<HistoryEntry>{};
}

std::shared_ptr<HistoryListing> RuntimeHistoryPresenter::history_listing()
{
    // The path comes from the home folder alone, so the listing works whether or not the runtime
    // started.
    return std::make_shared<DatabaseHistoryListing>(ProjectManager::history_database_path(runtime_->home_dir()));
}

HistoryEntry RuntimeHistoryPresenter::sync_now()
{
    SyncLock lock(runtime_->home_dir());
    if (!lock.acquire()) {
        // A failed acquire with error text means the lock itself cannot be used: the outcome is a
        // failure and the note marks the sync as failed. Without error text another process holds
        // it, and the sync is only skipped.
        if (const QString problem = lock.error(); !problem.isEmpty()) {
            Logger::named(QStringLiteral("nolvar_sync"))
                ->error(
                    QStringLiteral("SyncFlow [Runtime -> Lock]: sync not started; the sync lock cannot be used: %s"),
                    problem);
            keep_outcome(SyncOutcome::failed(QStringLiteral("the sync lock cannot be used: %1").arg(problem)),
                         ScheduleNote{true, QString()});
            return HistoryEntry{};
        }
        Logger::named(QStringLiteral("nolvar_sync"))
            ->info(QStringLiteral("SyncFlow [Runtime -> Lock]: sync skipped; another sync of this user is running "
                                  "(process %s); the next tick tries again."),
                   lock.holder_pid());
        // A skip leaves a default ScheduleNote, so it does not count as a failure for the
        // schedule.
        keep_outcome({SyncOutcome::Kind::Skipped, 0, QString()}, ScheduleNote{});
        return HistoryEntry{};
    }
    SyncReport report;
    try {
        HistoryGateway &gateway = runtime_->start();
        // A stop asked for while the runtime was still being built is applied here, once the
        // gateway exists.
        if (stop_requested_.load())
            gateway.stop_transfers();
        if (retry_not_stored())
            gateway.request_retry_not_stored();
        const HistoryEntry entry =
            repair_local_copy_.exchange(false) ? repair(gateway, report) : gateway.sync_now(&report, wind_down());
        keep_outcome(SyncOutcome::of(report),
                     ScheduleNote{report.ran && report.had_failures(), report.service_busy_until_utc});
        return entry;
    } catch (const std::exception &error) {
        // The failure is recorded before the rethrow, so take_last_outcome reports it while the
        // caller still gets the exception.
        keep_outcome(SyncOutcome::failed(QString::fromUtf8(error.what())), ScheduleNote{true, QString()});
        throw;
    }
}

// The missing and changed versions are fetched again by this sync; a repair that finds nothing to
// fetch runs the sync that was asked for all the same.
HistoryEntry RuntimeHistoryPresenter::repair(HistoryGateway &gateway, SyncReport &report)
{
    const auto log = Logger::named(QStringLiteral("nolvar_sync"));
    const QString storage_folder = saved_storage_folder(runtime_->settings_store());
    HistoryEntry entry;
    // The repair's callback runs the sync itself after asking for the refetch, and fills entry and
    // report through the captured references.
    LocalCopyRepair repair(LocalCopyCheck(ProjectManager::history_database_path(runtime_->home_dir()), storage_folder),
                           storage_folder, [&](const QList<RefetchVersion> &versions) {
                               log->info(QStringLiteral("Local copy repair: fetching %s version(s) again"),
                                         versions.size());
                               gateway.request_refetch(versions);
                               entry = gateway.sync_now(&report, wind_down());
                               return report;
                           });
    const LocalCopyRepairResult result = repair.run(QDate::currentDate());
    for (const QString &path : result.moved_aside)
        log->info(QStringLiteral("Local copy repair: moved a changed file aside to %s"), path);
    for (const QString &why : result.not_moved)
        log->warning(QStringLiteral("Local copy repair: %s"), why);
    for (const CopyFinding &finding : result.unrepaired)
        log->warning(QStringLiteral("Local copy repair: version %s at %s is still %s after the sync"),
                     finding.copy.version_id, finding.copy.location, local_copy_texts::state_key(finding.state));
    const QString summary = local_copy_texts::repair_summary(result);
    log->info(QStringLiteral("Local copy repair: %s"), summary);
    {
        // take_repair_summary reads this from another thread, hence the mutex.
        const std::lock_guard lock(outcome_mutex_);
        repair_summary_ = summary;
    }
    // When result.sync is false the callback did not run the sync, so the sync that was asked for
    // still runs here.
    return result.sync ? entry : gateway.sync_now(&report, wind_down());
}

LocalCopyReport RuntimeHistoryPresenter::verify_local_copy()
{
    SyncLock lock(runtime_->home_dir());
    // The error text tells a lock that cannot be used apart from a sync that held it past
    // kVerifyWait.
    if (!lock.acquire(kVerifyWait)) {
        if (const QString problem = lock.error(); !problem.isEmpty())
            throw std::runtime_error(QStringLiteral("the sync lock cannot be used: %1").arg(problem).toStdString());
        throw std::runtime_error("a sync still runs; try again when it has ended");
    }
    const QString storage_folder = saved_storage_folder(runtime_->settings_store());
    // Without a storage folder there is nothing to compare, so this is reported as an error rather
    // than as an empty report.
    if (storage_folder.isEmpty())
        throw std::runtime_error("no storage folder is set; choose one in Settings");
    return LocalCopyCheck(ProjectManager::history_database_path(runtime_->home_dir()), storage_folder).run();
}

std::optional<QString> RuntimeHistoryPresenter::take_repair_summary()
{
    const std::lock_guard lock(outcome_mutex_);
    // exchange hands the value over and clears it, so each summary is reported once.
    return std::exchange(repair_summary_, std::nullopt);
}

std::optional<SyncOutcome> RuntimeHistoryPresenter::take_last_outcome()
{
    const std::lock_guard lock(outcome_mutex_);
    return std::exchange(last_outcome_, std::nullopt);
}

std::optional<RuntimeHistoryPresenter::ScheduleNote> RuntimeHistoryPresenter::take_schedule_note()
{
    const std::lock_guard lock(outcome_mutex_);
    return std::exchange(last_schedule_note_, std::nullopt);
}

void RuntimeHistoryPresenter::keep_outcome(const SyncOutcome &outcome, const ScheduleNote &note)
{
    const std::lock_guard lock(outcome_mutex_);
    last_outcome_ = outcome;
    last_schedule_note_ = note;
}

// A sync still building the runtime has no client to stop yet; it looks at the flag once built.
void RuntimeHistoryPresenter::stop_transfers()
{
    stop_requested_.store(true);
    if (HistoryGateway *gateway = runtime_->gateway_if_started())
        gateway->stop_transfers();
}

QVariantMap RuntimeHistoryPresenter::get_vendors_filters_list()
{
    HistoryGateway *gateway = runtime_->gateway_if_started();
    // Both keys are present with empty lists, so callers can read either one before the runtime
    // starts.
    if (!gateway)
        return QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}};
    return gateway->get_vendors_filters_list();
}

QList<ProjectData> RuntimeHistoryPresenter::get_all_projects_list()
{
    HistoryGateway *gateway = runtime_->gateway_if_started();
    return gateway ? gateway->get_all_projects_list() : QList<ProjectData>{};
}

} // namespace nolvar

#include "ui/client_mvp/presenter/runtime/runtime_history_presenter.h"

#include "helpers/logger.h"
#include "helpers/sync_lock.h"
#include "project_manager.h"
#include "ui/client_mvp/presenter/data_sources/database_history_listing.h"
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/presenter/runtime/sync_runtime.h"

#include <QStringList>
#include <utility>

namespace nolvar {

RuntimeHistoryPresenter::RuntimeHistoryPresenter(std::shared_ptr<SyncRuntime> runtime)
    : HistoryPresenter(nullptr), runtime_(std::move(runtime))
{
}

QList<HistoryEntry> RuntimeHistoryPresenter::list_history()
{
    HistoryGateway *gateway = runtime_->gateway_if_started();
    return gateway ? gateway->list_history() : QList<HistoryEntry>{};
}

std::shared_ptr<HistoryListing> RuntimeHistoryPresenter::history_listing()
{
    return std::make_shared<DatabaseHistoryListing>(ProjectManager::history_database_path(runtime_->home_dir()));
}

HistoryEntry RuntimeHistoryPresenter::sync_now()
{
    SyncLock lock(runtime_->home_dir());
    if (!lock.acquire()) {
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
        keep_outcome({SyncOutcome::Kind::Skipped, 0, QString()}, ScheduleNote{});
        return HistoryEntry{};
    }
    SyncReport report;
    try {
        HistoryGateway &gateway = runtime_->start();
        if (stop_requested_.load())
            gateway.stop_transfers();
        if (retry_not_stored())
            gateway.request_retry_not_stored();
        const HistoryEntry entry = gateway.sync_now(&report, wind_down());
        keep_outcome(SyncOutcome::of(report),
                     ScheduleNote{report.ran && report.had_failures(), report.service_busy_until_utc});
        return entry;
    } catch (const std::exception &error) {
        keep_outcome(SyncOutcome::failed(QString::fromUtf8(error.what())), ScheduleNote{true, QString()});
        throw;
    }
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

/*
 * Answers each history query through the runtime's gateway, but only once the runtime has started.
 * Before that it returns empty results. sync_now() starts the runtime itself and lets a failure to
 * start propagate.
 */
#include "ui/client_mvp/view/qt/runtime_history_presenter.h"

#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/view/qt/sync_runtime.h"

#include <QStringList>
#include <utility>

namespace nolvar {

// The base class gets no engine; the overrides below reach their data through the runtime instead.
RuntimeHistoryPresenter::RuntimeHistoryPresenter(std::shared_ptr<SyncRuntime> runtime)
    : HistoryPresenter(nullptr), runtime_(std::move(runtime))
{
}

QList<HistoryEntry> RuntimeHistoryPresenter::list_history()
{
    HistoryGateway *gateway = runtime_->gateway_if_started();
    return gateway ? gateway->list_history() : QList<HistoryEntry>{};
}

HistoryEntry RuntimeHistoryPresenter::sync_now()
{
    return runtime_->start().sync_now();
}

QVariantMap RuntimeHistoryPresenter::get_vendors_filters_list()
{
    HistoryGateway *gateway = runtime_->gateway_if_started();
    // Before a start the map still carries both keys, each with an empty list, so a caller reading
    // "ides" or "vendors" finds them.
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

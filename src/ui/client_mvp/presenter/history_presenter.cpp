/*
 * Forwards each operation to the gateway and, when the gateway pointer is null, returns an empty
 * result of the same shape instead, so the presenter can be built without a cloud.
 * history_listing() always returns null here, so the window reads the whole history through
 * list_history(). The wind-down request sits behind a mutex because any thread may set it while
 * sync_now() reads it. group_by_project() turns a flat list of entries into per-project groups for
 * the window.
 */
#include "ui/client_mvp/presenter/history_presenter.h"

#include "ui/client_mvp/presenter/data_sources/history_gateway.h"

#include <QHash>

namespace nolvar {

HistoryPresenter::HistoryPresenter(HistoryGateway *gateway) : gateway_(gateway)
{
}

QList<HistoryEntry> HistoryPresenter::list_history()
{
    return gateway_ ? gateway_->list_history() : QList<HistoryEntry>{};
}

std::shared_ptr<HistoryListing> HistoryPresenter::history_listing()
{
    return nullptr;
}

HistoryEntry HistoryPresenter::sync_now()
{
    if (!gateway_)
        return HistoryEntry{};
    // The retry request goes to the gateway before the sync starts, so that sync can use it; the
    // flag itself is left as the controller set it.
    if (retry_not_stored())
        gateway_->request_retry_not_stored();
    // Takes the wind-down request that is current at the moment of the call; a request set later
    // applies only to the next sync.
    return gateway_->sync_now(nullptr, wind_down());
}

QVariantMap HistoryPresenter::get_vendors_filters_list()
{
    // The empty answer keeps both keys, "ides" and "vendors", each with an empty list, so a caller
    // can read either key without checking for it.
    if (!gateway_)
        return QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}};
    return gateway_->get_vendors_filters_list();
}

QList<ProjectData> HistoryPresenter::get_all_projects_list()
{
    return gateway_ ? gateway_->get_all_projects_list() : QList<ProjectData>{};
}

void HistoryPresenter::stop_transfers()
{
    if (gateway_)
        gateway_->stop_transfers();
}

void HistoryPresenter::set_wind_down(std::shared_ptr<const SyncWindDown> request)
{
    const std::lock_guard lock(wind_down_mutex_);
    wind_down_ = std::move(request);
}

std::shared_ptr<const SyncWindDown> HistoryPresenter::wind_down() const
{
    // Returns a copy of the shared pointer, so the request stays alive for the sync even if
    // set_wind_down() replaces it meanwhile.
    const std::lock_guard lock(wind_down_mutex_);
    return wind_down_;
}

GroupedHistory HistoryPresenter::grouped()
{
    return group_by_project(list_history());
}

GroupedHistory HistoryPresenter::group_by_project(const QList<HistoryEntry> &entries)
{
    GroupedHistory groups;
    // Maps a project name to its position in groups, so each entry joins its group without a
    // search; groups stay in the order of their first entries, e.g. entries A, B, A give [(A,
    // [1st, 3rd]), (B, [2nd])].
    QHash<QString, qsizetype> index_of;
    for (const HistoryEntry &entry : entries) {
        // Entries with no project name are collected under "Unknown Project".
        const QString project = entry.project.isEmpty() ? QStringLiteral("Unknown Project") : entry.project;
        auto found = index_of.constFind(project);
        if (found == index_of.constEnd()) {
            index_of.insert(project, groups.size());
            groups.append({project, {entry}});
        } else {
            groups[*found].second.append(entry);
        }
    }
    return groups;
}

} // namespace nolvar

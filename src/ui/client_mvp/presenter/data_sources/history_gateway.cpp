/*
 * Connects the History window to SyncEngine. Each call is passed straight to the engine, and the
 * QVariantMap rows it returns become HistoryEntry records through to_entry, which
 * DatabaseHistoryListing also uses for rows read from the database.
 */
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"

#include "ui/client_mvp/presenter/data_sources/sync_engine.h"

namespace nolvar {

HistoryGateway::HistoryGateway(SyncEngine &sync_engine) : sync_engine_(sync_engine)
{
}

QList<HistoryEntry> HistoryGateway::list_history()
{
    QList<HistoryEntry> entries;
    // Maps the engine's history rows in the order given; an empty history gives an empty list.
    for (const QVariantMap &row : sync_engine_.get_history())
        entries.append(to_entry(row));
    return entries;
}

HistoryEntry HistoryGateway::sync_now(SyncReport *report, std::shared_ptr<const SyncWindDown> wind_down)
{
    // The engine's single result row for the cycle becomes one entry.
    return to_entry(sync_engine_.sync_now(report, std::move(wind_down)));
}

void HistoryGateway::stop_transfers()
{
    sync_engine_.stop_transfers();
}

void HistoryGateway::request_refetch(const QList<RefetchVersion> &versions)
{
    sync_engine_.request_refetch(versions);
}

void HistoryGateway::request_retry_not_stored()
{
    sync_engine_.request_retry_not_stored();
}

QVariantMap HistoryGateway::get_vendors_filters_list()
{
    return sync_engine_.get_vendors_filters_list();
}

QList<ProjectData> HistoryGateway::get_all_projects_list()
{
    return sync_engine_.get_all_projects_list();
}

HistoryEntry HistoryGateway::to_entry(const QVariantMap &row)
{
    const auto text = [&row](const char *key) { return row.value(QString::fromLatin1(key)).toString(); };
    HistoryEntry entry;
    // Every field reads as empty text when its key is missing, except project. Project falls back
    // to "Unknown Project" only when the key is absent; a present but empty project stays empty.
    entry.project = row.contains(QStringLiteral("project")) ? text("project") : QStringLiteral("Unknown Project");
    entry.version = text("version");
    entry.commit_message = text("commit_message");
    entry.timestamp = text("timestamp");
    entry.size = text("size");
    entry.ide_type = text("ide_type");
    entry.ide_version = text("ide_version");
    entry.path = text("path");
    return entry;
}

} // namespace nolvar

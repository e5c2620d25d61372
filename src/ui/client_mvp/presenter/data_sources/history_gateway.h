#pragma once

#include "project_types.h"
#include "refetch_request.h"
#include "ui/client_mvp/model/entities.h"

#include <QList>
#include <QVariantMap>
#include <memory>

namespace nolvar {

class SyncEngine;
class SyncWindDown;
struct SyncReport;

// Hands the engine's display rows to the History window as HistoryEntry records.
class HistoryGateway {
public:
    explicit HistoryGateway(SyncEngine &sync_engine);

    QList<HistoryEntry> list_history();
    // `report`, when given, learns whether the cycle ran and what failed; `wind_down` lets the
    // caller ask the cycle to wind down.
    HistoryEntry sync_now(SyncReport *report = nullptr, std::shared_ptr<const SyncWindDown> wind_down = nullptr);
    void stop_transfers();
    // The next sync_now tries every version set aside after it failed, whatever its backoff.
    void request_retry_not_stored();
    void request_refetch(const QList<RefetchVersion> &versions);
    QVariantMap get_vendors_filters_list();
    QList<ProjectData> get_all_projects_list();

    static HistoryEntry to_entry(const QVariantMap &row);

private:
    SyncEngine &sync_engine_;
};

} // namespace nolvar

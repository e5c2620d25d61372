#pragma once

#include "ui/client_mvp/presenter/history_presenter.h"

#include <memory>

namespace nolvar {

class SyncRuntime;

// The History presenter of the application: answers through the runtime's gateway, and like a
// disconnected engine while the runtime could not be started. A sync tries to start it first, so
// that a credential store that comes back later is picked up without a restart. Holds the runtime,
// so the threads that hold this presenter keep every service they reach alive.
class RuntimeHistoryPresenter : public HistoryPresenter {
public:
    explicit RuntimeHistoryPresenter(std::shared_ptr<SyncRuntime> runtime);

    QList<HistoryEntry> list_history() override;
    // Throws what starting the runtime throws.
    HistoryEntry sync_now() override;
    QVariantMap get_vendors_filters_list() override;
    QList<ProjectData> get_all_projects_list() override;

private:
    std::shared_ptr<SyncRuntime> runtime_;
};

} // namespace nolvar

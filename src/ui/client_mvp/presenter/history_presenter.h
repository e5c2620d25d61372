#pragma once

#include "local_copy_check.h"
#include "project_types.h"
#include "ui/client_mvp/model/entities.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nolvar {

class HistoryGateway;
class HistoryListing;
class SyncWindDown;

// Project name with its entries; groups in the order of their first entries.
using GroupedHistory = QList<std::pair<QString, QList<HistoryEntry>>>;

// The History window's and the controller's way to history, syncs and filter options.
// The operations are virtual so that the controller can be exercised without a cloud.
class HistoryPresenter {
public:
    explicit HistoryPresenter(HistoryGateway *gateway);
    virtual ~HistoryPresenter() = default;

    virtual QList<HistoryEntry> list_history();
    // Where the History window reads the history from, a page at a time; null when this presenter
    // hands the whole history through list_history() instead.
    virtual std::shared_ptr<HistoryListing> history_listing();
    virtual HistoryEntry sync_now();
    virtual QVariantMap get_vendors_filters_list();
    virtual QList<ProjectData> get_all_projects_list();
    // Asks a running sync to end its transfers and start no more; returns at once.
    virtual void stop_transfers();
    // The request the next sync_now() winds down on when it is made (the user paused syncing);
    // the controller hands a fresh one before starting each sync. Any thread.
    void set_wind_down(std::shared_ptr<const SyncWindDown> request);
    // Whether the next sync_now() tries every version set aside after it failed, whatever its
    // backoff: so for a sync the user asked for, not for a timed one. The controller sets it before
    // starting each sync. Any thread.
    void set_retry_not_stored(bool retry) { retry_not_stored_ = retry; }
    bool retry_not_stored() const { return retry_not_stored_; }

    // Checks the local copy against the history (LocalCopyCheck), after a running sync has ended.
    // Reads every stored file: never on the UI thread. Throws when the check cannot be made. The
    // default has no local copy to check.
    virtual LocalCopyReport verify_local_copy() { return {}; }
    // Whether the next sync_now() repairs the local copy (LocalCopyRepair) as its sync: the user
    // chose the repair. Any thread.
    void set_repair_local_copy(bool repair) { repair_local_copy_ = repair; }
    bool repair_local_copy_requested() const { return repair_local_copy_; }
    // What the last repair did ("2 versions repaired"), once; empty when none ran since. Any thread.
    virtual std::optional<QString> take_repair_summary() { return std::nullopt; }

    GroupedHistory grouped();
    static GroupedHistory group_by_project(const QList<HistoryEntry> &entries);

protected:
    std::shared_ptr<const SyncWindDown> wind_down() const;

private:
    HistoryGateway *gateway_;
    mutable std::mutex wind_down_mutex_;
    std::shared_ptr<const SyncWindDown> wind_down_;
    std::atomic<bool> retry_not_stored_{false};

protected:
    std::atomic<bool> repair_local_copy_{false};
};

} // namespace nolvar

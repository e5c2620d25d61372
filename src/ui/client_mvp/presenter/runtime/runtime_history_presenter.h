#pragma once

#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/presenter/sync_outcome.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace nolvar {

class HistoryGateway;
class SyncRuntime;
struct SyncReport;

// The History presenter of the application: answers through the runtime's gateway, and like a
// disconnected engine while the runtime could not be started. A sync tries to start it first, so
// that a credential store that comes back later is picked up without a restart. Holds the runtime,
// so the threads that hold this presenter keep every service they reach alive.
//
// A sync runs only while it holds the user's sync lock: when another sync of the same user runs
// (a sync-once from a shell, say), this one is skipped with a log line and the next tick tries
// again. Each sync leaves its outcome for the tray's notifications.
class RuntimeHistoryPresenter : public HistoryPresenter {
public:
    explicit RuntimeHistoryPresenter(std::shared_ptr<SyncRuntime> runtime);

    QList<HistoryEntry> list_history() override;
    // Reads the history database itself, so the window shows the local history while the runtime
    // still signs in or could not start.
    std::shared_ptr<HistoryListing> history_listing() override;
    // Throws what starting the runtime throws.
    HistoryEntry sync_now() override;
    // How the last sync ended, once; empty when none ended since the last call. Any thread.
    std::optional<SyncOutcome> take_last_outcome();
    // What the last sync means for the timed syncs' schedule, once; empty when none ended since
    // the last call. Any thread.
    struct ScheduleNote {
        bool failed = false;
        QString service_busy_until_utc; // ISO 8601 UTC; empty: the cloud asked for no long wait
    };
    std::optional<ScheduleNote> take_schedule_note();
    // Waits for a running sync of the user (the sync lock) up to kVerifyWait, then checks the
    // storage folder of the saved settings against the history database.
    LocalCopyReport verify_local_copy() override;
    std::optional<QString> take_repair_summary() override;
    QVariantMap get_vendors_filters_list() override;
    QList<ProjectData> get_all_projects_list() override;
    void stop_transfers() override;

    static constexpr std::chrono::minutes kVerifyWait{60};

private:
    void keep_outcome(const SyncOutcome &outcome, const ScheduleNote &note);
    HistoryEntry repair(HistoryGateway &gateway, SyncReport &report);

    std::shared_ptr<SyncRuntime> runtime_;
    std::atomic<bool> stop_requested_{false};
    std::mutex outcome_mutex_;
    std::optional<SyncOutcome> last_outcome_;
    std::optional<ScheduleNote> last_schedule_note_;
    std::optional<QString> repair_summary_;
};

} // namespace nolvar

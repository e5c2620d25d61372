#pragma once

#include "helpers/result_mailbox.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_contract.h"

#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

class QThread;

namespace nolvar {

class HistoryListing;
class HistoryPresenter;
class Logger;
class SyncWindDown;
class QtSettingsStore;
class SyncNotifier;

// Runs the shell's background work and keeps the UI thread free: at most one sync at a time and
// at most one refresh of the History filter options, each on a QThread of its own, their ends
// brought back to the UI thread through a notifier. Queues a quit that arrives during a sync,
// fills the History window and refreshes it after each sync while it is open, and stores the
// history sync policy the window applies.
//
// Every public operation runs on the UI thread. The background threads touch no widget and no
// controller state; they hold the presenter through a shared_ptr so that a refresh left behind at
// quit never outlives what it uses.
class HistoryWindowController : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    // How long quitting waits for a filter refresh that is still talking to the cloud before it
    // leaves it behind.
    static constexpr std::chrono::milliseconds kRefreshGraceAtQuit{2000};

    // `settings_store` may be null: then no policy is loaded into or saved from the window.
    // `initial_filter_options` is sanitized into the first cache.
    HistoryWindowController(HistoryWindowContract &history_window, std::shared_ptr<HistoryPresenter> history_presenter,
                            QtSettingsStore *settings_store = nullptr, const QVariantMap &initial_filter_options = {},
                            Callback on_sync_state_changed = {}, Callback on_quit_ready = {},
                            QObject *parent = nullptr);
    // Stops the background work as stop_background_work() does.
    ~HistoryWindowController() override;

    HistoryWindowController(const HistoryWindowController &) = delete;
    HistoryWindowController &operator=(const HistoryWindowController &) = delete;

    // Fills and shows the History window, then refreshes the filter options in the background.
    void show_history();
    // show_history() when the window is visible.
    void refresh_visible_history();
    // Starts a background refresh of the filter options without opening the window.
    void prefetch_filter_options_async();
    // Starts a background sync unless one runs or a quit is queued. `retry_not_stored`: the sync
    // tries every version set aside after it failed, whatever its backoff (the user asked for it).
    void trigger_sync(bool retry_not_stored = false);
    // True when the quit was queued behind a running sync; false when the caller may quit now.
    bool request_quit();
    // Asks the running sync to let its downloads under way finish, drop the queued ones and stop
    // before its next project (the user paused syncing); nothing when no sync runs. Unlike a quit
    // it cuts nothing short.
    void wind_down_sync();
    bool is_winding_down() const;

    bool is_sync_running() const { return sync_running_; }
    bool is_quit_requested() const { return quit_requested_; }
    bool is_filter_options_refresh_running() const { return filter_options_refresh_running_; }
    const QVariantMap &filter_options_cache() const { return filter_options_cache_; }

    // The window's callback: logs the applied policy and saves it to the settings store.
    void on_history_filters_applied(const QVariantMap &policy);

    // Ends the background work for good: waits for a running sync however long it takes (a sync
    // is never cut short), drops the result of a filter refresh and waits for it at most
    // `refresh_grace`. A refresh still running after that is left to finish on its own (it holds
    // what it uses). Returns true when no thread of this controller is still running. Afterwards
    // no new work starts.
    bool stop_background_work(std::chrono::milliseconds refresh_grace = kRefreshGraceAtQuit);

signals:
    // A sync ended (not after stop_background_work()); `success` is false when it threw.
    void sync_finished(bool success);

private:
    void refresh_filter_options_async();
    void show_history_entries(const QList<HistoryEntry> &entries);
    void show_history_listing(std::shared_ptr<HistoryListing> listing);
    // After a sync, with a listing: nothing when the database did not change.
    void refresh_history_listing_after_sync();
    // After a sync: only what it stored reaches the window, and nothing when it stored nothing.
    void refresh_visible_history_after_sync();
    void on_sync_finished(bool success);
    void on_filter_options_refreshed(const QVariantMap &filter_options);
    void pass_filter_options_to_window();
    void notify_sync_state_changed() const;
    void forget_finished_threads();

    HistoryWindowContract &history_window_;
    std::shared_ptr<HistoryPresenter> history_presenter_;
    QtSettingsStore *settings_store_;
    Callback on_sync_state_changed_;
    Callback on_quit_ready_;
    std::shared_ptr<Logger> log_;

    bool sync_running_ = false;
    bool quit_requested_ = false;
    bool filter_options_refresh_running_ = false;
    bool stopped_ = false;
    QVariantMap filter_options_cache_;
    // What the window was last given, newest first; empty until it is first filled.
    QList<HistoryEntry> shown_entries_;
    bool history_shown_ = false;
    // What the window reads from, when the presenter offers a listing, and its total then.
    std::shared_ptr<HistoryListing> shown_listing_;
    qint64 shown_total_ = 0;

    SyncNotifier *sync_notifier_; // child of this controller
    std::shared_ptr<ResultMailbox<QVariantMap>> refresh_mailbox_;
    std::shared_ptr<SyncWindDown> sync_wind_down_; // of the sync running now or last
    std::unique_ptr<QThread> sync_thread_;
    std::unique_ptr<QThread> refresh_thread_;
};

} // namespace nolvar

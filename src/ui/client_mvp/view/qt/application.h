#pragma once

#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/timed_sync_schedule.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class QMessageBox;

namespace nolvar {

class AboutDialog;
class HistoryPresenter;
class LoggingManager;
class LogsPresenter;
class HistoryWindow;
class LogsWindow;
class NotStoredPresenter;
class NotStoredWindow;
class QtSettingsStore;
class RuntimeHistoryPresenter;
class RuntimeRefresh;
class SettingsPresenter;
class SettingsWindow;
class SyncRuntime;
class TerminationRequestWatcher;
class TrayView;

// What the composition takes from outside. The defaults are the program's own.
struct ApplicationOptions {
    static constexpr int kMinuteMs = 60 * 1000;
    static constexpr int kLongestBackoffMinutes =
        static_cast<int>(TimedSyncSchedule::kLongestBackoff.count() / (60 * 1000));

    // The folder that holds ".nolvar_sync" (log and history database); empty: the user's home.
    QString home_dir;
    // null: the program's own store (QSettings of "NOLVAR"/"NOLVAR Sync", credential service
    // "NOLVAR/NOLVAR Sync").
    std::shared_ptr<QtSettingsStore> settings_store;
    // How long one minute of the sync interval lasts. Only tests shorten it.
    int minute_ms = kMinuteMs;
    // Where the timed syncs' backoff after failures stops, in minutes of `minute_ms`. Only soak
    // runs shorten it, so that a run full of faults still ticks often.
    int longest_backoff_minutes = kLongestBackoffMinutes;
    // Show start-up problems in a (non-modal) message box besides the log.
    bool show_startup_problems = true;
    // The instance socket takes "action <id>" for the tray menu's entries (test hook
    // NOLVAR_TEST_MENU_ACTIONS=1, for drivers such as tools/soak; logged as a warning).
    bool menu_actions_on_socket = false;

    // The defaults, with the test hooks NOLVAR_TEST_MINUTE_MS (a positive number of milliseconds
    // that one minute of the sync interval lasts) and NOLVAR_TEST_LONGEST_BACKOFF_MINUTES applied. It exists so that tests can let the
    // real program tick in seconds; the program logs a warning whenever it is in effect.
    static ApplicationOptions from_environment();
};

// The tray application composed: identity, log, services, presenters, windows, tray and the
// repeating sync timer, in the order the program starts them. Needs a QApplication. No sync runs
// at start-up; the first timed sync comes one interval after construction.
//
// The sync runtime is started and refreshed from the saved settings in the background, so that
// the tray shows at once even when the credential store or the cloud is slow; the timer runs with
// the default interval until that refresh applies the saved one.
//
// When the saved settings cannot be loaded (the credential store is unreachable, say), the
// application still starts: the problem is logged with its trace and shown to the user, and the
// tray runs disconnected until a sync or a settings save manages to load them; the saved interval
// is applied after the first sync that could load them.
class Application {
public:
    explicit Application(ApplicationOptions options = {});
    ~Application();

    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // Runs the event loop until the tray quits, then stops the background work; returns the
    // event loop's result.
    int run();
    // True when every background thread has ended (run() waited for them); false when a filter
    // refresh still waiting for the cloud was left behind, and the process should end without
    // running static destructors under that thread's feet.
    bool background_work_stopped() const { return background_work_stopped_; }

    // Applies the given settings, or loads and applies the saved ones, to the sync runtime and
    // returns what it applied. Any thread. Throws what loading the settings throws.
    SyncSettings refresh_sync_runtime(const std::optional<SyncSettings> &saved_settings = std::nullopt);
    // Sets the sync timer from the settings' interval (minutes, 1 to 1440); nothing without
    // settings. UI thread; the count restarts.
    void apply_sync_interval(const std::optional<SyncSettings> &saved_settings);
    // True while the background refresh of the sync runtime runs (at start-up, or after a sync
    // while the saved interval could not be applied yet).
    bool runtime_refresh_running() const;
    // Another start of the program asked this one to show itself: the History window, or the
    // Settings window while the sync is not configured.
    void show_when_asked();
    // A test driver chose the tray menu's entry `action_id` through the instance socket.
    void choose_menu_action(const QString &action_id);

    TrayView &tray() const { return *tray_; }
    QTimer *sync_timer() const { return sync_timer_; }
    // When the timer fires next: the interval, its backoff and spread, the cloud's time.
    const TimedSyncSchedule &timed_sync_schedule() const { return schedule_; }
    QString log_file_path() const;
    // What went wrong while loading the settings at start-up; empty when nothing did.
    QString startup_problem() const { return startup_problem_; }

private:
    void start_log();
    void start_services();
    void start_windows();
    void start_timer();
    void on_timer_fired();
    void on_sync_ended();
    // Sets the timer to the schedule's next delay; the count starts now.
    void arm_timer();
    void refresh_runtime_in_background();
    void on_runtime_refreshed(const std::optional<SyncSettings> &applied);
    void on_termination_requested();
    void report_startup_problem(const QString &problem);
    void start_not_stored_window();
    // Retry Now of the Not Stored window: the sync Sync Now starts; false while Sync Now is not
    // available (a sync runs or a quit waits).
    bool retry_not_stored_now();

    ApplicationOptions options_;
    QString home_dir_;
    std::shared_ptr<LoggingManager> log_;
    std::shared_ptr<QtSettingsStore> settings_store_;
    std::shared_ptr<SyncRuntime> runtime_;
    std::unique_ptr<SettingsPresenter> settings_presenter_;
    std::shared_ptr<RuntimeHistoryPresenter> runtime_history_presenter_;
    std::shared_ptr<HistoryPresenter> history_presenter_; // the same presenter, as the tray takes it
    std::unique_ptr<LogsPresenter> logs_presenter_;
    std::unique_ptr<NotStoredPresenter> not_stored_presenter_;
    QPointer<QTimer> sync_timer_; // owned by the application object
    TimedSyncSchedule schedule_;
    bool timed_sync_running_ = false; // the running sync was started by the timer
    std::unique_ptr<SettingsWindow> settings_window_;
    std::unique_ptr<HistoryWindow> history_window_;
    std::unique_ptr<LogsWindow> logs_window_;
    std::unique_ptr<AboutDialog> about_dialog_;
    std::unique_ptr<NotStoredWindow> not_stored_window_;
    std::unique_ptr<QMessageBox> startup_problem_box_;
    QString startup_problem_;
    // Why the log file could not be opened; empty when it was.
    QString log_problem_;
    bool background_work_stopped_ = true;
    bool saved_interval_applied_ = false;
    bool sync_configured_ = false;
    int termination_requests_ = 0;
    std::unique_ptr<RuntimeRefresh> runtime_refresh_;
    // Declared last, so destroyed first: the tray's controller waits for a running sync while
    // the windows and services still exist.
    std::unique_ptr<TrayView> tray_;
    std::unique_ptr<TerminationRequestWatcher> termination_watcher_;
};

// The program: creates the QApplication and the Application, runs it, and ends the process.
int run_sync_client(int argc, char *argv[]);

} // namespace nolvar

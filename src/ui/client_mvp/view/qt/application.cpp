#include "ui/client_mvp/view/qt/application.h"

#include "helpers/control_characters.h"
#include "helpers/logger.h"
#include "helpers/private_files.h"
#include "helpers/process_heap.h"
#include "project_manager.h"
#include "project_types.h"
#include "ui/client_mvp/desktop/graphical_session.h"
#include "ui/client_mvp/desktop/platform_integration.h"
#include "ui/client_mvp/desktop/single_instance.h"
#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/data_sources/sync_readiness.h"
#include "ui/client_mvp/presenter/logs_presenter.h"
#include "ui/client_mvp/presenter/not_stored_presenter.h"
#include "ui/client_mvp/presenter/runtime/runtime_history_presenter.h"
#include "ui/client_mvp/presenter/runtime/runtime_refresh.h"
#include "ui/client_mvp/presenter/runtime/sync_runtime.h"
#include "ui/client_mvp/presenter/settings_presenter.h"
#include "ui/client_mvp/view/qt/about_dialog.h"
#include "ui/client_mvp/view/qt/logs_window.h"
#include "ui/client_mvp/view/qt/not_stored_window.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_state.h"
#include "ui/client_mvp/view/qt/settings_window.h"
#include "ui/client_mvp/view/qt/theme.h"
#include "ui/client_mvp/view/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace nolvar {
namespace {

constexpr int kNoGraphicalSessionExitCode = 2;
// A file of the program's own (the instance lock) cannot be created or opened.
constexpr int kUnusableFilesExitCode = 2;
// A second request to end while a sync runs: the process ends at once, not cleanly.
constexpr int kForcedEndExitCode = 1;
// How long a second start tries to reach the running one (which may still be starting).
constexpr int kAskRunningInstanceMs = 2000;

// The settings window and `configure` keep the interval within the limits; a value beyond them can
// only come from an edited store.
constexpr int kMinIntervalMinutes = settings_limits::kMinSyncIntervalMinutes;
constexpr int kMaxIntervalMinutes = settings_limits::kMaxSyncIntervalMinutes;

// QTimer counts in a signed 32-bit number of milliseconds.
int timer_milliseconds(std::chrono::milliseconds delay)
{
    return static_cast<int>(std::clamp<qint64>(delay.count(), 1, INT_MAX));
}

double elapsed_ms(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1'000'000.0;
}

void set_application_identity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("NOLVAR"));
    QCoreApplication::setApplicationName(QStringLiteral("Sync Client"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Sync Client"));
    QGuiApplication::setDesktopFileName(QStringLiteral("nolvar-sync"));
    QCoreApplication::setApplicationVersion(application_version());
    set_explicit_app_user_model_id(QStringLiteral("Sync.Client"));
    QApplication::setWindowIcon(themed_app_icon());
    // Closing every window leaves the application in the tray; only the tray's Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
}

const QString kStartupLoadFailed =
    QStringLiteral("Could not load the saved settings at start-up; running without syncing until they can be loaded");

SyncSettings refresh_runtime(SyncRuntime &runtime, LoggingManager &log, const std::optional<SyncSettings> &settings)
{
    QElapsedTimer timer;
    timer.start();
    const SyncSettings applied = runtime.update_from_settings(settings);
    log.info(QStringLiteral("Refreshed sync runtime [%.1f ms]"), elapsed_ms(timer));
    return applied;
}

// The refresh at start-up, on its own thread: starts the runtime (which loads the settings and
// signs in), then applies the saved settings. The log lines keep the order of a start in one go.
RuntimeRefresh::Result startup_refresh(SyncRuntime &runtime, LoggingManager &log)
{
    RuntimeRefresh::Result result;
    try {
        runtime.start();
        result.applied = refresh_runtime(runtime, log, std::nullopt);
    } catch (const std::exception &error) {
        log.exception(kStartupLoadFailed);
        result.problem = QString::fromUtf8(error.what());
    }
    return result;
}

// After a start-up that could not load the settings, once a sync has started the runtime.
RuntimeRefresh::Result late_refresh(SyncRuntime &runtime, LoggingManager &log)
{
    RuntimeRefresh::Result result;
    try {
        result.applied = refresh_runtime(runtime, log, std::nullopt);
    } catch (const std::exception &) {
        log.exception(QStringLiteral("Could not load the saved settings; the sync interval stays at its default"));
    }
    return result;
}

QString startup_problem_text(const QString &problem)
{
    return QStringLiteral("Sync Client could not load your saved settings:\n\n%1\n\n"
                          "Sync Client keeps running in the system tray but cannot sync until this is fixed. "
                          "Once it is, choose \"Sync Now\" in the tray menu or save your settings again.")
        .arg(problem);
}

} // namespace

ApplicationOptions ApplicationOptions::from_environment()
{
    ApplicationOptions options;
    bool ok = false;
    const int minute_ms = qEnvironmentVariableIntValue("NOLVAR_TEST_MINUTE_MS", &ok);
    if (ok && minute_ms > 0)
        options.minute_ms = minute_ms;
    const int longest_backoff = qEnvironmentVariableIntValue("NOLVAR_TEST_LONGEST_BACKOFF_MINUTES", &ok);
    if (ok && longest_backoff > 0)
        options.longest_backoff_minutes = longest_backoff;
    options.menu_actions_on_socket = qEnvironmentVariable("NOLVAR_TEST_MENU_ACTIONS") == QStringLiteral("1");
    return options;
}

Application::Application(ApplicationOptions options)
    : options_(std::move(options)), home_dir_(options_.home_dir.isEmpty() ? QDir::homePath() : options_.home_dir)
{
    set_application_identity();
    start_log();
    start_services();
    start_windows();
    start_timer();
    log_->info(QStringLiteral("NOLVAR Sync tray UI initialized"));
}

Application::~Application()
{
    termination_watcher_.reset();
    tray_.reset();
    delete sync_timer_.data();
}

void Application::start_log()
{
    const QString log_dir = QDir(home_dir_).filePath(QStringLiteral(".nolvar_sync/logs"));
    try {
        log_ = std::make_shared<LoggingManager>(QStringLiteral("nolvar_sync"), log_dir);
    } catch (const LogFileError &error) {
        // The tray is worth more than its log: it runs without one, says why on standard error,
        // and the Logs window shows the reason.
        log_problem_ = QString::fromUtf8(error.what());
        std::fprintf(stderr, "Sync Client runs without a log file: %s\n",
                     qPrintable(escape_control_characters(log_problem_)));
        log_ = std::make_shared<LoggingManager>(LoggingManager::without_file(
            QStringLiteral("nolvar_sync"), QDir(log_dir).filePath(QStringLiteral("nolvar_sync.log"))));
    }
    log_->info(QStringLiteral("NOLVAR Sync UI bootstrap starting"));
    if (options_.minute_ms != ApplicationOptions::kMinuteMs)
        log_->warning(QStringLiteral("Test hook NOLVAR_TEST_MINUTE_MS is set: one minute of the sync interval lasts "
                                     "%s ms"),
                      options_.minute_ms);
    if (options_.longest_backoff_minutes != ApplicationOptions::kLongestBackoffMinutes)
        log_->warning(QStringLiteral("Test hook NOLVAR_TEST_LONGEST_BACKOFF_MINUTES is set: timed syncs back off "
                                     "after failures for at most %s minutes"),
                      options_.longest_backoff_minutes);
    if (options_.menu_actions_on_socket)
        log_->warning(QStringLiteral("Test hook NOLVAR_TEST_MENU_ACTIONS is set: the instance socket takes tray menu "
                                     "actions"));
    // A fallback to the built-in colours is worth a line of its own before the diagnostics.
    load_theme_tokens();
    log_theme_diagnostics(QStringLiteral("bootstrap"));
}

void Application::start_services()
{
    settings_store_ = options_.settings_store ? options_.settings_store : std::make_shared<QtSettingsStore>();
    runtime_ = std::make_shared<SyncRuntime>(settings_store_, log_, home_dir_);
    runtime_refresh_ = std::make_unique<RuntimeRefresh>();
    settings_presenter_ = std::make_unique<SettingsPresenter>(*settings_store_);
    runtime_history_presenter_ = std::make_shared<RuntimeHistoryPresenter>(runtime_);
    history_presenter_ = runtime_history_presenter_;
    logs_presenter_ = std::make_unique<LogsPresenter>(FileLogRepository(log_->get_log_file_path()));
    if (!log_problem_.isEmpty())
        logs_presenter_->set_unavailable_reason(log_problem_);
}

void Application::start_windows()
{
    const QVariantMap initial_filter_options{{QStringLiteral("ides"), QStringList()},
                                             {QStringLiteral("vendors"), QStringList()}};
    sync_timer_ = new QTimer(QCoreApplication::instance());

    settings_window_ = std::make_unique<SettingsWindow>(
        *settings_presenter_, std::nullopt,
        [this](const SyncSettings &saved) {
            // A refused sign-in is the user's to fix now, not at the next timed sync; the runtime
            // then keeps what it had.
            if (const QString problem = runtime_->sign_in_problem(saved); !problem.isEmpty())
                throw std::runtime_error(problem.toStdString());
            return refresh_sync_runtime(saved);
        },
        [this](const SyncSettings &applied) { apply_sync_interval(applied); });
    history_window_ = std::make_unique<HistoryWindow>();
    // The size and panel widths the user left it with, in the application's settings.
    history_window_->set_window_state(std::make_shared<HistoryWindowState>());
    logs_window_ = std::make_unique<LogsWindow>(*logs_presenter_);
    about_dialog_ = std::make_unique<AboutDialog>();

    tray_ = std::make_unique<TrayView>(*settings_window_, *history_window_, *logs_window_, *about_dialog_,
                                       history_presenter_, settings_store_.get(), initial_filter_options);
    // Each ended sync leaves its outcome with the presenter; the tray's notifications tell it.
    tray_->set_sync_outcome_source([presenter = runtime_history_presenter_] { return presenter->take_last_outcome(); });
    tray_->set_sync_progress(runtime_->sync_progress());
    start_not_stored_window();
    termination_watcher_ = std::make_unique<TerminationRequestWatcher>();
    QObject::connect(termination_watcher_.get(), &TerminationRequestWatcher::termination_requested, tray_.get(),
                     [this] { on_termination_requested(); });
}

void Application::start_not_stored_window()
{
    not_stored_presenter_ = std::make_unique<NotStoredPresenter>(
        NotStoredPresenter::database_reader(ProjectManager::history_database_path(home_dir_)),
        [this] { return retry_not_stored_now(); });
    not_stored_window_ = std::make_unique<NotStoredWindow>(*not_stored_presenter_);
    NotStoredWindow *window = not_stored_window_.get();
    tray_->set_not_stored_window(window);
    // The menu entry counts what each read finds, so it shows at start-up for versions an earlier
    // run left, before any sync has said how many remain.
    QObject::connect(not_stored_presenter_.get(), &NotStoredPresenter::changed, tray_.get(), [this](bool succeeded) {
        if (succeeded)
            tray_->set_not_stored_count(not_stored_presenter_->count());
    });
    QObject::connect(&tray_->controller(), &HistoryWindowController::sync_finished, window,
                     [window] { window->refresh_after_sync(); });
    QObject::connect(window, &NotStoredWindow::open_logs_requested, logs_window_.get(), [this] {
        logs_window_->show();
        logs_window_->raise();
        logs_window_->activateWindow();
    });
    // Retry Now is refused exactly when Sync Now is: the tray enables that entry only while a sync
    // can start.
    if (QAction *sync_now = tray_->action(QStringLiteral("sync_now"))) {
        QObject::connect(sync_now, &QAction::changed, window,
                         [window, sync_now] { window->set_sync_available(sync_now->isEnabled()); });
        window->set_sync_available(sync_now->isEnabled());
    }
    not_stored_presenter_->reload();
}

bool Application::retry_not_stored_now()
{
    QAction *sync_now = tray_->action(QStringLiteral("sync_now"));
    if (!sync_now || !sync_now->isEnabled()) {
        log_->info(QStringLiteral("SyncFlow [Not Stored -> Retry Now]: refused; a sync is running or a quit is "
                                  "queued."));
        return false;
    }
    log_->info(QStringLiteral("SyncFlow [Not Stored -> Retry Now]: 'Retry Now' clicked."));
    tray_->trigger_sync(true);
    return tray_->controller().is_sync_running();
}

void Application::start_timer()
{
    // A shortened minute shortens the backoff's end with it: a test's hours pass in seconds too.
    schedule_.set_longest_backoff(
        std::chrono::milliseconds(static_cast<qint64>(options_.longest_backoff_minutes) * options_.minute_ms));
    // The default interval until the refresh applies the saved one.
    schedule_.set_interval(
        std::chrono::milliseconds(static_cast<qint64>(SyncSettings{}.sync_interval) * options_.minute_ms));
    sync_timer_->setInterval(timer_milliseconds(schedule_.next_delay()));
    QObject::connect(sync_timer_, &QTimer::timeout, tray_.get(), [this] { on_timer_fired(); });
    QObject::connect(&tray_->controller(), &HistoryWindowController::sync_finished, tray_.get(),
                     [this] { on_sync_ended(); });
    // A sync that managed to load the settings after a failed start makes the saved interval apply.
    QObject::connect(&tray_->controller(), &HistoryWindowController::sync_finished, tray_.get(), [this] {
        if (!saved_interval_applied_ && runtime_->is_started())
            refresh_runtime_in_background();
    });
    sync_timer_->start();
    runtime_refresh_->start([runtime = runtime_, log = log_] { return startup_refresh(*runtime, *log); },
                            [this](const RuntimeRefresh::Result &result) {
                                if (!result.problem.isEmpty())
                                    report_startup_problem(result.problem);
                                // Without saved settings the default interval is logged as applied.
                                apply_sync_interval(result.applied ? *result.applied : SyncSettings{});
                                on_runtime_refreshed(result.applied);
                                // The filter options come through the runtime, which is ready now.
                                tray_->prefetch_history_filter_options();
                            });
}

void Application::refresh_runtime_in_background()
{
    runtime_refresh_->start([runtime = runtime_, log = log_] { return late_refresh(*runtime, *log); },
                            [this](const RuntimeRefresh::Result &result) {
                                apply_sync_interval(result.applied);
                                on_runtime_refreshed(result.applied);
                            });
}

void Application::on_runtime_refreshed(const std::optional<SyncSettings> &applied)
{
    if (!applied)
        return;
    saved_interval_applied_ = true;
    sync_configured_ = sync_settings_complete(*applied);
}

bool Application::runtime_refresh_running() const
{
    return runtime_refresh_->is_running();
}

void Application::show_when_asked()
{
    log_->info(QStringLiteral("Another start of Sync Client asked this one to show itself"));
    const QString window = sync_configured_ ? QStringLiteral("history") : QStringLiteral("settings");
    if (QAction *action = tray_->action(window))
        action->trigger();
}

void Application::choose_menu_action(const QString &action_id)
{
    QAction *action = tray_->action(action_id);
    if (!action || !action->isEnabled()) {
        log_->info(QStringLiteral("Test hook: the tray menu has no enabled entry '%s'"), action_id);
        return;
    }
    log_->info(QStringLiteral("Test hook: choosing the tray menu entry '%s'"), action_id);
    action->trigger();
}

void Application::on_termination_requested()
{
    ++termination_requests_;
    if (termination_requests_ > 1 && tray_->controller().is_quit_requested()) {
        // The user insists: the running sync is abandoned. Every stored version and the history
        // database are consistent at any moment; the temporary files of downloads in flight are
        // removed by the next sync that writes those files.
        log_->warning(QStringLiteral("Termination requested again while the quit waits for the sync; ending now and "
                                     "abandoning the downloads in flight"));
        std::fflush(nullptr);
        std::_Exit(kForcedEndExitCode);
    }
    log_->info(QStringLiteral("Termination requested by the system; quitting as from the tray"));
    // The process is on its way out: what the log holds back goes to the file now, not within the
    // next tenth of a second that the ending may not have.
    log_->flush();
    tray_->quit();
}

SyncSettings Application::refresh_sync_runtime(const std::optional<SyncSettings> &saved_settings)
{
    return refresh_runtime(*runtime_, *log_, saved_settings);
}

void Application::apply_sync_interval(const std::optional<SyncSettings> &saved_settings)
{
    if (!saved_settings || !sync_timer_)
        return;
    int minutes = std::max(kMinIntervalMinutes, saved_settings->sync_interval);
    if (minutes > kMaxIntervalMinutes) {
        log_->warning(QStringLiteral("Saved sync interval of %s minutes is above the limit; using %s minutes"),
                      saved_settings->sync_interval, kMaxIntervalMinutes);
        minutes = kMaxIntervalMinutes;
    }
    schedule_.set_interval(std::chrono::milliseconds(static_cast<qint64>(minutes) * options_.minute_ms));
    arm_timer();
    log_->info(QStringLiteral("Updated sync interval to %s minute(s)"),
               saved_settings->sync_interval > kMaxIntervalMinutes ? minutes : saved_settings->sync_interval);
}

// The interval keeps the spread it was drawn with until a sync ends (or the interval changes), so
// clients started together drift apart tick by tick.
void Application::on_timer_fired()
{
    // A tick while another sync runs is refused; that sync stays what it was.
    const bool was_running = tray_->controller().is_sync_running();
    tray_->timed_sync();
    if (!was_running)
        timed_sync_running_ = tray_->controller().is_sync_running();
}

// A timed sync that failed makes the next one wait longer, and a cloud that asked for time keeps
// it from coming before then; the user's Sync Now is never held back by either.
void Application::on_sync_ended()
{
    const bool timed = std::exchange(timed_sync_running_, false);
    const std::optional<RuntimeHistoryPresenter::ScheduleNote> note = runtime_history_presenter_->take_schedule_note();
    if (!note)
        return;
    const int failures_before = schedule_.failures_in_a_row();
    schedule_.sync_ended(timed, note->failed, note->service_busy_until_utc);
    const QDateTime not_before = schedule_.not_before();
    if (!timed && failures_before == schedule_.failures_in_a_row() && !not_before.isValid())
        return;
    arm_timer();
    const double minutes = static_cast<double>(sync_timer_->interval()) / options_.minute_ms;
    if (not_before.isValid())
        log_->info(QStringLiteral("The cloud asked not to be asked before %s; the next timed sync comes in %.1f "
                                  "minute(s)"),
                   not_before.toString(Qt::ISODate), minutes);
    else if (schedule_.failures_in_a_row() > 0)
        log_->info(QStringLiteral("Timed sync backs off after %s failed timed sync(s) in a row; the next comes in %.1f "
                                  "minute(s)"),
                   schedule_.failures_in_a_row(), minutes);
}

void Application::arm_timer()
{
    if (!sync_timer_)
        return;
    const int delay = timer_milliseconds(schedule_.next_delay());
    // On a running timer a new interval restarts the count; a stopped one keeps it for its start.
    if (sync_timer_->isActive())
        sync_timer_->start(delay);
    else
        sync_timer_->setInterval(delay);
}

void Application::report_startup_problem(const QString &problem)
{
    startup_problem_ = problem;
    if (!options_.show_startup_problems)
        return;
    startup_problem_box_ = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Sync Client"),
                                                         startup_problem_text(problem), QMessageBox::Ok);
    // Non-modal: the tray stays usable and nothing waits for the answer.
    startup_problem_box_->setWindowModality(Qt::NonModal);
    startup_problem_box_->show();
}

QString Application::log_file_path() const
{
    return log_->get_log_file_path();
}

int Application::run()
{
    const int exit_code = QApplication::exec();
    sync_timer_->stop();
    log_->info(QStringLiteral("NOLVAR Sync tray UI stopping"));
    const bool refresh_stopped = runtime_refresh_->stop(HistoryWindowController::kRefreshGraceAtQuit);
    background_work_stopped_ = tray_->controller().stop_background_work() && refresh_stopped;
    return exit_code;
}

int run_sync_client(int argc, char *argv[])
{
    // Before any thread starts: the tray runs for weeks.
    process_heap::limit_arenas();
    if (!graphical_session_expected(argc, argv)) {
        report_no_graphical_session();
        return kNoGraphicalSessionExitCode;
    }
    auto platform_guard = std::make_unique<PlatformStartGuard>();
    QApplication qt_application(argc, argv);
    platform_guard.reset();

    const ApplicationOptions options = ApplicationOptions::from_environment();
    // Files that an earlier run made with the umask's modes become the user's alone.
    private_files::restrict_tree(private_files::program_folder(options.home_dir));
    private_files::restrict_file(QtSettingsStore().settings_location());
    SingleInstance instance(QDir(options.home_dir.isEmpty() ? QDir::homePath() : options.home_dir)
                                .filePath(QStringLiteral(".nolvar_sync/data")));
    switch (instance.claim()) {
    case SingleInstance::Claim::Claimed:
        break;
    case SingleInstance::Claim::AlreadyRunning:
        instance.ask_running_instance_to_show(kAskRunningInstanceMs);
        std::fprintf(stderr, "Sync Client is already running\n");
        return 0;
    case SingleInstance::Claim::Unusable:
        std::fprintf(stderr, "Sync Client cannot start: the instance lock cannot be used: %s\n",
                     qPrintable(escape_control_characters(instance.error())));
        return kUnusableFilesExitCode;
    }
    auto application = std::make_unique<Application>(options);
    if (instance.took_over_stale_lock())
        Logger::named(QStringLiteral("nolvar_sync"))
            ->info(QStringLiteral("Took over the instance lock of a Sync Client that ended without releasing it"));
    QObject::connect(&instance, &SingleInstance::show_requested, &qt_application,
                     [&application] { application->show_when_asked(); });
    if (options.menu_actions_on_socket) {
        instance.accept_menu_actions(true);
        QObject::connect(&instance, &SingleInstance::menu_action_requested, &qt_application,
                         [&application](const QString &id) { application->choose_menu_action(id); });
    }
    const int exit_code = application->run();
    const bool everything_stopped = application->background_work_stopped();
    application.reset();
    if (!everything_stopped) {
        // A filter refresh is still waiting for the cloud and holds what it uses. Normal exit would
        // destroy the process's static objects under its feet; nothing else is left to clean up
        // (a sync always ends before this point, and every log record is flushed as it is written).
        std::fflush(nullptr);
        std::quick_exit(exit_code);
    }
    return exit_code;
}

} // namespace nolvar

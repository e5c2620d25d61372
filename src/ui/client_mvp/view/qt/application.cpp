#include "ui/client_mvp/view/qt/application.h"

#include "helpers/logger.h"
#include "project_types.h"
#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/logs_presenter.h"
#include "ui/client_mvp/presenter/settings_presenter.h"
#include "ui/client_mvp/view/qt/about_dialog.h"
#include "ui/client_mvp/view/qt/logs_window.h"
#include "ui/client_mvp/view/qt/platform_integration.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/runtime_history_presenter.h"
#include "ui/client_mvp/view/qt/settings_window.h"
#include "ui/client_mvp/view/qt/sync_runtime.h"
#include "ui/client_mvp/view/qt/theme.h"
#include "ui/client_mvp/view/qt/tray.h"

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

// The settings window offers 1 to 1440 minutes; a larger value can only come from an edited store.
constexpr int kMinIntervalMinutes = 1;
constexpr int kMaxIntervalMinutes = 1440;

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
    log_ = std::make_shared<LoggingManager>(QStringLiteral("nolvar_sync"),
                                            QDir(home_dir_).filePath(QStringLiteral(".nolvar_sync/logs")));
    log_->info(QStringLiteral("NOLVAR Sync UI bootstrap starting"));
    if (options_.minute_ms != ApplicationOptions::kMinuteMs)
        log_->warning(QStringLiteral("Test hook NOLVAR_TEST_MINUTE_MS is set: one minute of the sync interval lasts "
                                     "%s ms"),
                      options_.minute_ms);
    // A fallback to the built-in colours is worth a line of its own before the diagnostics.
    load_theme_tokens();
    log_theme_diagnostics(QStringLiteral("bootstrap"));
}

void Application::start_services()
{
    settings_store_ = options_.settings_store ? options_.settings_store : std::make_shared<QtSettingsStore>();
    runtime_ = std::make_shared<SyncRuntime>(settings_store_, log_, home_dir_);
    try {
        runtime_->start();
    } catch (const std::exception &error) {
        log_->exception(QStringLiteral("Could not load the saved settings at start-up; running without syncing until "
                                       "they can be loaded"));
        report_startup_problem(QString::fromUtf8(error.what()));
    }
    settings_presenter_ = std::make_unique<SettingsPresenter>(*settings_store_);
    history_presenter_ = std::make_shared<RuntimeHistoryPresenter>(runtime_);
    logs_presenter_ = std::make_unique<LogsPresenter>(FileLogRepository(log_->get_log_file_path()));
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
    logs_window_ = std::make_unique<LogsWindow>(*logs_presenter_);
    about_dialog_ = std::make_unique<AboutDialog>();

    tray_ = std::make_unique<TrayView>(*settings_window_, *history_window_, *logs_window_, *about_dialog_,
                                       history_presenter_, settings_store_.get(), initial_filter_options);
    termination_watcher_ = std::make_unique<TerminationRequestWatcher>();
    QObject::connect(termination_watcher_.get(), &TerminationRequestWatcher::termination_requested, tray_.get(),
                     [this] {
                         log_->info(QStringLiteral("Termination requested by the system; quitting as from the tray"));
                         tray_->quit();
                     });
    tray_->prefetch_history_filter_options();
}

void Application::start_timer()
{
    // Nothing to refresh before the settings could be loaded once; the timer then runs with the
    // default interval and every tick tries again.
    std::optional<SyncSettings> applied = SyncSettings{};
    if (runtime_->is_started()) {
        try {
            applied = refresh_sync_runtime();
        } catch (const std::exception &error) {
            log_->exception(QStringLiteral("Could not load the saved settings at start-up; running without syncing "
                                           "until they can be loaded"));
            report_startup_problem(QString::fromUtf8(error.what()));
        }
    }
    apply_sync_interval(applied);
    QObject::connect(sync_timer_, &QTimer::timeout, tray_.get(), [this] { tray_->trigger_sync(); });
    sync_timer_->start();
}

SyncSettings Application::refresh_sync_runtime(const std::optional<SyncSettings> &saved_settings)
{
    QElapsedTimer timer;
    timer.start();
    const SyncSettings applied = runtime_->update_from_settings(saved_settings);
    log_->info(QStringLiteral("Refreshed sync runtime [%.1f ms]"), elapsed_ms(timer));
    return applied;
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
    const qint64 interval_ms = static_cast<qint64>(minutes) * options_.minute_ms;
    sync_timer_->setInterval(static_cast<int>(std::min<qint64>(interval_ms, INT_MAX)));
    log_->info(QStringLiteral("Updated sync interval to %s minute(s)"),
               saved_settings->sync_interval > kMaxIntervalMinutes ? minutes : saved_settings->sync_interval);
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
    background_work_stopped_ = tray_->controller().stop_background_work();
    return exit_code;
}

int run_sync_client(int argc, char *argv[])
{
    QApplication qt_application(argc, argv);
    auto application = std::make_unique<Application>(ApplicationOptions::from_environment());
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

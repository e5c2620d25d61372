#include "ui/client_mvp/view/qt/tray.h"

#include "helpers/logger.h"
#include "helpers/process_heap.h"
#include "sync_progress.h"
#include "sync_progress_text.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/presenter/local_copy_texts.h"
#include "ui/client_mvp/presenter/not_stored_texts.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/desktop_notifier.h"
#include "ui/client_mvp/view/qt/local_copy_verification.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

namespace nolvar {
namespace {

const QString kSyncNowId = QStringLiteral("sync_now");
const QString kQuitId = QStringLiteral("quit");
const QString kPauseId = QStringLiteral("pause");
const QString kVerifyId = QStringLiteral("verify_local_copy");
const QString kNotStoredId = QStringLiteral("not_stored");

struct TrayState {
    QString status;
    QString tooltip;
    QString quit_caption;
    // While progress shows, the last sync's line gives way: the tooltip stays short enough for
    // Windows, which cuts a tray tooltip at 127 characters.
    bool tells_last_sync = true;
};

// `progress`: what the running sync has done, once its cycle has started.
TrayState tray_state_of(const HistoryWindowController &controller, bool paused, const std::optional<QString> &progress)
{
    if (controller.is_quit_requested())
        return {QStringLiteral("Status: Quit queued (waiting for sync)"),
                QStringLiteral("Sync Client: quit queued (waiting for sync)"), QStringLiteral("Quit (after sync)")};
    if (controller.is_winding_down())
        return {QStringLiteral("Status: Pausing (finishing the downloads under way)..."),
                QStringLiteral("Sync Client: pausing"), QStringLiteral("Quit (after sync)")};
    if (controller.is_sync_running() && progress)
        return {*progress, QStringLiteral("Sync Client\n") + *progress, QStringLiteral("Quit (after sync)"), false};
    if (controller.is_sync_running())
        return {QStringLiteral("Status: Sync in progress..."), QStringLiteral("Sync Client: sync in progress"),
                QStringLiteral("Quit (after sync)")};
    if (paused)
        return {QStringLiteral("Status: Paused"), QStringLiteral("Sync Client: paused"), QStringLiteral("Quit")};
    return {QStringLiteral("Status: Idle"), QStringLiteral("Sync Client"), QStringLiteral("Quit")};
}

// macOS opens the menu on a click by itself; everywhere else a plain click would do nothing.
bool platform_opens_menu_on_click()
{
    return QGuiApplication::platformName() == QStringLiteral("cocoa");
}

} // namespace

TrayView::TrayView(QWidget &settings_window, HistoryWindowContract &history_window, QWidget &logs_window,
                   QWidget &about_dialog, std::shared_ptr<HistoryPresenter> history_presenter,
                   QtSettingsStore *settings_store, const QVariantMap &initial_filter_options,
                   const std::optional<MenuSchema> &recipe, QObject *parent)
    : QObject(parent), settings_window_(settings_window), logs_window_(logs_window), about_dialog_(about_dialog),
      log_(Logger::named(QStringLiteral("nolvar_sync"))), tray_icon_(new QSystemTrayIcon(themed_app_icon(), this)),
      menu_(std::make_unique<QMenu>()), menu_factory_(&themed_menu_icon), recipe_(recipe ? *recipe : tray_schema()),
      settings_store_(settings_store), notifier_(std::make_unique<TrayIconNotifier>(tray_icon_)),
      progress_timer_(new QTimer(this)), presenter_(history_presenter),
      verification_(new LocalCopyVerification(history_presenter, this))
{
    connect(verification_, &LocalCopyVerification::finished, this, &TrayView::on_local_copy_checked);
    progress_timer_->setInterval(SyncProgress::kRefreshInterval);
    connect(progress_timer_, &QTimer::timeout, this, &TrayView::update_tray_state);
    // Read from the settings file only, so the UI thread never waits on the credential store.
    paused_ = settings_store_ && settings_store_->load_flag(settings_keys::kSyncPaused);
    controller_ = std::make_unique<HistoryWindowController>(
        history_window, std::move(history_presenter), settings_store, initial_filter_options,
        [this] { update_tray_state(); }, [this] { quit_app(); });
    build_menu();
    tray_icon_->setContextMenu(menu_.get());
    connect(tray_icon_, &QSystemTrayIcon::activated, this, &TrayView::on_tray_activated);
    // The desktop tells only that a message was clicked, not which: the last one shown is meant.
    connect(tray_icon_, &QSystemTrayIcon::messageClicked, this, [this] {
        if (const std::function<void()> action = std::exchange(message_action_, {}))
            action();
        else
            show_window(message_opens_);
    });
    connect(controller_.get(), &HistoryWindowController::sync_finished, this, &TrayView::on_sync_finished);
    tray_icon_->show();
    update_tray_state();
    // Some Linux desktops have no tray without an extension; the application then has no visible
    // surface at all, which is worth a line in the log.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log_->warning(QStringLiteral("No system tray is available on this desktop; the Sync Client icon cannot be "
                                     "shown"));
}

TrayView::~TrayView() = default;

void TrayView::build_menu()
{
    menu_->clear();
    actions_.clear();

    // Enabled so that the menu draws it in the text colour: a disabled entry is greyed to about
    // 1.9:1, too faint for the line that says how the last sync ended. Choosing it opens the Logs,
    // where that sync is told in full.
    status_action_ = new QAction(QString(), menu_.get());
    connect(status_action_, &QAction::triggered, this, [this] { show_window(UserWindow::Logs); });
    menu_->addAction(status_action_);
    menu_->addSeparator();

    for (const MenuActionSchema &entry : recipe_.actions) {
        const Handler handler = handler_for(entry.id);
        QAction *action = menu_factory_.create_action(entry, menu_.get());
        connect(action, &QAction::triggered, this, [handler] { handler(); });
        actions_.insert(entry.id, action);
        menu_->addAction(action);
    }
    update_tray_state();
}

TrayView::Handler TrayView::handler_for(const QString &action_id)
{
    const QHash<QString, Handler> handlers{
        {QStringLiteral("settings"), [this] { settings_window_.show(); }},
        {QStringLiteral("history"), [this] { show_history(); }},
        {QStringLiteral("logs"), [this] { logs_window_.show(); }},
        {kSyncNowId, [this] { sync_now(); }},
        {kPauseId, [this] { set_paused(!paused_); }},
        {kVerifyId, [this] { verify_local_copy(); }},
        {QStringLiteral("about"), [this] { show_about(); }},
        {QStringLiteral("storage_folder"), [this] { open_storage_folder(); }},
        {kNotStoredId, [this] { show_window(UserWindow::NotStored); }},
        {kQuitId, [this] { quit(); }},
    };
    const auto found = handlers.constFind(action_id);
    if (found == handlers.constEnd())
        throw std::invalid_argument(
            QStringLiteral("Tray menu action '%1' has no handler").arg(action_id).toStdString());
    return *found;
}

void TrayView::set_folder_opener(FolderOpener opener)
{
    open_folder_ = std::move(opener);
}

// Reads the folder from the settings file only: no credential store and no wait on the UI thread.
void TrayView::open_storage_folder()
{
    const QString folder =
        settings_store_ ? settings_store_->load_text(settings_keys::kLocalPath).trimmed() : QString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        log_->warning(QStringLiteral("Cannot open the storage folder; it is not set or not found: %s"), folder);
        // Where the user can choose one.
        settings_window_.show();
        return;
    }
    const QUrl address = QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath());
    if (open_folder_)
        open_folder_(address);
    else
        QDesktopServices::openUrl(address);
}

void TrayView::show_history()
{
    controller_->show_history();
}

void TrayView::sync_now()
{
    log_->info(QStringLiteral("SyncFlow [Tray -> Menu]: 'Sync Now' clicked."));
    trigger_sync(true);
}

void TrayView::trigger_sync(bool show_history)
{
    log_->info(QStringLiteral("SyncFlow [Tray -> Controller]: trigger_sync called (show_history=%s)."), show_history);
    controller_->trigger_sync(show_history);
}

void TrayView::timed_sync()
{
    if (paused_) {
        log_->info(QStringLiteral("Timed sync skipped: syncing is paused"));
        return;
    }
    trigger_sync(false);
}

// A sync already running winds down: its downloads under way finish and are recorded, the queued
// ones wait for the next sync, and it stops before its next project, keeping the checkpoint back.
void TrayView::set_paused(bool paused)
{
    if (paused == paused_)
        return;
    paused_ = paused;
    if (settings_store_ && !settings_store_->save_flag(settings_keys::kSyncPaused, paused))
        log_->warning(QStringLiteral("Could not store that syncing is %s; it holds until the application ends"),
                      paused ? QStringLiteral("paused") : QStringLiteral("resumed"));
    log_->info(paused ? QStringLiteral("Syncing paused: timed syncs are skipped until resumed")
                      : QStringLiteral("Syncing resumed"));
    if (paused)
        controller_->wind_down_sync();
    update_tray_state();
}

void TrayView::prefetch_history_filter_options()
{
    controller_->prefetch_filter_options_async();
}

void TrayView::show_about()
{
    about_dialog_.show();
    about_dialog_.raise();
    about_dialog_.activateWindow();
}

void TrayView::quit()
{
    if (controller_->request_quit())
        return;
    quit_app();
}

void TrayView::quit_app()
{
    tray_icon_->hide();
    QCoreApplication::quit();
}

void TrayView::update_tray_state()
{
    if (!controller_)
        return;
    const bool running = controller_->is_sync_running();
    const TrayState state = tray_state_of(*controller_, paused_, running ? progress_line() : std::nullopt);
    if (running && progress_ && !progress_timer_->isActive())
        progress_timer_->start();
    else if (!running)
        progress_timer_->stop();
    QString status = state.status;
    // Idle or paused, the line also says how the last sync ended, not only the tooltip.
    const bool between_syncs = !running && !controller_->is_quit_requested() && !controller_->is_winding_down();
    if (between_syncs && !last_sync_line_.isEmpty())
        status += QStringLiteral(" \u2013 ") + last_sync_line_;
    if (status_action_)
        status_action_->setText(status);
    if (QAction *quit_action = action(kQuitId))
        quit_action->setText(state.quit_caption);
    if (QAction *sync_action = action(kSyncNowId))
        sync_action->setEnabled(!controller_->is_sync_running() && !controller_->is_quit_requested());
    if (QAction *pause_action = action(kPauseId)) {
        pause_action->setText(paused_ ? QStringLiteral("Resume syncing") : QStringLiteral("Pause syncing"));
        if (paused_ != pause_icon_shows_resume_) {
            pause_icon_shows_resume_ = paused_;
            pause_action->setIcon(themed_menu_icon(paused_ ? QStringLiteral("resume") : QStringLiteral("pause")));
        }
    }
    if (QAction *not_stored_action = action(kNotStoredId)) {
        not_stored_action->setText(not_stored_texts::menu_entry(not_stored_count_));
        not_stored_action->setVisible(not_stored_count_ > 0);
    }
    QString tooltip = state.tooltip;
    if (state.tells_last_sync) {
        for (const QString &line : {last_sync_line_, not_stored_line_})
            if (!line.isEmpty())
                tooltip += QLatin1Char('\n') + line;
    }
    tray_icon_->setToolTip(tooltip);
}

void TrayView::set_sync_progress(std::shared_ptr<const SyncProgress> progress)
{
    progress_ = std::move(progress);
    update_tray_state();
}

// Only between the cycle's start and end: before it the counts are still the previous sync's.
std::optional<QString> TrayView::progress_line() const
{
    if (!progress_)
        return std::nullopt;
    const SyncProgressSnapshot snapshot = progress_->snapshot();
    if (!snapshot.running)
        return std::nullopt;
    return tray_progress_text(snapshot);
}

void TrayView::set_notifier(std::unique_ptr<DesktopNotifier> notifier)
{
    notifier_ = std::move(notifier);
}

void TrayView::on_sync_finished(bool success)
{
    std::optional<SyncOutcome> outcome = outcome_source_ ? outcome_source_() : std::nullopt;
    if (!outcome)
        outcome = success ? SyncOutcome{} : SyncOutcome::failed(QString());
    const bool summaries = settings_store_ && settings_store_->load_flag(settings_keys::kNotifyNewVersions);
    last_sync_line_ = last_sync_line(*outcome, QTime::currentTime());
    // A sync that did not say how many remain leaves the line of the last one that did.
    if (outcome->knows_not_stored) {
        not_stored_line_ = not_stored_line(*outcome, QDateTime::currentDateTime());
        not_stored_count_ = outcome->not_stored_versions;
    }
    update_tray_state();
    const std::optional<Notification> notification = notification_policy_.on_outcome(*outcome, summaries);
    if (notification && notifier_) {
        message_opens_ = notification->opens;
        message_action_ = {};
        notifier_->notify(*notification);
    }
    if (const std::optional<QString> repaired = presenter_ ? presenter_->take_repair_summary() : std::nullopt;
        repaired && notifier_) {
        message_opens_ = UserWindow::Logs;
        message_action_ = {};
        notifier_->notify(Notification{QStringLiteral("Sync Client"), *repaired, false, UserWindow::Logs});
    }
    // Until the next sync the tray only waits: what this one used goes back to the system.
    process_heap::return_free_memory();
}

// Reads every stored file: on a thread of its own, never the UI thread's.
void TrayView::verify_local_copy()
{
    log_->info(QStringLiteral("Local copy: 'Verify Local Copy' clicked."));
    if (!verification_->start())
        log_->info(QStringLiteral("Local copy: a check is already running."));
}

void TrayView::on_local_copy_checked(const LocalCopyReport &report, const QString &error)
{
    Notification notification{QStringLiteral("Sync Client"), QString(), false, UserWindow::None};
    message_action_ = {};
    if (!error.isEmpty()) {
        log_->warning(QStringLiteral("Local copy: the check could not be made: %s"), error);
        notification.message = QStringLiteral("The local copy could not be checked: %1").arg(error);
        notification.warning = true;
        notification.opens = UserWindow::Logs;
    } else {
        notification.message = local_copy_texts::notification(report);
        notification.warning = !report.whole();
        log_->info(QStringLiteral("Local copy: %s"), local_copy_texts::summary(report));
        if (report.repairable() > 0)
            message_action_ = [this] { repair_local_copy(); };
    }
    message_opens_ = notification.opens;
    if (notifier_)
        notifier_->notify(notification);
}

// Runs as the sync it is: the controller's one background sync, under the sync lock.
void TrayView::repair_local_copy()
{
    if (controller_->is_sync_running() || controller_->is_quit_requested()) {
        log_->info(QStringLiteral("Local copy: repair not started; a sync is running. Verify again once it ends."));
        return;
    }
    log_->info(QStringLiteral("Local copy: repair chosen; fetching the missing and changed versions again."));
    presenter_->set_repair_local_copy(true);
    trigger_sync(true);
}

void TrayView::set_not_stored_count(int count)
{
    not_stored_count_ = count;
    update_tray_state();
}

void TrayView::show_window(UserWindow window)
{
    switch (window) {
    case UserWindow::NotStored:
        if (not_stored_window_) {
            not_stored_window_->show();
            not_stored_window_->raise();
            not_stored_window_->activateWindow();
        }
        break;
    case UserWindow::Settings:
        settings_window_.show();
        settings_window_.raise();
        settings_window_.activateWindow();
        break;
    case UserWindow::Logs:
        logs_window_.show();
        logs_window_.raise();
        logs_window_.activateWindow();
        break;
    case UserWindow::History:
        controller_->show_history();
        break;
    case UserWindow::None:
        break;
    }
}

void TrayView::on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger && !platform_opens_menu_on_click())
        menu_->popup(QCursor::pos());
}

} // namespace nolvar

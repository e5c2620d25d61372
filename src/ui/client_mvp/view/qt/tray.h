#pragma once

#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/presenter/sync_outcome.h"
#include "ui/client_mvp/view/qt/menu_factory.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QTimer;
class QWidget;

namespace nolvar {

class DesktopNotifier;
class HistoryPresenter;
class HistoryWindowContract;
class HistoryWindowController;
class LocalCopyVerification;
struct LocalCopyReport;
class Logger;
class QtSettingsStore;
class SyncProgress;

// The application's only permanent surface: the tray icon and its menu, built from a menu schema.
// The first, disabled menu line and the icon's tooltip say whether a sync runs or a quit waits for
// one. Owns the History window controller, hands "Sync Now" and the sync timer to it, and ends
// the application when the controller says the quit may go ahead. Tells the user through a
// desktop notification when syncs start to fail (once, until one succeeds again) and, when the
// setting asks for it, how many new versions a sync stored; the tooltip tells how the last sync
// ended; while a sync runs, both tell its progress. While paused, timed syncs are skipped and
// "Sync Now" still runs; a sync running when the user pauses winds down without counting as a
// failure. UI thread only.
class TrayView : public QObject {
    Q_OBJECT

public:
    // The windows are kept for the application's lifetime by the caller. `recipe` defaults to
    // tray_schema(); a schema with an action id that has no handler throws std::invalid_argument.
    TrayView(QWidget &settings_window, HistoryWindowContract &history_window, QWidget &logs_window,
             QWidget &about_dialog, std::shared_ptr<HistoryPresenter> history_presenter,
             QtSettingsStore *settings_store = nullptr, const QVariantMap &initial_filter_options = {},
             const std::optional<MenuSchema> &recipe = std::nullopt, QObject *parent = nullptr);
    ~TrayView() override;

    TrayView(const TrayView &) = delete;
    TrayView &operator=(const TrayView &) = delete;

    // The sync request of the timer (show_history false) and of the menu (true). A sync never opens
    // the History window: the flag tells the user's own request, which tries every version set
    // aside after it failed at once, from a timed sync, which leaves them to their backoff.
    void trigger_sync(bool show_history = false);
    // The sync timer's tick: a timed sync, unless syncing is paused.
    void timed_sync();
    // Whether timed syncs are paused (the menu's "Pause syncing"); kept in the settings store.
    bool is_paused() const { return paused_; }
    void set_paused(bool paused);
    // Starts the first background refresh of the History filter options.
    void prefetch_history_filter_options();
    // The Quit entry: quits now when idle, or queues the quit behind the running sync. Also the
    // route of an end requested by the operating system (see TerminationRequestWatcher).
    void quit();

    // Where the outcome of each ended sync comes from; without one, a sync that did not throw counts
    // as a success without new versions.
    using OutcomeSource = std::function<std::optional<SyncOutcome>()>;
    void set_sync_outcome_source(OutcomeSource source) { outcome_source_ = std::move(source); }
    // Where a running sync's progress is read; while one runs, the status line and the tooltip
    // show it ("Syncing: 12 of 40 versions, 35 MB/s"), read again every SyncProgress::kRefreshInterval.
    void set_sync_progress(std::shared_ptr<const SyncProgress> progress);
    // Replaces where notifications go (the tray icon's messages by default).
    void set_notifier(std::unique_ptr<DesktopNotifier> notifier);
    // Hands a local folder address to the desktop (QDesktopServices::openUrl by default);
    // replaceable so that tests record the call instead of launching a file manager.
    using FolderOpener = std::function<void(const QUrl &folder_address)>;
    void set_folder_opener(FolderOpener opener);
    // The window of the versions set aside after they failed, and how many there are: the menu's
    // "Not Stored (N)…" shows while N > 0. Each ended sync that says how many remain sets N too.
    void set_not_stored_window(QWidget *window) { not_stored_window_ = window; }
    void set_not_stored_count(int count);

    HistoryWindowController &controller() const { return *controller_; }
    QSystemTrayIcon *tray_icon() const { return tray_icon_; }
    QMenu *menu() const { return menu_.get(); }
    // The status line (first menu entry) and the schema's actions by id; null when absent.
    QAction *status_action() const { return status_action_; }
    QAction *action(const QString &action_id) const { return actions_.value(action_id); }

private:
    using Handler = std::function<void()>;

    void build_menu();
    Handler handler_for(const QString &action_id);
    void show_history();
    void sync_now();
    void show_about();
    void open_storage_folder();
    void quit_app();
    void update_tray_state();
    std::optional<QString> progress_line() const;
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void on_sync_finished(bool success);
    void verify_local_copy();
    void on_local_copy_checked(const LocalCopyReport &report, const QString &error);
    void repair_local_copy();
    void show_window(UserWindow window);

    QWidget &settings_window_;
    QWidget &logs_window_;
    QWidget &about_dialog_;
    std::shared_ptr<Logger> log_;
    QSystemTrayIcon *tray_icon_; // child of this tray view
    std::unique_ptr<QMenu> menu_;
    QtMenuFactory menu_factory_;
    MenuSchema recipe_;
    QHash<QString, QPointer<QAction>> actions_;
    QPointer<QAction> status_action_;
    QtSettingsStore *settings_store_;
    std::unique_ptr<DesktopNotifier> notifier_;
    SyncNotificationPolicy notification_policy_;
    OutcomeSource outcome_source_;
    std::shared_ptr<const SyncProgress> progress_;
    QTimer *progress_timer_; // child of this tray view; runs while a sync does
    FolderOpener open_folder_;
    bool paused_ = false;
    // Whether the pause entry shows the resume icon (the schema gives it the pause icon).
    bool pause_icon_shows_resume_ = false;
    // "Last sync 10:32: ..." once a sync has ended; empty before.
    QString last_sync_line_;
    // "2 versions could not be stored; next try 14:30" while the last sync that said so left some.
    QString not_stored_line_;
    QPointer<QWidget> not_stored_window_;
    int not_stored_count_ = 0;
    // The window the last notification named, for a click on it.
    UserWindow message_opens_ = UserWindow::None;
    // What a click on the last notification does instead, when it offered more (a repair).
    std::function<void()> message_action_;
    std::shared_ptr<HistoryPresenter> presenter_;
    LocalCopyVerification *verification_; // child of this tray view
    // Declared last, so destroyed first: it waits for a running sync while the menu still exists.
    std::unique_ptr<HistoryWindowController> controller_;
};

} // namespace nolvar

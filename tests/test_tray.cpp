#include "support/tray_test_doubles.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <stdexcept>

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kSeparator = QStringLiteral("---");

// A bare window standing in for the Settings, Logs and About windows: the tray only shows them.
class TitledWindow : public QWidget {
public:
    explicit TitledWindow(const QString &title) { setWindowTitle(title); }
};

// The tray over stand-in windows, a recording History window and a scripted presenter.
struct TrayFixture {
    std::shared_ptr<ScriptedHistoryPresenter> presenter = std::make_shared<ScriptedHistoryPresenter>();
    TitledWindow settings_window{QStringLiteral("Settings")};
    RecordingHistoryWindow history_window;
    TitledWindow logs_window{QStringLiteral("Logs")};
    TitledWindow about_dialog{QStringLiteral("About Sync Client")};
    std::unique_ptr<TrayView> tray;

    explicit TrayFixture(const std::optional<MenuSchema> &recipe = std::nullopt)
    {
        tray = std::make_unique<TrayView>(settings_window, history_window, logs_window, about_dialog, presenter,
                                          nullptr, QVariantMap(), recipe);
    }

    ~TrayFixture()
    {
        presenter->sync_gate.open();
        presenter->filters_gate.open();
    }

    // Captions top to bottom, separators as "---".
    QStringList menu_lines() const
    {
        QStringList lines;
        for (const QAction *action : tray->menu()->actions())
            lines << (action->isSeparator() ? kSeparator : action->text());
        return lines;
    }

    void start_held_sync()
    {
        presenter->sync_gate.close();
        tray->action(QStringLiteral("sync_now"))->trigger();
        QVERIFY(presenter->sync_gate.wait_for_arrivals(1));
    }

    bool any_window_visible() const
    {
        return settings_window.isVisible() || logs_window.isVisible() || about_dialog.isVisible() ||
               history_window.visible;
    }
};

// Runs the application's event loop until something quits it; 99 when nothing did in time.
int run_event_loop(int timeout_ms = 5000)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(timeout_ms);
    return QCoreApplication::exec();
}

} // namespace

class TestTray : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AppLogFile> log_;

private slots:
    void initTestCase() { log_ = std::make_unique<AppLogFile>(); }
    void init() { log_->mark(); }

    void menu_reads_top_to_bottom()
    {
        TrayFixture fixture;
        QCOMPARE(fixture.menu_lines(),
                 QStringList({QStringLiteral("Status: Idle"), kSeparator, QStringLiteral("Settings"),
                              QStringLiteral("History"), QStringLiteral("Logs"), QStringLiteral("Sync Now"),
                              QStringLiteral("About"), QStringLiteral("Quit")}));
        QVERIFY(!fixture.tray->status_action()->isEnabled());
        QCOMPARE(fixture.tray->menu()->actions().constFirst(), fixture.tray->status_action());
        for (const MenuActionSchema &entry : tray_schema().actions)
            QCOMPARE(fixture.tray->action(entry.id)->objectName(), entry.id);
        QCOMPARE(fixture.tray->tray_icon()->toolTip(), QStringLiteral("Sync Client"));
        QCOMPARE(fixture.tray->tray_icon()->contextMenu(), fixture.tray->menu());
        QVERIFY(fixture.tray->tray_icon()->isVisible());
    }

    void tray_state_follows_the_controller_data()
    {
        QTest::addColumn<int>("quit_presses");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("quit_caption");

        QTest::newRow("idle") << 0 << false << QStringLiteral("Status: Idle") << QStringLiteral("Sync Client")
                              << QStringLiteral("Quit");
        QTest::newRow("sync running") << 0 << true << QStringLiteral("Status: Sync in progress...")
                                      << QStringLiteral("Sync Client: sync in progress")
                                      << QStringLiteral("Quit (after sync)");
        QTest::newRow("quit queued") << 1 << true << QStringLiteral("Status: Quit queued (waiting for sync)")
                                     << QStringLiteral("Sync Client: quit queued (waiting for sync)")
                                     << QStringLiteral("Quit (after sync)");
        QTest::newRow("quit chosen again changes nothing")
            << 2 << true << QStringLiteral("Status: Quit queued (waiting for sync)")
            << QStringLiteral("Sync Client: quit queued (waiting for sync)") << QStringLiteral("Quit (after sync)");
    }

    void tray_state_follows_the_controller()
    {
        QFETCH(int, quit_presses);
        QFETCH(bool, syncing);
        QFETCH(QString, status);
        QFETCH(QString, tooltip);
        QFETCH(QString, quit_caption);

        TrayFixture fixture;
        if (syncing)
            fixture.start_held_sync();
        for (int i = 0; i < quit_presses; ++i)
            fixture.tray->action(QStringLiteral("quit"))->trigger();

        QCOMPARE(fixture.tray->status_action()->text(), status);
        QCOMPARE(fixture.tray->tray_icon()->toolTip(), tooltip);
        QCOMPARE(fixture.tray->action(QStringLiteral("quit"))->text(), quit_caption);
        QCOMPARE(fixture.tray->action(QStringLiteral("sync_now"))->isEnabled(), !syncing);
        QVERIFY(fixture.tray->tray_icon()->isVisible());

        if (syncing && quit_presses == 0) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    fixture.presenter->sync_gate.open();
                    return fixture.tray->status_action()->text() == QStringLiteral("Status: Idle");
                },
                5000));
            QVERIFY(fixture.tray->action(QStringLiteral("sync_now"))->isEnabled());
            QCOMPARE(fixture.tray->action(QStringLiteral("quit"))->text(), QStringLiteral("Quit"));
        }
    }

    void sync_now_logs_its_way_and_opens_no_window()
    {
        TrayFixture fixture;
        fixture.start_held_sync();

        const QStringList expected{
            QStringLiteral("SyncFlow [Tray -> Menu]: 'Sync Now' clicked."),
            QStringLiteral("SyncFlow [Tray -> Controller]: trigger_sync called (show_history=True)."),
            QStringLiteral("SyncFlow [Controller -> Trigger]: accepted; starting background sync thread.")};
        const QStringList sync_flow = log_->messages().filter(QStringLiteral("SyncFlow ["));
        QCOMPARE(sync_flow, expected);
        QVERIFY(!fixture.any_window_visible());
        QCOMPARE(fixture.history_window.calls, QStringList{QStringLiteral("set_filters_applied_callback")});
    }

    void timer_tick_logs_show_history_false()
    {
        TrayFixture fixture;
        fixture.presenter->sync_gate.close();
        fixture.tray->trigger_sync();
        QVERIFY(fixture.presenter->sync_gate.wait_for_arrivals(1));
        fixture.tray->trigger_sync();

        QCOMPARE(
            log_->count(QStringLiteral("SyncFlow [Tray -> Controller]: trigger_sync called (show_history=False).")), 2);
        QCOMPARE(
            log_->count(QStringLiteral("SyncFlow [Controller -> Trigger]: ignored because sync is already running.")),
            1);
        QCOMPARE(fixture.presenter->sync_calls.load(), 1);
    }

    void entries_open_their_windows_data()
    {
        QTest::addColumn<QString>("action_id");
        QTest::addColumn<QString>("opened");
        QTest::newRow("settings") << QStringLiteral("settings") << QStringLiteral("Settings");
        QTest::newRow("logs") << QStringLiteral("logs") << QStringLiteral("Logs");
        QTest::newRow("about") << QStringLiteral("about") << QStringLiteral("About Sync Client");
        QTest::newRow("history, through the controller") << QStringLiteral("history") << QStringLiteral("History");
    }

    void entries_open_their_windows()
    {
        QFETCH(QString, action_id);
        QFETCH(QString, opened);
        TrayFixture fixture;

        fixture.tray->action(action_id)->trigger();

        QCOMPARE(fixture.settings_window.isVisible(), opened == QStringLiteral("Settings"));
        QCOMPARE(fixture.logs_window.isVisible(), opened == QStringLiteral("Logs"));
        QCOMPARE(fixture.about_dialog.isVisible(), opened == QStringLiteral("About Sync Client"));
        QCOMPARE(fixture.history_window.visible, opened == QStringLiteral("History"));
        if (opened == QStringLiteral("History"))
            QVERIFY(fixture.history_window.call_names().contains(QStringLiteral("set_history")));
        QCOMPARE(fixture.presenter->sync_calls.load(), 0);
    }

    // Closing a window only hides it; the same window comes back on the next choice.
    void closed_window_comes_back()
    {
        TrayFixture fixture;
        fixture.tray->action(QStringLiteral("settings"))->trigger();
        QVERIFY(fixture.settings_window.close());
        QVERIFY(!fixture.settings_window.isVisible());
        fixture.tray->action(QStringLiteral("settings"))->trigger();
        QVERIFY(fixture.settings_window.isVisible());
        QVERIFY(fixture.tray->tray_icon()->isVisible());
    }

    void unknown_action_id_is_a_construction_error()
    {
        MenuSchema recipe = tray_schema();
        recipe.actions.append({QStringLiteral("open_web"), QStringLiteral("Open Web"), QStringLiteral("info")});
        try {
            TrayFixture fixture(recipe);
            QFAIL("a schema with an unknown action id was accepted");
        } catch (const std::invalid_argument &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("open_web")));
        }
    }

    void click_on_icon_opens_the_menu_double_click_does_not()
    {
        TrayFixture fixture;
        emit fixture.tray->tray_icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!fixture.tray->menu()->isVisible());
        emit fixture.tray->tray_icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(fixture.tray->menu()->isVisible());
        fixture.tray->menu()->hide();
    }

    void quit_while_idle_ends_at_once()
    {
        TrayFixture fixture;
        QTimer::singleShot(0, fixture.tray.get(), [&] { fixture.tray->action(QStringLiteral("quit"))->trigger(); });

        QCOMPARE(run_event_loop(), 0);
        QVERIFY(!fixture.tray->tray_icon()->isVisible());
    }

    void quit_during_sync_waits_for_the_sync()
    {
        TrayFixture fixture;
        fixture.history_window.visible = true;
        fixture.start_held_sync();
        fixture.tray->action(QStringLiteral("quit"))->trigger();
        QVERIFY(fixture.tray->tray_icon()->isVisible());
        fixture.history_window.calls.clear();

        QTimer::singleShot(100, fixture.tray.get(), [&] { fixture.presenter->sync_gate.open(); });
        QCOMPARE(run_event_loop(), 0);

        QVERIFY(!fixture.tray->tray_icon()->isVisible());
        // Ended without further state updates or a History refresh.
        QCOMPARE(fixture.tray->status_action()->text(), QStringLiteral("Status: Quit queued (waiting for sync)"));
        QCOMPARE(fixture.history_window.calls, QStringList());
        QCOMPARE(log_->count(QStringLiteral("HistoryWindowController._run_sync: finished success=True")), 1);
    }
};

QTEST_MAIN(TestTray)
#include "test_tray.moc"

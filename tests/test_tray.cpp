#include "project_manager.h"
#include "support/tray_test_doubles.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/not_stored_texts.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/presenter/sync_failure_cause.h"
#include "ui/client_mvp/view/qt/desktop_notifier.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/theme.h"
#include "ui/client_mvp/view/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QQueue>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <stdexcept>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// menu_lines writes every separator as this text, so a whole menu compares as one string list.
const QString kSeparator = QStringLiteral("---");

// A bare window standing in for the Settings, Logs and About windows: the tray only shows them.
class TitledWindow : public QWidget {
public:
    // The title only makes the window recognisable; the tests check nothing but its visibility.
    explicit TitledWindow(const QString &title) { setWindowTitle(title); }
};

// The tray over stand-in windows, a recording History window and a scripted presenter.
struct TrayFixture {
    // Shared with the tray through its constructor; the fixture keeps a handle to script the
    // presenter (its gates, sync_fails, verify_answer) and to read its call counters.
    std::shared_ptr<ScriptedHistoryPresenter> presenter = std::make_shared<ScriptedHistoryPresenter>();
    TitledWindow settings_window{QStringLiteral("Settings")};
    RecordingHistoryWindow history_window;
    TitledWindow logs_window{QStringLiteral("Logs")};
    TitledWindow about_dialog{QStringLiteral("About Sync Client")};
    // Declared last, so it is destroyed first among the members, before the windows and presenter
    // handed to it.
    std::unique_ptr<TrayView> tray;

    // Without a recipe the tray uses its own menu schema; without a settings store it runs with
    // nothing stored, and settings such as new-version summaries stay off.
    explicit TrayFixture(const std::optional<MenuSchema> &recipe = std::nullopt,
                         QtSettingsStore *settings_store = nullptr)
    {
        // A TrayView that rejects the recipe throws out of this constructor; the members built so
        // far are then destroyed and the destructor body never runs.
        tray = std::make_unique<TrayView>(settings_window, history_window, logs_window, about_dialog, presenter,
                                          settings_store, QVariantMap(), recipe);
    }

    ~TrayFixture()
    {
        // Opening both gates lets any sync or check that a test left held reach its end before the
        // members, the tray first, are destroyed.
        presenter->sync_gate.open();
        presenter->filters_gate.open();
    }

    // Captions top to bottom as the user sees them, separators as "---".
    QStringList menu_lines() const
    {
        // Only visible actions count, so an entry the tray hides, such as Not Stored with nothing
        // waiting, is absent from the list.
        QStringList lines;
        for (const QAction *action : tray->menu()->actions())
            if (action->isVisible())
                lines << (action->isSeparator() ? kSeparator : action->text());
        return lines;
    }

    void start_held_sync()
    {
        // The gate is closed before the trigger, so the sync thread stops inside the presenter and
        // the controller stays in the running state.
        presenter->sync_gate.close();
        tray->action(QStringLiteral("sync_now"))->trigger();
        // Returns once one call has reached the gate; from then on the running captions can be
        // read without a race.
        QVERIFY(presenter->sync_gate.wait_for_arrivals(1));
    }

    bool any_window_visible() const
    {
        return settings_window.isVisible() || logs_window.isVisible() || about_dialog.isVisible() ||
               history_window.visible;
    }
};

SyncOutcome outcome(SyncOutcome::Kind kind, int stored = 0)
{
    // Only a failure gets a cause; "it broke" reappears as "It broke." in notifications and as-is
    // in the last-sync line.
    return {kind, stored, kind == SyncOutcome::Kind::Failed ? QStringLiteral("it broke") : QString()};
}

// An outcome of a sync that set `count` versions aside, the first for `cause`, and left `remaining`.
SyncOutcome set_aside(SyncOutcome::Kind kind, int stored, int count, const QString &cause, int remaining = 0)
{
    // knows_not_stored marks a sync that said how many versions remain; outcomes without it leave
    // the waiting count and tooltip line as they were.
    SyncOutcome result = outcome(kind, stored);
    result.set_aside_versions = count;
    result.set_aside_cause = cause;
    result.knows_not_stored = true;
    result.not_stored_versions = remaining;
    return result;
}

// The reason as the log keeps it; describe_failure_reason turns it into "the cloud refused the
// download (HTTP 404)".
const QString kRefused404 = QStringLiteral("download_stream returned no content (HTTP 404)");

// Runs the application's event loop until something quits it; 99 when nothing did in time.
int run_event_loop(int timeout_ms = 5000)
{
    // The watchdog makes exec return 99 if nothing quits the loop, so a quit that never comes
    // fails the comparison with 0 rather than hanging the run.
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
    // Made once for the whole run; init marks it before each test, and the tests read messages()
    // and count() as that test's lines only.
    std::unique_ptr<AppLogFile> log_;

private slots:
    void initTestCase() { log_ = std::make_unique<AppLogFile>(); }
    void init() { log_->mark(); }

    // Checks the default menu, the status entry's place and action, one action per schema id, and
    // the tray icon's idle tooltip and menu.
    void menu_reads_top_to_bottom()
    {
        TrayFixture fixture;
        QCOMPARE(fixture.menu_lines(),
                 QStringList({QStringLiteral("Status: Idle"), kSeparator, QStringLiteral("Settings"),
                              QStringLiteral("History"), QStringLiteral("Open Storage Folder"), QStringLiteral("Logs"),
                              QStringLiteral("Sync Now"), QStringLiteral("Pause syncing"),
                              QStringLiteral("Verify Local Copy"), QStringLiteral("About"), QStringLiteral("Quit")}));
        // Enabled, so that it is drawn readable; choosing it opens the Logs.
        QVERIFY(fixture.tray->status_action()->isEnabled());
        // The status entry comes first, above the first separator.
        QCOMPARE(fixture.tray->menu()->actions().constFirst(), fixture.tray->status_action());
        fixture.tray->status_action()->trigger();
        QVERIFY(fixture.logs_window.isVisible());
        // Every id in the schema resolves to an action whose objectName is that id.
        for (const MenuActionSchema &entry : tray_schema().actions)
            QCOMPARE(fixture.tray->action(entry.id)->objectName(), entry.id);
        QCOMPARE(fixture.tray->tray_icon()->toolTip(), QStringLiteral("Sync Client"));
        QCOMPARE(fixture.tray->tray_icon()->contextMenu(), fixture.tray->menu());
        QVERIFY(fixture.tray->tray_icon()->isVisible());
    }

    // quit_presses of 2 shows that choosing Quit again while a quit is queued changes nothing.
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
        // A held sync keeps the controller running while the captions are read.
        if (syncing)
            fixture.start_held_sync();
        for (int i = 0; i < quit_presses; ++i)
            fixture.tray->action(QStringLiteral("quit"))->trigger();

        QCOMPARE(fixture.tray->status_action()->text(), status);
        QCOMPARE(fixture.tray->tray_icon()->toolTip(), tooltip);
        QCOMPARE(fixture.tray->action(QStringLiteral("quit"))->text(), quit_caption);
        // Sync Now is disabled exactly while a sync runs.
        QCOMPARE(fixture.tray->action(QStringLiteral("sync_now"))->isEnabled(), !syncing);
        QVERIFY(fixture.tray->tray_icon()->isVisible());

        // Only the plain running row lets the sync end; with a quit queued, the end of the sync
        // would quit the application.
        if (syncing && quit_presses == 0) {
            // The gate is opened on every poll, and the status is matched by its start because a
            // finished sync adds its last-sync line after "Status: Idle".
            QVERIFY(QTest::qWaitFor(
                [&] {
                    fixture.presenter->sync_gate.open();
                    return fixture.tray->status_action()->text().startsWith(QStringLiteral("Status: Idle"));
                },
                5000));
            QVERIFY(fixture.tray->action(QStringLiteral("sync_now"))->isEnabled());
            QCOMPARE(fixture.tray->action(QStringLiteral("quit"))->text(), QStringLiteral("Quit"));
        }
    }

    // A menu Sync Now logs three SyncFlow lines in this order, with show_history=True, and shows
    // no window.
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
        // set_filters_applied_callback is the only call the History window recorded, so the sync
        // neither opened nor refreshed it.
        QCOMPARE(fixture.history_window.calls, QStringList{QStringLiteral("set_filters_applied_callback")});
    }

    // Calling trigger_sync() directly stands for a timer tick: show_history=False, and a second
    // tick during a held sync is logged as ignored and never reaches the presenter.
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

    // Each row names an action id and the one window it must open; History goes through the
    // controller rather than a plain show.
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

        // Each window's visibility is compared, so an entry that opened a second window fails as
        // well.
        fixture.tray->action(action_id)->trigger();

        QCOMPARE(fixture.settings_window.isVisible(), opened == QStringLiteral("Settings"));
        QCOMPARE(fixture.logs_window.isVisible(), opened == QStringLiteral("Logs"));
        QCOMPARE(fixture.about_dialog.isVisible(), opened == QStringLiteral("About Sync Client"));
        QCOMPARE(fixture.history_window.visible, opened == QStringLiteral("History"));
        // The History window is filled when it opens, seen as a set_history call.
        if (opened == QStringLiteral("History"))
            QVERIFY(fixture.history_window.call_names().contains(QStringLiteral("set_history")));
        // Opening a window never starts a sync.
        QCOMPARE(fixture.presenter->sync_calls.load(), 0);
    }

    // Closing a window only hides it; the same window comes back on the next choice.
    void closed_window_comes_back()
    {
        TrayFixture fixture;
        fixture.tray->action(QStringLiteral("settings"))->trigger();
        // close() returns true when the window accepted closing; the tray must show the same
        // object again afterwards.
        QVERIFY(fixture.settings_window.close());
        QVERIFY(!fixture.settings_window.isVisible());
        fixture.tray->action(QStringLiteral("settings"))->trigger();
        QVERIFY(fixture.settings_window.isVisible());
        // Closing the window does not quit the application or hide the icon.
        QVERIFY(fixture.tray->tray_icon()->isVisible());
    }

    void unknown_action_id_is_a_construction_error()
    {
        // The tray's own schema plus one entry whose id the tray has no action for.
        MenuSchema recipe = tray_schema();
        recipe.actions.append({QStringLiteral("open_web"), QStringLiteral("Open Web"), QStringLiteral("info")});
        try {
            TrayFixture fixture(recipe);
            // Reached only if the constructor accepted the schema.
            QFAIL("a schema with an unknown action id was accepted");
        } catch (const std::invalid_argument &error) {
            // The error names the offending id.
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("open_web")));
        }
    }

    void click_on_icon_opens_the_menu_double_click_does_not()
    {
        TrayFixture fixture;
        // Emitting activated stands in for the desktop's clicks: a double click opens nothing, a
        // single click (Trigger) pops the menu up.
        emit fixture.tray->tray_icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!fixture.tray->menu()->isVisible());
        emit fixture.tray->tray_icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(fixture.tray->menu()->isVisible());
        // Hidden again so that the menu does not stay open into the next test.
        fixture.tray->menu()->hide();
    }

    void quit_while_idle_ends_at_once()
    {
        TrayFixture fixture;
        // A zero-delay single shot runs the quit only once exec has started the loop; exiting with
        // 0 shows the idle quit ended the loop itself, without waiting.
        QTimer::singleShot(0, fixture.tray.get(), [&] { fixture.tray->action(QStringLiteral("quit"))->trigger(); });

        QCOMPARE(run_event_loop(), 0);
        // The icon is hidden as part of quitting.
        QVERIFY(!fixture.tray->tray_icon()->isVisible());
    }

    // Through the real sync path: a failing sync is told once, a repeated failure is not, and a
    // failure after a good sync is told again. Every notification points to the Logs window.
    void failure_notifications_come_once_until_a_success()
    {
        TrayFixture fixture;
        QList<Notification> shown;
        fixture.tray->set_notifier(std::make_unique<RecordingNotifier>(shown));
        // Sets whether the scripted sync fails, then waits until the presenter was called once
        // more and the controller no longer runs, so each sync has fully ended before the count is
        // read.
        const auto sync_once = [&](bool fails) {
            fixture.presenter->sync_fails = fails;
            const int calls = fixture.presenter->sync_calls;
            fixture.tray->trigger_sync();
            return QTest::qWaitFor(
                [&] { return fixture.presenter->sync_calls > calls && !fixture.tray->controller().is_sync_running(); });
        };

        // Counts after each sync: failure 1, repeated failure still 1, success still 1, new
        // failure 2.
        QVERIFY(sync_once(true));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.constFirst().title, QStringLiteral("Sync failed"));
        QVERIFY(shown.constFirst().warning);
        QVERIFY(shown.constFirst().message.contains(QStringLiteral("Logs window")));
        QVERIFY(sync_once(true));
        QCOMPARE(shown.size(), 1);
        QVERIFY(sync_once(false));
        QCOMPARE(shown.size(), 1); // no summary: the setting is off without a store
        QVERIFY(sync_once(true));
        QCOMPARE(shown.size(), 2);
    }

    void notifications_follow_the_outcomes_data()
    {
        using Kind = SyncOutcome::Kind;
        // Each row feeds these outcomes one per sync, with summaries on or off, and lists the
        // notification messages expected in order.
        QTest::addColumn<QList<SyncOutcome>>("outcomes");
        QTest::addColumn<bool>("summaries");
        QTest::addColumn<QStringList>("messages");
        // A failure's cause "it broke" is told with a capital and a full stop.
        const QString failed = QStringLiteral("It broke.");

        // Skipped and NotConfigured neither tell anything nor end the failure, so the second
        // failure stays silent.
        QTest::newRow("a skipped or unconfigured sync keeps the failure told")
            << QList<SyncOutcome>{outcome(Kind::Failed), outcome(Kind::Skipped), outcome(Kind::NotConfigured),
                                  outcome(Kind::Failed)}
            << false << QStringList{failed};
        QTest::newRow("summaries off: new versions are not told")
            << QList<SyncOutcome>{outcome(Kind::Succeeded, 3)} << false << QStringList{};
        // 3 is told, 0 is not, and 1 uses the singular.
        QTest::newRow("summaries on: new versions told, nothing new is not")
            << QList<SyncOutcome>{outcome(Kind::Succeeded, 3), outcome(Kind::Succeeded, 0), outcome(Kind::Succeeded, 1)}
            << true << QStringList{QStringLiteral("3 new versions stored"), QStringLiteral("1 new version stored")};
        // A failure that stored 2 versions tells the failure, with no summary of the versions.
        QTest::newRow("a failure that stored some versions is told as a failure only")
            << QList<SyncOutcome>{outcome(Kind::Failed, 2)} << true << QStringList{failed};
        // The user asked for the pause: no summary, and no news of a failure either.
        QTest::newRow("a paused sync is not told, and keeps the failure told")
            << QList<SyncOutcome>{outcome(Kind::Paused, 3), outcome(Kind::Failed), outcome(Kind::Paused, 1),
                                  outcome(Kind::Failed)}
            << true << QStringList{failed};
        const QString two_set_aside =
            QStringLiteral("2 versions could not be stored: the cloud refused the download (HTTP 404). They are tried "
                           "again later.");
        // The first sync sets 2 aside; the next two set none aside while 2 still wait, and stay
        // silent.
        QTest::newRow("versions set aside are told once, not while they wait")
            << QList<SyncOutcome>{set_aside(Kind::Succeeded, 0, 2, kRefused404, 2),
                                  set_aside(Kind::Succeeded, 0, 0, QString(), 2),
                                  set_aside(Kind::Succeeded, 1, 0, QString(), 2)}
            << false << QStringList{two_set_aside};
        // With summaries on, the stored count and the versions set aside go into one message.
        QTest::newRow("versions set aside after new ones stored, summaries on: told together")
            << QList<SyncOutcome>{set_aside(Kind::Succeeded, 3, 1,
                                            QStringLiteral("download_stream returned no content (HTTP 403)"), 1)}
            << true
            << QStringList{QStringLiteral("3 new versions stored. 1 version could not be stored: the cloud refused the "
                                          "download (HTTP 403), which often means the sign-in failed. They are tried "
                                          "again later.")};
        // The first failure tells itself and the 2 set aside; the plain repeat tells nothing; the
        // third, still a repeat, tells only the 2 it newly set aside.
        QTest::newRow("a failure that set versions aside says both; a repeated one only the new ones")
            << QList<SyncOutcome>{set_aside(Kind::Failed, 0, 2, kRefused404, 2), outcome(Kind::Failed),
                                  set_aside(Kind::Failed, 0, 2, kRefused404, 4)}
            << false << QStringList{failed + u' ' + two_set_aside, two_set_aside};
        // Versions set aside are told even by a paused sync, which otherwise tells nothing.
        QTest::newRow("a paused sync tells the versions it set aside")
            << QList<SyncOutcome>{set_aside(Kind::Paused, 1, 2, kRefused404, 2)} << true << QStringList{two_set_aside};
        // Nothing set aside and nothing waiting: no message, even with summaries on.
        QTest::newRow("a sync that set none aside and left none is not told")
            << QList<SyncOutcome>{set_aside(Kind::Succeeded, 0, 0, QString(), 0)} << true << QStringList{};
    }

    // The outcome source and the summary setting as the application wires them.
    void notifications_follow_the_outcomes()
    {
        QFETCH(QList<SyncOutcome>, outcomes);
        QFETCH(bool, summaries);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        const QString settings_file = dir.filePath(QStringLiteral("settings.ini"));
        // The temporary QSettings writes the file when destroyed at the end of the statement,
        // before the store opens it.
        QSettings(settings_file, QSettings::IniFormat).setValue(settings_keys::kNotifyNewVersions.name, summaries);
        QtSettingsStore store(settings_file, QSettings::IniFormat, QStringLiteral("NOLVAR-test/tray"));
        TrayFixture fixture(std::nullopt, &store);
        QList<Notification> shown;
        fixture.tray->set_notifier(std::make_unique<RecordingNotifier>(shown));
        // Each sync dequeues the next outcome, so there must be exactly one per trigger.
        QQueue<SyncOutcome> pending(outcomes);
        fixture.tray->set_sync_outcome_source([&]() -> std::optional<SyncOutcome> { return pending.dequeue(); });

        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            fixture.tray->trigger_sync();
            // The first wait shows this sync took its outcome, the second that it has ended, so
            // the next trigger is not ignored as already running.
            QVERIFY(QTest::qWaitFor([&] { return pending.size() == outcomes.size() - i - 1; }));
            QVERIFY(QTest::qWaitFor([&] { return !fixture.tray->controller().is_sync_running(); }));
        }
        QStringList told;
        for (const Notification &notification : shown)
            told << notification.message;
        QCOMPARE(told, messages);
    }

    void outcome_of_a_report_data()
    {
        // Each row builds a SyncReport and expects the kind, the stored count and a part of the
        // cause that SyncOutcome::of derives.
        QTest::addColumn<bool>("ran");
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("failed_versions");
        QTest::addColumn<int>("failed_listings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("cause_mentions");
        QTest::addColumn<QString>("held_back_reason");
        // A report that did not run counts as not configured.
        QTest::newRow("nothing ran") << false << 0 << 0 << 0 << int(SyncOutcome::Kind::NotConfigured) << QString()
                                     << QString();
        QTest::newRow("all stored") << true << 4 << 0 << 0 << int(SyncOutcome::Kind::Succeeded) << QString()
                                    << QString();
        QTest::newRow("a refused listing without its text points to the Logs")
            << true << 0 << 0 << 1 << int(SyncOutcome::Kind::Failed) << QStringLiteral("refused to list") << QString();
        QTest::newRow("failed versions are counted")
            << true << 2 << 3 << 0 << int(SyncOutcome::Kind::Failed) << QStringLiteral("3 version(s)") << QString();
        // The held-back reason reaches the cause with its first letter lowered.
        QTest::newRow("downloads held back by a nearly full disk say so")
            << true << 1 << 2 << 0 << int(SyncOutcome::Kind::Failed)
            << QStringLiteral("the storage folder's disk is nearly full (180 MB free, keeping 1.1 GB free)")
            << QStringLiteral("The storage folder's disk is nearly full (180 MB free, keeping 1.1 GB free)");
    }

    void outcome_of_a_report()
    {
        QFETCH(bool, ran);
        QFETCH(int, saved);
        QFETCH(int, failed_versions);
        QFETCH(int, failed_listings);
        QFETCH(int, kind);
        QFETCH(QString, cause_mentions);
        QFETCH(QString, held_back_reason);
        SyncReport report;
        report.ran = ran;
        report.saved_versions = saved;
        report.failed_versions = failed_versions;
        report.failed_listings = failed_listings;
        report.held_back_reason = held_back_reason;
        // stored_versions is the report's saved count in every row, also for failures.
        const SyncOutcome outcome = SyncOutcome::of(report);
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(outcome.stored_versions, saved);
        // contains on an empty string is true, so rows with no expected mention only check kind
        // and count.
        QVERIFY2(outcome.cause.contains(cause_mentions), qPrintable(outcome.cause));
    }

    void open_storage_folder_hands_the_folder_to_the_desktop_data()
    {
        // "<dir>/gone" names a folder that does not exist.
        QTest::addColumn<QString>("stored"); // "<dir>" stands for an existing folder
        QTest::addColumn<bool>("opened");
        QTest::newRow("existing folder: opened") << QStringLiteral("<dir>") << true;
        QTest::newRow("existing folder with blanks around: opened") << QStringLiteral("  <dir> ") << true;
        QTest::newRow("folder gone: Settings instead") << QStringLiteral("<dir>/gone") << false;
        QTest::newRow("nothing set: Settings instead") << QString() << false;
    }

    void open_storage_folder_hands_the_folder_to_the_desktop()
    {
        QFETCH(QString, stored);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        const QString settings_file = dir.filePath(QStringLiteral("settings.ini"));
        // The placeholder is replaced inside the string, so the blanks around it stay and test the
        // trimming.
        const QString folder = QString(stored).replace(QStringLiteral("<dir>"), dir.path());
        QSettings(settings_file, QSettings::IniFormat).setValue(settings_keys::kLocalPath.name, folder);
        QtSettingsStore store(settings_file, QSettings::IniFormat, QStringLiteral("NOLVAR-test/tray"));
        TrayFixture fixture(std::nullopt, &store);
        QList<QUrl> asked;
        // The opener records the URLs it is handed instead of passing them to the desktop.
        fixture.tray->set_folder_opener([&asked](const QUrl &address) { asked.append(address); });

        fixture.tray->action(QStringLiteral("storage_folder"))->trigger();

        // The URL is built from the trimmed path.
        if (opened)
            QCOMPARE(asked, QList<QUrl>{QUrl::fromLocalFile(folder.trimmed())});
        else
            QVERIFY(asked.isEmpty());
        // Settings opens exactly when no folder could be opened.
        QCOMPARE(fixture.settings_window.isVisible(), !opened);
    }

    void failure_cause_of_what_the_sync_reported_data()
    {
        // classify_sync_failure gets the listing errors, the counts of failed listings and
        // versions and a thrown text, and returns a sentence and the window where the user can
        // act.
        QTest::addColumn<QStringList>("listing_errors");
        QTest::addColumn<int>("failed_listings");
        QTest::addColumn<int>("failed_versions");
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<int>("act_in");
        const QString sign_in = QStringLiteral("the cloud refused the sign-in; check the password in Settings");
        const QString unreachable =
            QStringLiteral("the cloud could not be reached; check the address in Settings and the network");
        const QString listing =
            QStringLiteral("the cloud refused to list the projects or versions; the Logs window has the details");
        const int settings = int(UserWindow::Settings);
        const int logs = int(UserWindow::Logs);

        // Sign-in problems, refusals as unauthorized, unreachable addresses, proxies and
        // incomplete details all point to Settings.
        QTest::newRow("sign-in answered with an error list")
            << QStringList{QStringLiteral(R"([{"message":"Invalid username or password"}])")} << 1 << 0 << QString()
            << sign_in << settings;
        QTest::newRow("sign-in answered with a refusing status")
            << QStringList{QStringLiteral("Authentication failed with status 401")} << 1 << 0 << QString() << sign_in
            << settings;
        QTest::newRow("a listing refused as unauthorized")
            << QStringList{QStringLiteral("Project fetch failed with status 403")} << 1 << 0 << QString() << sign_in
            << settings;
        // A sign-in failure wins over the 2 failed downloads reported with it.
        QTest::newRow("sign-in outranks the downloads that failed after it")
            << QStringList{QStringLiteral("Authentication response missing token")} << 1 << 2 << QString() << sign_in
            << settings;
        QTest::newRow("nothing listening at the address")
            << QStringList{QStringLiteral("Authentication request failed: Couldn't connect to server")} << 1 << 0
            << QString() << unreachable << settings;
        QTest::newRow("the proxy could not be reached")
            << QStringList{QStringLiteral("Authentication request failed: The proxy http://127.0.0.1:3128 could not be "
                                          "reached: Couldn't connect to server")}
            << 1 << 0 << QString()
            << QStringLiteral("the proxy http://127.0.0.1:3128 could not be reached; check the proxy in Settings")
            << settings;
        QTest::newRow("a thrown time-out")
            << QStringList{} << 0 << 0 << QStringLiteral("Connection timed out after 10001 milliseconds") << unreachable
            << settings;
        QTest::newRow("sign-in details missing")
            << QStringList{QStringLiteral("Not signed in: missing credentials or api_url")} << 1 << 0 << QString()
            << QStringLiteral("the sign-in details are incomplete; fill them in in Settings") << settings;
        QTest::newRow("an address without a scheme")
            << QStringList{} << 0 << 0 << QStringLiteral("Refusing an address without http:// or https://: cloud.test")
            << QStringLiteral("the cloud address is not usable; check it in Settings") << settings;
        // A server fault in a listing is not the user's setting to change, so it points to the
        // Logs.
        QTest::newRow("a listing refused by a server fault")
            << QStringList{QStringLiteral("Project version fetch failed with status 500")} << 1 << 0 << QString()
            << listing << logs;
        // A failed listing with no text still gets the listing sentence.
        QTest::newRow("a refused listing whose text is unknown")
            << QStringList{} << 1 << 0 << QString() << listing << logs;
        QTest::newRow("failed downloads only")
            << QStringList{} << 0 << 3 << QString()
            << QStringLiteral("3 version(s) could not be downloaded and the next sync tries them again; the Logs "
                              "window has the details")
            << logs;
        // The thrown text is named in parentheses, without its trailing blank.
        QTest::newRow("another thrown error names it")
            << QStringList{} << 0 << 0 << QStringLiteral("No space left on device ")
            << QStringLiteral("the sync stopped with an error (No space left on device); the Logs window has the "
                              "details")
            << logs;
        // With nothing reported the sentence stays generic and points to the Logs.
        QTest::newRow("nothing known") << QStringList{} << 0 << 0 << QString()
                                       << QStringLiteral(
                                              "the sync stopped with an error; the Logs window has the details")
                                       << logs;
    }

    void failure_cause_of_what_the_sync_reported()
    {
        QFETCH(QStringList, listing_errors);
        QFETCH(int, failed_listings);
        QFETCH(int, failed_versions);
        QFETCH(QString, thrown);
        QFETCH(QString, sentence);
        QFETCH(int, act_in);
        const SyncFailureCause cause =
            classify_sync_failure({listing_errors, failed_listings, failed_versions, thrown});
        QCOMPARE(cause.sentence, sentence);
        QCOMPARE(int(cause.act_in), act_in);
    }

    // The reasons the log keeps, as the user reads them; only a refusal with 401 or 403 hints at
    // the sign-in. Saying a said text again changes nothing, so a cause noted already as the user
    // reads it comes through as it is.
    void failure_reasons_are_said_as_causes_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("unauthorized");
        const QString sign_in_hint = QStringLiteral(", which often means the sign-in failed");
        QTest::newRow("download refused, 404")
            << kRefused404 << QStringLiteral("the cloud refused the download (HTTP 404)") << false;
        QTest::newRow("download refused, 401")
            << QStringLiteral("download_stream returned no content (HTTP 401)")
            << QStringLiteral("the cloud refused the download (HTTP 401)") + sign_in_hint << true;
        QTest::newRow("download refused, 403")
            << QStringLiteral("download_stream returned no content (HTTP 403)")
            << QStringLiteral("the cloud refused the download (HTTP 403)") + sign_in_hint << true;
        QTest::newRow("download refused, 500") << QStringLiteral("download_stream returned no content (HTTP 500)")
                                               << QStringLiteral("the cloud refused the download (HTTP 500)") << false;
        QTest::newRow("download refused, status unknown") << QStringLiteral("download_stream returned no content")
                                                          << QStringLiteral("the cloud refused the download") << false;
        QTest::newRow("project listing refused, 500")
            << QStringLiteral("Project fetch failed with status 500")
            << QStringLiteral("the cloud refused to list the projects (HTTP 500)") << false;
        QTest::newRow("version listing refused, 401")
            << QStringLiteral("Project version fetch failed with status 401")
            << QStringLiteral("the cloud refused to list the versions (HTTP 401)") + sign_in_hint << true;
        QTest::newRow("versions-after listing refused, 403")
            << QStringLiteral("Project versions-after fetch failed with status 403")
            << QStringLiteral("the cloud refused to list the versions (HTTP 403)") + sign_in_hint << true;
        QTest::newRow("sign-in refused, 401")
            << QStringLiteral("Authentication failed with status 401")
            << QStringLiteral("the cloud refused the sign-in (HTTP 401); check the user name and password") << true;
        QTest::newRow("sign-in failing, 500") << QStringLiteral("Authentication failed with status 500")
                                              << QStringLiteral("the cloud could not sign in (HTTP 500)") << false;
        QTest::newRow("sign-in refused with an error list")
            << QStringLiteral(R"([{"message":"Invalid username or password"}])")
            << QStringLiteral("the cloud refused the sign-in; check the user name and password") << false;
        QTest::newRow("no data for a while") << QStringLiteral("No data received for 20 s")
                                             << QStringLiteral("the cloud sent no data for 20 s") << false;
        QTest::newRow("time-out of the transport")
            << QStringLiteral("Timeout was reached: Connection timed out after 10001 milliseconds")
            << QStringLiteral("the cloud did not answer in time") << false;
        QTest::newRow("too slow") << QStringLiteral("Transfer abandoned: fewer than 1024 bytes per second over 60 s")
                                  << QStringLiteral("the download was too slow and was given up") << false;
        QTest::newRow("nothing listening")
            << QStringLiteral("Authentication request failed: Couldn't connect to server: Failed to connect to "
                              "127.0.0.1 port 9")
            << QStringLiteral("the cloud could not be reached") << false;
        QTest::newRow("a proxy that turns the client away")
            << QStringLiteral("Project fetch failed: The proxy http://10.0.0.8:8080 refused the connection (HTTP 403)")
            << QStringLiteral("the proxy http://10.0.0.8:8080 refused the connection (HTTP 403)") << false;
        QTest::newRow("an environment's proxy that wants a sign-in")
            << QStringLiteral("The proxy http://p:1 (from https_proxy) asks for a user name and password it was not "
                              "given or did not accept (HTTP 407)")
            << QStringLiteral("the proxy http://p:1 (from https_proxy) asks for a user name and password it was not "
                              "given or did not accept (HTTP 407)")
            << false;
        QTest::newRow("an error page instead of data")
            << QStringLiteral("The service answered with status 502 and a body that is not JSON: illegal value")
            << QStringLiteral("the cloud answered with something other than its data (HTTP 502)") << false;
        QTest::newRow("sign-in details missing") << QStringLiteral("Not signed in: missing credentials or api_url")
                                                 << QStringLiteral("the sign-in details are incomplete") << false;
        QTest::newRow("an unknown text, trimmed") << QStringLiteral(" Could not write /s/a.zip: disk full ")
                                                  << QStringLiteral("Could not write /s/a.zip: disk full") << false;
        QTest::newRow("nothing") << QString() << QString() << false;
    }

    void failure_reasons_are_said_as_causes()
    {
        QFETCH(QString, reason);
        QFETCH(QString, said);
        QFETCH(bool, unauthorized);
        // describe_failure_reason maps a raw reason to the user's sentence.
        QCOMPARE(describe_failure_reason(reason), said);
        // Saying the sentence again gives it back unchanged.
        QCOMPARE(describe_failure_reason(said), said);
        // Only the rows with 401 or 403 count as refused as unauthorized.
        QCOMPARE(refused_as_unauthorized(reason), unauthorized);
    }

    // The texts about versions set aside, at 09:00 local time on 5 March 2024.
    void not_stored_texts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("next_attempt_utc");
        QTest::addColumn<QString>("waiting");
        const QDateTime now(QDate(2024, 3, 5), QTime(9, 0));
        // Turns an offset in seconds from the fixed local morning into a UTC ISO text, the form
        // the next attempt is given in; the expected lines show local HH:mm.
        const auto utc = [&now](qint64 seconds_later) {
            return now.addSecs(seconds_later).toUTC().toString(Qt::ISODate);
        };
        // 5 × 3600 + 30 × 60 = 19800 seconds after 09:00 is 14:30 the same day, so only the time
        // is shown.
        QTest::newRow("two, later today")
            << 2 << utc(5 * 3600 + 30 * 60) << QStringLiteral("2 versions could not be stored; next try 14:30");
        QTest::newRow("one, later today")
            << 1 << utc(5 * 3600 + 30 * 60) << QStringLiteral("1 version could not be stored; next try 14:30");
        // 29 hours 30 minutes later is 14:30 the next day, shown with its date.
        QTest::newRow("tomorrow") << 3 << utc(29 * 3600 + 30 * 60)
                                  << QStringLiteral("3 versions could not be stored; next try 2024-03-06 14:30");
        // A time already past, an empty one and one that does not parse all read "with the next
        // sync".
        QTest::newRow("due already") << 2 << utc(-60)
                                     << QStringLiteral("2 versions could not be stored; next try with the next sync");
        QTest::newRow("time not known") << 2 << QString()
                                        << QStringLiteral(
                                               "2 versions could not be stored; next try with the next sync");
        QTest::newRow("time that is no time")
            << 1 << QStringLiteral("soon")
            << QStringLiteral("1 version could not be stored; next try with the next sync");
        // With nothing waiting there is no line at all.
        QTest::newRow("none") << 0 << utc(3600) << QString();
    }

    void not_stored_texts()
    {
        QFETCH(int, count);
        QFETCH(QString, next_attempt_utc);
        QFETCH(QString, waiting);
        const QDateTime now(QDate(2024, 3, 5), QTime(9, 0));
        // The same now is passed explicitly, so the expected times do not depend on when the test
        // runs.
        QCOMPARE(not_stored_texts::waiting_line(count, next_attempt_utc, now), waiting);
        SyncOutcome told = set_aside(SyncOutcome::Kind::Succeeded, 0, 0, QString(), count);
        told.next_not_stored_attempt_utc = next_attempt_utc;
        // not_stored_line of an outcome gives the same text as waiting_line of its count and time.
        QCOMPARE(not_stored_line(told, now), waiting);
    }

    void last_sync_line_tells_time_and_result_data()
    {
        using Kind = SyncOutcome::Kind;
        QTest::addColumn<SyncOutcome>("outcome");
        QTest::addColumn<QString>("line");
        // The time is QTime(9, 5) as HH:mm, followed by the result.
        QTest::newRow("many new") << outcome(Kind::Succeeded, 12) << QStringLiteral("Last sync 09:05: 12 new versions");
        QTest::newRow("one new") << outcome(Kind::Succeeded, 1) << QStringLiteral("Last sync 09:05: 1 new version");
        QTest::newRow("nothing new") << outcome(Kind::Succeeded, 0)
                                     << QStringLiteral("Last sync 09:05: no new versions");
        // A failure shows its cause, not the 4 versions stored.
        QTest::newRow("failed, with the cause")
            << outcome(Kind::Failed, 4) << QStringLiteral("Last sync 09:05 failed: it broke");
        QTest::newRow("not configured") << outcome(Kind::NotConfigured)
                                        << QStringLiteral("Last sync 09:05: nothing synced; fill in Settings first");
        QTest::newRow("skipped") << outcome(Kind::Skipped)
                                 << QStringLiteral("Last sync 09:05: skipped; another sync was running");
        // A paused sync shows the versions stored so far.
        QTest::newRow("paused") << outcome(Kind::Paused, 4)
                                << QStringLiteral(
                                       "Last sync 09:05 paused: 4 new versions; the rest follows when syncing resumes");
    }

    void last_sync_line_tells_time_and_result()
    {
        QFETCH(SyncOutcome, outcome);
        QFETCH(QString, line);
        QCOMPARE(last_sync_line(outcome, QTime(9, 5)), line);
    }

    // The real tray after a sync: the tooltip tells the time and result, and a click on the
    // notification opens the window it named.
    void tooltip_and_notification_click_follow_the_outcome_data()
    {
        QTest::addColumn<QStringList>("listing_errors");
        QTest::addColumn<int>("failed_versions");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("line_end"); // after "Last sync HH:mm"
        // An empty expected window means no notification should appear at all.
        QTest::addColumn<QString>("opened");   // by a click on the notification; empty: none shown
        QTest::newRow("wrong password: Settings")
            << QStringList{QStringLiteral("Authentication failed with status 401")} << 0 << 0
            << QStringLiteral(" failed: the cloud refused the sign-in; check the password in Settings")
            << QStringLiteral("Settings");
        QTest::newRow("failed downloads: Logs")
            << QStringList{} << 2 << 5
            << QStringLiteral(" failed: 2 version(s) could not be downloaded and the next sync tries them again; "
                              "the Logs window has the details")
            << QStringLiteral("Logs");
        QTest::newRow("new versions: History")
            << QStringList{} << 0 << 12 << QStringLiteral(": 12 new versions") << QStringLiteral("History");
        QTest::newRow("nothing new: no notification")
            << QStringList{} << 0 << 0 << QStringLiteral(": no new versions") << QString();
    }

    void tooltip_and_notification_click_follow_the_outcome()
    {
        QFETCH(QStringList, listing_errors);
        QFETCH(int, failed_versions);
        QFETCH(int, stored);
        QFETCH(QString, line_end);
        QFETCH(QString, opened);
        QTemporaryDir dir;
        const QString settings_file = dir.filePath(QStringLiteral("settings.ini"));
        QSettings(settings_file, QSettings::IniFormat).setValue(settings_keys::kNotifyNewVersions.name, true);
        QtSettingsStore store(settings_file, QSettings::IniFormat, QStringLiteral("NOLVAR-test/tray"));
        TrayFixture fixture(std::nullopt, &store);
        QList<Notification> shown;
        fixture.tray->set_notifier(std::make_unique<RecordingNotifier>(shown));
        SyncReport report;
        report.ran = true;
        report.saved_versions = stored;
        report.failed_versions = failed_versions;
        // The count of failed listings follows the errors given, so the classification sees them
        // agree.
        report.failed_listings = static_cast<int>(listing_errors.size());
        report.listing_errors = listing_errors;
        bool taken = false;
        fixture.tray->set_sync_outcome_source([&]() -> std::optional<SyncOutcome> {
            taken = true;
            // The real SyncOutcome::of, so the tooltip comes from the same path the application
            // uses.
            return SyncOutcome::of(report);
        });

        // before and after bracket the sync, so the minute in the tooltip matches one of them even
        // when a minute boundary falls in between.
        const QTime before = QTime::currentTime();
        fixture.tray->trigger_sync();
        QVERIFY(QTest::qWaitFor([&] { return taken && !fixture.tray->controller().is_sync_running(); }));
        const QTime after = QTime::currentTime();

        // The tooltip must be "Sync Client" and a second line of "Last sync HH:mm" and the result,
        // nothing else.
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral(R"(^Sync Client\nLast sync (\d\d:\d\d)(.*)$)"))
                .match(fixture.tray->tray_icon()->toolTip());
        QVERIFY2(line.hasMatch(), qPrintable(fixture.tray->tray_icon()->toolTip()));
        QVERIFY(QStringList({before.toString(QStringLiteral("HH:mm")), after.toString(QStringLiteral("HH:mm"))})
                    .contains(line.captured(1)));
        QCOMPARE(line.captured(2), line_end);
        // The menu's status line tells the same as the tooltip's last line.
        QCOMPARE(fixture.tray->status_action()->text(),
                 QStringLiteral("Status: Idle \u2013 Last sync ") + line.captured(1) + line_end);

        // A new-versions summary needs the setting on, written above; "no new versions" shows
        // nothing.
        QCOMPARE(shown.size(), opened.isEmpty() ? 0 : 1);
        // Clicking the message opens the window the notification named; with no notification,
        // nothing opens.
        emit fixture.tray->tray_icon()->messageClicked();
        QCOMPARE(fixture.settings_window.isVisible(), opened == QStringLiteral("Settings"));
        QCOMPARE(fixture.logs_window.isVisible(), opened == QStringLiteral("Logs"));
        QCOMPARE(fixture.history_window.visible, opened == QStringLiteral("History"));
    }

    // "Verify Local Copy" checks on a thread of its own and ends with a notification; when versions
    // are missing or changed, a click on it runs the repair as the tray's sync.
    void verify_local_copy_notifies_and_offers_the_repair_data()
    {
        // Each int is cast to a CopyFinding::State for one version.
        QTest::addColumn<QList<int>>("states"); // per version: a CopyFinding::State
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("repairs");
        const int intact = static_cast<int>(CopyFinding::State::Intact);
        const int missing = static_cast<int>(CopyFinding::State::Missing);
        const int changed = static_cast<int>(CopyFinding::State::ChecksumChanged);
        // 3061 intact versions are counted with a thousands separator and need no repair.
        QTest::newRow("intact") << QList<int>(3061, intact) << QStringLiteral("All 3,061 versions are intact") << false;
        // 2 changed and 1 missing are told as a warning that offers the repair.
        QTest::newRow("changed and missing") << QList<int>{changed, intact, changed, missing}
                                             << QStringLiteral("2 versions changed, 1 missing — Repair?") << true;
    }
    void verify_local_copy_notifies_and_offers_the_repair()
    {
        QFETCH(QList<int>, states);
        QFETCH(QString, message);
        QFETCH(bool, repairs);
        TrayFixture fixture;
        QList<Notification> shown;
        fixture.tray->set_notifier(std::make_unique<RecordingNotifier>(shown));
        for (const int state : states) {
            CopyFinding finding;
            finding.state = static_cast<CopyFinding::State>(state);
            fixture.presenter->verify_answer.findings.append(finding);
        }
        fixture.presenter->verify_answer.versions_checked = static_cast<int>(states.size());

        // The UI thread goes on while the check runs.
        fixture.presenter->verify_gate.close();
        fixture.tray->action(QStringLiteral("verify_local_copy"))->trigger();
        QVERIFY(fixture.presenter->verify_gate.wait_for_arrivals(1));
        // The second trigger comes while the first check is still held, and verify_calls below
        // stays 1.
        fixture.tray->action(QStringLiteral("verify_local_copy"))->trigger(); // one check at a time
        // No notification while the check waits at the gate.
        QVERIFY(shown.isEmpty());
        fixture.presenter->verify_gate.open();
        QVERIFY(QTest::qWaitFor([&] { return !shown.isEmpty(); }));
        QCOMPARE(fixture.presenter->verify_calls.load(), 1);
        // The presenter recorded that the check did not run on the UI thread.
        QVERIFY(!fixture.presenter->verified_on_ui_thread);
        QCOMPARE(shown.constLast().message, message);
        // The warning flag is set exactly when the repair is offered.
        QCOMPARE(shown.constLast().warning, repairs);

        emit fixture.tray->tray_icon()->messageClicked();
        if (repairs) {
            // The click starts one sync, and the presenter counted it as a repairing sync.
            QVERIFY(QTest::qWaitFor([&] { return fixture.presenter->sync_calls.load() == 1; }));
            QVERIFY(QTest::qWaitFor([&] { return !fixture.tray->controller().is_sync_running(); }));
            QCOMPARE(fixture.presenter->repairing_syncs.load(), 1);
        } else {
            // A short wait gives a wrongly started sync time to show in the count.
            QTest::qWait(50);
            QCOMPARE(fixture.presenter->sync_calls.load(), 0);
        }
        // Neither the check nor the repair opens a window.
        QVERIFY(!fixture.any_window_visible());
    }

    // The tool tip tells how many versions wait while the last sync that said so left some; a
    // sync that could not say (it threw, or was skipped) leaves the line as it was.
    void tooltip_tells_the_versions_set_aside()
    {
        TrayFixture fixture;
        QList<Notification> shown;
        fixture.tray->set_notifier(std::make_unique<RecordingNotifier>(shown));
        // Sixty seconds ahead keeps the next try in the future while the test runs; it can still
        // fall on the next day near midnight.
        const QDateTime later_today = QDateTime::currentDateTime().addSecs(60);
        SyncOutcome two_waiting = set_aside(SyncOutcome::Kind::Succeeded, 1, 2, kRefused404, 2);
        two_waiting.next_not_stored_attempt_utc = later_today.toUTC().toString(Qt::ISODate);
        // In order: 2 waiting, a skipped sync, a thrown failure that knows nothing of versions,
        // and a sync that says none remain.
        QQueue<SyncOutcome> pending({two_waiting, outcome(SyncOutcome::Kind::Skipped),
                                     SyncOutcome::failed(QStringLiteral("No space left on device")),
                                     set_aside(SyncOutcome::Kind::Succeeded, 0, 0, QString(), 0)});
        fixture.tray->set_sync_outcome_source([&]() -> std::optional<SyncOutcome> { return pending.dequeue(); });
        const auto tooltip_after_a_sync = [&]() -> QString {
            const qsizetype before = pending.size();
            fixture.tray->trigger_sync();
            if (!QTest::qWaitFor(
                    [&] { return pending.size() < before && !fixture.tray->controller().is_sync_running(); }))
                return QStringLiteral("<no sync ended>");
            // The third line of the tooltip, after "Sync Client" and the last-sync line; empty
            // when there is none.
            return fixture.tray->tray_icon()->toolTip().section(u'\n', 2);
        };

        const QString waiting =
            QStringLiteral("2 versions could not be stored; next try ") + later_today.toString(QStringLiteral("HH:mm"));
        const QString first = tooltip_after_a_sync();
        // Just before midnight the next try is said with its date.
        if (later_today.date() == QDate::currentDate())
            QCOMPARE(first, waiting);
        else
            QVERIFY2(first.startsWith(QStringLiteral("2 versions could not be stored; next try ")), qPrintable(first));
        // Skipped and thrown syncs could not say how many wait, so the line stays as the first
        // sync left it.
        QCOMPARE(tooltip_after_a_sync(), first);
        QCOMPARE(tooltip_after_a_sync(), first);
        // A sync that says none remain removes the line.
        QCOMPARE(tooltip_after_a_sync(), QString());
        // The skipped sync tells nothing and the last one has nothing to tell.
        QCOMPARE(shown.size(), 2); // the versions set aside, then the failure
        QCOMPARE(shown.constFirst().title, QStringLiteral("Versions not stored"));
    }

    // "Not Stored (N)…" shows while versions wait, counted by the window's reads and by each sync
    // that says how many remain, and opens the Not Stored window.
    void not_stored_entry_shows_while_versions_wait()
    {
        TrayFixture fixture;
        TitledWindow not_stored_window{QStringLiteral("Not Stored")};
        // The tray shows this window when its entry is chosen.
        fixture.tray->set_not_stored_window(&not_stored_window);
        QVERIFY(!fixture.menu_lines().join(u'|').contains(QStringLiteral("Not Stored")));

        // Read at start-up: versions an earlier run left.
        fixture.tray->set_not_stored_count(3);
        // Index 4, right after History at 3: status, separator, Settings, History.
        QCOMPARE(fixture.menu_lines().at(4), QStringLiteral("Not Stored (3)\u2026"));
        QCOMPARE(fixture.menu_lines().at(3), QStringLiteral("History"));
        // The entry carries an icon exactly when the theme offers one for not_stored.
        QCOMPARE(fixture.tray->action(QStringLiteral("not_stored"))->icon().isNull(),
                 themed_menu_icon(QStringLiteral("not_stored")).isNull());

        fixture.tray->action(QStringLiteral("not_stored"))->trigger();
        QVERIFY(not_stored_window.isVisible());
        not_stored_window.hide();

        // 1 waiting after the first sync, a skipped one that cannot say, then none waiting.
        QQueue<SyncOutcome> pending({set_aside(SyncOutcome::Kind::Succeeded, 0, 1, kRefused404, 1),
                                     outcome(SyncOutcome::Kind::Skipped),
                                     set_aside(SyncOutcome::Kind::Succeeded, 1, 0, QString(), 0)});
        fixture.tray->set_sync_outcome_source([&]() -> std::optional<SyncOutcome> { return pending.dequeue(); });
        const auto entry_after_a_sync = [&]() -> QString {
            const qsizetype before = pending.size();
            fixture.tray->trigger_sync();
            if (!QTest::qWaitFor(
                    [&] { return pending.size() < before && !fixture.tray->controller().is_sync_running(); }))
                return QStringLiteral("<no sync ended>");
            const QStringList lines = fixture.menu_lines().filter(QStringLiteral("Not Stored"));
            return lines.isEmpty() ? QString() : lines.constFirst();
        };
        QCOMPARE(entry_after_a_sync(), QStringLiteral("Not Stored (1)\u2026"));
        // A skipped sync could not say: the count stays.
        QCOMPARE(entry_after_a_sync(), QStringLiteral("Not Stored (1)\u2026"));
        // With none waiting the entry is hidden again.
        QCOMPARE(entry_after_a_sync(), QString());
    }

    // The user's own "Sync Now" tries every version set aside at once; the timer's syncs leave
    // each to its next try.
    void sync_now_retries_versions_set_aside_timed_syncs_do_not_data()
    {
        QTest::addColumn<QStringList>("triggers");
        QTest::addColumn<int>("retrying_syncs");
        // A menu Sync Now asks the presenter to retry the versions set aside.
        QTest::newRow("Sync Now") << QStringList{QStringLiteral("menu")} << 1;
        QTest::newRow("timer tick") << QStringList{QStringLiteral("timer")} << 0;
        // The timer's sync after it adds no retry, so the count stays 1.
        QTest::newRow("the timer after Sync Now") << QStringList{QStringLiteral("menu"), QStringLiteral("timer")} << 1;
    }

    void sync_now_retries_versions_set_aside_timed_syncs_do_not()
    {
        QFETCH(QStringList, triggers);
        QFETCH(int, retrying_syncs);
        TrayFixture fixture;
        int calls = 0;
        for (const QString &trigger : triggers) {
            if (trigger == QStringLiteral("menu"))
                fixture.tray->action(QStringLiteral("sync_now"))->trigger();
            else
                fixture.tray->timed_sync();
            // Each sync must have reached the presenter and ended before the next trigger, or the
            // next would be ignored as already running.
            ++calls;
            QVERIFY(QTest::qWaitFor([&] {
                return fixture.presenter->sync_calls == calls && !fixture.tray->controller().is_sync_running();
            }));
        }
        QCOMPARE(fixture.presenter->retrying_syncs.load(), retrying_syncs);
    }

    // Paused: timer ticks start nothing and say so in the log, "Sync Now" still runs, and the
    // choice outlives the tray and its settings store.
    void pause_skips_timed_syncs_and_outlives_a_restart()
    {
        QTemporaryDir dir;
        const QString settings_file = dir.filePath(QStringLiteral("settings.ini"));
        {
            // The first store and tray live only in this block; pausing writes the choice through
            // the store, and the block's end destroys both.
            QtSettingsStore store(settings_file, QSettings::IniFormat, QStringLiteral("NOLVAR-test/tray"));
            TrayFixture fixture(std::nullopt, &store);
            QCOMPARE(fixture.tray->action(QStringLiteral("pause"))->text(), QStringLiteral("Pause syncing"));
            fixture.tray->action(QStringLiteral("pause"))->trigger();
        }

        // A fresh store and tray over the same file stand in for a restart.
        QtSettingsStore store(settings_file, QSettings::IniFormat, QStringLiteral("NOLVAR-test/tray"));
        TrayFixture fixture(std::nullopt, &store);
        QVERIFY(fixture.tray->is_paused());
        QCOMPARE(fixture.tray->action(QStringLiteral("pause"))->text(), QStringLiteral("Resume syncing"));
        QCOMPARE(fixture.tray->status_action()->text(), QStringLiteral("Status: Paused"));
        QCOMPARE(fixture.tray->tray_icon()->toolTip(), QStringLiteral("Sync Client: paused"));

        fixture.tray->timed_sync();
        QTest::qWait(50);
        QCOMPARE(fixture.presenter->sync_calls.load(), 0);
        QCOMPARE(log_->count(QStringLiteral("Timed sync skipped: syncing is paused")), 1);
        // A skipped timer tick never reaches the controller, so no SyncFlow line is logged.
        QCOMPARE(log_->messages().filter(QStringLiteral("SyncFlow [")), QStringList());

        // The user's Sync Now runs while paused.
        fixture.tray->action(QStringLiteral("sync_now"))->trigger();
        QVERIFY(QTest::qWaitFor(
            [&] { return fixture.presenter->sync_calls == 1 && !fixture.tray->controller().is_sync_running(); }));
        // The last-sync line follows the paused status.
        QVERIFY2(fixture.tray->status_action()->text().startsWith(QStringLiteral("Status: Paused \u2013 Last sync ")),
                 qPrintable(fixture.tray->status_action()->text()));

        fixture.tray->action(QStringLiteral("pause"))->trigger();
        QCOMPARE(fixture.tray->action(QStringLiteral("pause"))->text(), QStringLiteral("Pause syncing"));
        // A store opened anew reads the resumed choice from the file.
        QVERIFY(!QtSettingsStore(settings_file, QSettings::IniFormat, QStringLiteral("NOLVAR-test/tray"))
                     .load_flag(settings_keys::kSyncPaused));
        fixture.tray->timed_sync();
        QVERIFY(QTest::qWaitFor(
            [&] { return fixture.presenter->sync_calls == 2 && !fixture.tray->controller().is_sync_running(); }));
        // The second timer tick ran a sync and logged no new skip.
        QCOMPARE(log_->count(QStringLiteral("Timed sync skipped: syncing is paused")), 1);
    }

    void quit_during_sync_waits_for_the_sync()
    {
        TrayFixture fixture;
        // The History window counts as open, so a refresh after the sync would have been recorded.
        fixture.history_window.visible = true;
        fixture.start_held_sync();
        fixture.tray->action(QStringLiteral("quit"))->trigger();
        QVERIFY(fixture.tray->tray_icon()->isVisible());
        // Calls made before the quit are dropped, so only those after it are checked.
        fixture.history_window.calls.clear();

        // The gate opens only after the loop has started, so the queued quit must wait for the
        // sync and then end the loop itself.
        QTimer::singleShot(100, fixture.tray.get(), [&] { fixture.presenter->sync_gate.open(); });
        QCOMPARE(run_event_loop(), 0);

        QVERIFY(!fixture.tray->tray_icon()->isVisible());
        // Ended without further state updates or a History refresh.
        QCOMPARE(fixture.tray->status_action()->text(), QStringLiteral("Status: Quit queued (waiting for sync)"));
        QCOMPARE(fixture.history_window.calls, QStringList());
        // The sync ran to its end once before the application quit.
        QCOMPARE(log_->count(QStringLiteral("HistoryWindowController._run_sync: finished success=True")), 1);
    }
};

// QTEST_MAIN builds the QApplication that the windows, the menu and the tray icon need.
QTEST_MAIN(TestTray)
#include "test_tray.moc"

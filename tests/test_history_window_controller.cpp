/*
 * Tests a controller that runs a background sync and a background refresh of filter options for a
 * History window, and that saves the sync policy the window applies. A fixture builds the
 * controller over a scripted presenter and a recording window, counting the state-change and
 * quit-ready callbacks. The presenter's gates hold a sync or a refresh inside the presenter, so a
 * test can observe the controller mid-flight and release it when ready. Tests also check the free
 * functions that sanitize filter options and detect changed names. They assert exact log lines, so
 * the controller's log wording is part of what is tested.
 */
#include "sqlite_project_database.h"
#include "support/raw_database.h"
#include "support/tray_test_doubles.h"
#include "ui/client_mvp/presenter/data_sources/database_history_listing.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/filter_options.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// Derived by state() from two controller flags: Idle has neither, Running has only the sync
// running, QuitQueued has both, and Ending has only the quit requested.
enum class SyncState { Idle, Running, QuitQueued, Ending };
// The three inputs sync_state_table applies to a start state: a trigger, a quit request, and the
// release of a held sync.
enum class Event { Trigger, RequestQuit, SyncFinished };

// These lines are compared by exact text and counted, so any change in the controller's wording
// fails the table and the sync tests.
const QString kAccepted =
    QStringLiteral("SyncFlow [Controller -> Trigger]: accepted; starting background sync thread.");
const QString kAlreadyRunning =
    QStringLiteral("SyncFlow [Controller -> Trigger]: ignored because sync is already running.");
const QString kQuitQueued = QStringLiteral("SyncFlow [Controller -> Trigger]: ignored because quit is queued.");
// The end of a sync is logged with success=True or success=False; both end the same way, as the
// failing-sync test shows.
const QString kFinishedTrue = QStringLiteral("HistoryWindowController._run_sync: finished success=True");
const QString kFinishedFalse = QStringLiteral("HistoryWindowController._run_sync: finished success=False");
// Logged when a background refresh brings names equal to the cache, and also after a failed
// refresh.
const QString kUnchanged =
    QStringLiteral("HistoryFlow 8 [Controller -> Refresh Apply]: no UI update; fetched filter options are unchanged.");

// Builds a map from key/value pairs; QMap::insert replaces an existing key, so a repeated key
// keeps its last value.
QVariantMap record(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap map;
    for (const auto &[key, value] : items)
        map.insert(key, value);
    return map;
}

// Builds the seven-key project record that the sanitizer emits in its "projects" list; omitted
// fields become empty strings, so every expected record carries all seven keys.
QVariantMap option(const QString &id, const QString &name, const QString &vendor_id = {},
                   const QString &ide_config_id = {}, const QString &vendor_name = {}, const QString &ide_name = {},
                   const QString &updated_time = {})
{
    return record({{QStringLiteral("id"), id},
                   {QStringLiteral("name"), name},
                   {QStringLiteral("vendor_id"), vendor_id},
                   {QStringLiteral("ide_config_id"), ide_config_id},
                   {QStringLiteral("vendor_name"), vendor_name},
                   {QStringLiteral("ide_name"), ide_name},
                   {QStringLiteral("updated_time"), updated_time}});
}

// The argument order is ides, vendors, IDE ids, vendor ids, projects, which differs from the
// insertion order of the keys; map order does not matter for comparison.
QVariantMap filter_options(const QStringList &ides, const QStringList &vendors, const QStringList &ide_ids,
                           const QStringList &vendor_ids, const QVariantList &projects)
{
    return record({{QStringLiteral("ides"), ides},
                   {QStringLiteral("vendors"), vendors},
                   {QStringLiteral("vendor_ids"), vendor_ids},
                   {QStringLiteral("ide_config_ids"), ide_ids},
                   {QStringLiteral("projects"), projects}});
}

// The sanitizer's result for absent or empty input: five keys, each holding an empty list.
QVariantMap empty_options()
{
    return filter_options({}, {}, {}, {}, {});
}

// Builds ProjectData positionally as id, name, vendor id, IDE configuration id, updated time.
ProjectData project(const QString &id, const QString &name, const QString &vendor_id = {},
                    const QString &ide_config_id = {}, const QString &updated_time = {})
{
    return ProjectData{id, name, vendor_id, ide_config_id, updated_time};
}

// Only the project name and version are set; other fields keep their defaults.
HistoryEntry entry(const QString &project_name, const QString &version)
{
    HistoryEntry row;
    row.project = project_name;
    row.version = version;
    return row;
}

// A controller over the scripted presenter and the recording window, counting its callbacks.
struct ControllerFixture {
    // Shared so a test can keep the presenter alive after the fixture and controller are gone,
    // while a held refresh still runs in it.
    std::shared_ptr<ScriptedHistoryPresenter> presenter = std::make_shared<ScriptedHistoryPresenter>();
    // Passed to the controller by reference; it records the names of the calls made on it, and the
    // tests compare or clear that list.
    RecordingHistoryWindow window;
    // Incremented by the controller's first callback; counts include those caused by enter().
    int state_changes = 0;
    int quit_ready_calls = 0;
    // Declared last, so it is destroyed first, before the window and the counters its callbacks
    // write to.
    std::unique_ptr<HistoryWindowController> controller;

    // A null store means no policy is loaded or saved; initial seeds the controller's
    // filter-options cache. The callbacks capture this, so the fixture must stay where it was
    // built (on the stack or behind a unique_ptr).
    explicit ControllerFixture(QtSettingsStore *store = nullptr, const QVariantMap &initial = {})
    {
        controller = std::make_unique<HistoryWindowController>(
            window, presenter, store, initial, [this] { ++state_changes; }, [this] { ++quit_ready_calls; });
    }

    // The body runs before the members are destroyed, so the gates are open before the controller
    // is torn down.
    ~ControllerFixture()
    {
        // Releases any sync or refresh still held in the presenter, so a background thread can
        // return instead of blocking teardown.
        presenter->sync_gate.open();
        presenter->filters_gate.open();
    }

    // Maps the controller's two flags onto the four table states; a sync still running wins over a
    // pending quit.
    SyncState state() const
    {
        if (controller->is_sync_running())
            return controller->is_quit_requested() ? SyncState::QuitQueued : SyncState::Running;
        if (controller->is_quit_requested())
            return SyncState::Ending;
        return SyncState::Idle;
    }

    // Waits until the end of the held sync has been handled on this thread.
    bool finish_sync()
    {
        // qWaitFor spins the event loop, so the queued end-of-sync handling can run; it returns
        // false if the sync has not ended within five seconds.
        presenter->sync_gate.open();
        return QTest::qWaitFor([this] { return !controller->is_sync_running(); }, 5000);
    }

    // Same as finish_sync, but for a filter-options refresh held at the filters gate.
    bool finish_refresh()
    {
        presenter->filters_gate.open();
        return QTest::qWaitFor([this] { return !controller->is_filter_options_refresh_running(); }, 5000);
    }

    // Brings the controller into `state` with a sync held open at the presenter.
    void enter(SyncState target)
    {
        // Idle needs no setup, and no sync is started.
        if (target == SyncState::Idle)
            return;
        // The closed gate keeps the sync inside the presenter; waiting for one arrival ensures the
        // thread has really entered it, so is_sync_running is true and sync_calls is 1.
        presenter->sync_gate.close();
        controller->trigger_sync();
        QVERIFY(presenter->sync_gate.wait_for_arrivals(1));
        if (target == SyncState::Running)
            return;
        // With a sync running, request_quit queues the quit and returns true.
        QVERIFY(controller->request_quit());
        if (target == SyncState::QuitQueued)
            return;
        // Releasing the sync with a quit queued must fire quit-ready exactly once. A failed check
        // here returns only from this helper, but the test is still marked failed.
        QVERIFY(finish_sync());
        QCOMPARE(quit_ready_calls, 1);
    }
};

} // namespace

// Registering the enums lets them be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(SyncState)
Q_DECLARE_METATYPE(Event)

class TestHistoryWindowController : public QObject {
    Q_OBJECT

private:
    // Created once; init marks it before each test function, and the counts and records checked
    // afterwards cover only lines written after the latest mark.
    std::unique_ptr<AppLogFile> log_;
    // Holds the settings files made by make_store; it is checked valid in initTestCase.
    QTemporaryDir dir_;
    // Numbers each store's file, so no test reads settings written by another.
    int store_counter_ = 0;

    // Each call yields a fresh INI file (settings-1.ini, settings-2.ini, …) inside the temporary
    // directory.
    std::unique_ptr<QtSettingsStore> make_store()
    {
        // The policy lives in QSettings only; the credential store is never asked.
        return std::make_unique<QtSettingsStore>(dir_.filePath(QStringLiteral("settings-%1.ini").arg(++store_counter_)),
                                                 QSettings::IniFormat, QStringLiteral("NOLVAR-test/controller"));
    }

private slots:
    // Runs once before all tests; the log file is shared by every test function.
    void initTestCase()
    {
        log_ = std::make_unique<AppLogFile>();
        QVERIFY(dir_.isValid());
    }

    // Runs before each test function, so log counts start from zero for that test.
    void init() { log_->mark(); }

    // Each row starts from one state of the sync side, applies one event and checks the line
    // logged, the next state, the callbacks and whether a sync thread was started.
    void sync_state_table_data()
    {
        // Each row lists the start state, the event, the expected log line (empty means none is
        // required), the next state, the total callback counts including those from enter(), and
        // the presenter's total sync calls.
        QTest::addColumn<SyncState>("start");
        QTest::addColumn<Event>("event");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<SyncState>("next");
        QTest::addColumn<int>("state_changes");
        QTest::addColumn<int>("quit_ready_calls");
        QTest::addColumn<int>("sync_calls");

        // Example: Running + quit starts with one state change from the trigger in enter();
        // request_quit adds one, giving 2. QuitQueued + quit adds a third. QuitQueued + finished
        // keeps 2, because the end of the sync reports quit-ready instead of a state change.
        QTest::newRow("idle + trigger: accepted, sync starts")
            << SyncState::Idle << Event::Trigger << kAccepted << SyncState::Running << 1 << 0 << 1;
        QTest::newRow("idle + quit: nothing queued, caller quits")
            << SyncState::Idle << Event::RequestQuit << QString() << SyncState::Idle << 0 << 0 << 0;
        QTest::newRow("running + trigger: refused as running")
            << SyncState::Running << Event::Trigger << kAlreadyRunning << SyncState::Running << 1 << 0 << 1;
        QTest::newRow("running + quit: queued")
            << SyncState::Running << Event::RequestQuit << QString() << SyncState::QuitQueued << 2 << 0 << 1;
        QTest::newRow("running + finished: back to idle")
            << SyncState::Running << Event::SyncFinished << kFinishedTrue << SyncState::Idle << 2 << 0 << 1;
        QTest::newRow("quit queued + trigger: refused as running first")
            << SyncState::QuitQueued << Event::Trigger << kAlreadyRunning << SyncState::QuitQueued << 2 << 0 << 1;
        QTest::newRow("quit queued + quit: queued again")
            << SyncState::QuitQueued << Event::RequestQuit << QString() << SyncState::QuitQueued << 3 << 0 << 1;
        QTest::newRow("quit queued + finished: quit ready, no state update")
            << SyncState::QuitQueued << Event::SyncFinished << kFinishedTrue << SyncState::Ending << 2 << 1 << 1;
        // In Ending the sync has already stopped, so the refusal names the queued quit rather than
        // a running sync.
        QTest::newRow("ending + trigger: refused as quit queued")
            << SyncState::Ending << Event::Trigger << kQuitQueued << SyncState::Ending << 2 << 1 << 1;
    }

    void sync_state_table()
    {
        // The fetched counts shadow the fixture's member names, but they are read through fixture
        // and compared at the end.
        QFETCH(SyncState, start);
        QFETCH(Event, event);
        QFETCH(QString, logged);
        QFETCH(SyncState, next);
        QFETCH(int, state_changes);
        QFETCH(int, quit_ready_calls);
        QFETCH(int, sync_calls);

        // A fresh fixture per row, so counters and the presenter start at zero before enter().
        ControllerFixture fixture;
        fixture.enter(start);
        // Marks again after enter(), so lines logged while reaching the start state, such as
        // kAccepted, are not counted against the event.
        log_->mark();

        // Stays false unless the event is a quit request, because only request_quit reports
        // queuing.
        bool queued = false;
        switch (event) {
        case Event::Trigger:
            fixture.controller->trigger_sync();
            // Only from Idle does a trigger start a thread; waiting for its arrival makes the
            // state Running when checked. The other starts refuse without starting one.
            if (start == SyncState::Idle)
                QVERIFY(fixture.presenter->sync_gate.wait_for_arrivals(1));
            break;
        case Event::RequestQuit:
            queued = fixture.controller->request_quit();
            break;
        case Event::SyncFinished:
            QVERIFY(fixture.finish_sync());
            break;
        }

        QCOMPARE(fixture.state(), next);
        // request_quit reports a queued quit only when a sync was running, whether or not a quit
        // was already queued.
        QCOMPARE(queued, event == Event::RequestQuit && start != SyncState::Idle);
        QCOMPARE(fixture.state_changes, state_changes);
        QCOMPARE(fixture.quit_ready_calls, quit_ready_calls);
        // The total includes the sync started by enter(), so a refused trigger leaves it at 1.
        QCOMPARE(fixture.presenter->sync_calls.load(), sync_calls);
        if (!logged.isEmpty())
            QCOMPARE(log_->count(logged), 1);
        // A refusal line that was not expected must be absent, which catches a refusal given for
        // the wrong reason.
        for (const QString &refusal : {kAlreadyRunning, kQuitQueued}) {
            if (refusal != logged)
                QCOMPARE(log_->count(refusal), 0);
        }
    }

    // A quit carried out after the sync refreshes nothing, even with the History window open.
    void queued_quit_refreshes_nothing()
    {
        // The window is visible, which on an ordinary sync end would refill it and start a
        // refresh.
        ControllerFixture fixture;
        fixture.window.visible = true;
        fixture.enter(SyncState::QuitQueued);
        // Clears the calls made while entering the state, so only calls caused by the sync's end
        // remain.
        fixture.window.calls.clear();

        QVERIFY(fixture.finish_sync());
        // The short wait gives any queued refill or refresh time to happen; without it the absence
        // checks below would pass trivially.
        QTest::qWait(50);

        QCOMPARE(fixture.quit_ready_calls, 1);
        QCOMPARE(fixture.window.calls, QStringList());
        // The presenter was never asked for filter options, so no refresh started.
        QCOMPARE(fixture.presenter->filter_calls.load(), 0);
    }

    void failing_sync_is_logged_and_ends_like_a_good_one()
    {
        ControllerFixture fixture;
        // The presenter's sync now fails with the text "scripted sync failure", which is checked
        // below.
        fixture.presenter->sync_fails = true;
        fixture.enter(SyncState::Running);
        QVERIFY(fixture.finish_sync());

        QCOMPARE(fixture.state(), SyncState::Idle);
        // One state change when the sync starts and one when it ends, the same as for a successful
        // sync.
        QCOMPARE(fixture.state_changes, 2);
        const QStringList records = log_->records();
        // Finds the error record, then requires the failure text somewhere from that record
        // onward, for example on a following line.
        const qsizetype failed = records.indexOf(QStringLiteral("ERROR | HistoryWindowController._run_sync: failed"));
        QVERIFY2(failed >= 0, qPrintable(records.join(u'\n')));
        QVERIFY(records.mid(failed).join(u'\n').contains(QStringLiteral("scripted sync failure")));
        QCOMPARE(log_->count(kFinishedFalse), 1);

        // The next trigger is accepted again.
        fixture.presenter->sync_fails = false;
        // The sync gate is already open from finish_sync, so this sync runs to its end; waiting
        // for the success line proves it was accepted.
        fixture.controller->trigger_sync();
        QVERIFY(QTest::qWaitFor([&] { return log_->count(kFinishedTrue) == 1; }, 5000));
    }

    // With the History window open, a finished sync refills it and refreshes the filter options;
    // with it hidden, the sync's end touches nothing.
    void finished_sync_refreshes_only_a_visible_window_data()
    {
        // One row with the History window visible and one with it hidden.
        QTest::addColumn<bool>("visible");
        QTest::newRow("window visible") << true;
        QTest::newRow("window hidden") << false;
    }

    void finished_sync_refreshes_only_a_visible_window()
    {
        QFETCH(bool, visible);
        ControllerFixture fixture;
        // One history entry gives the refill something to show.
        fixture.presenter->set_history({entry(QStringLiteral("alpha"), QStringLiteral("v1"))});
        fixture.window.visible = visible;
        fixture.window.calls.clear();

        fixture.enter(SyncState::Running);
        QVERIFY(fixture.finish_sync());

        if (visible) {
            // The refill order matches show_history without a store: filter options, projects,
            // history, then show.
            QCOMPARE(fixture.window.call_names(),
                     QStringList({QStringLiteral("set_filter_options"), QStringLiteral("set_filter_projects"),
                                  QStringLiteral("set_history"), QStringLiteral("show")}));
            // A visible window also starts a filter-options refresh; this waits for it to arrive
            // and then releases it.
            QVERIFY(fixture.presenter->filters_gate.wait_for_arrivals(1));
            QVERIFY(fixture.finish_refresh());
        } else {
            // With the window hidden, waiting and then finding no calls shows that nothing was
            // deferred either.
            QTest::qWait(50);
            QCOMPARE(fixture.window.calls, QStringList());
            QCOMPARE(fixture.presenter->filter_calls.load(), 0);
        }
    }

    // With the window open and filled, a sync hands it only what it stored: nothing when it
    // stored nothing, the newer entries alone when it added some, and a fresh fill when the
    // history changed otherwise (a version deleted by the policy).
    void finished_sync_hands_the_window_only_what_it_stored_data()
    {
        // added is the number of new entries the sync stores, drop_oldest removes the oldest, and
        // calls lists the expected history fills.
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("drop_oldest");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("stored nothing: the window is left alone") << 0 << false << QStringList{};
        QTest::newRow("stored three: only they are added")
            << 3 << false << QStringList{QStringLiteral("add_newer_history 3")};
        // Adding one and dropping one keeps 2500 entries, but the list no longer extends the old
        // one, so a full fill is expected.
        QTest::newRow("stored one and deleted the oldest: filled again")
            << 1 << true << QStringList{QStringLiteral("set_history 2500")};
    }

    // The fetched calls column shadows nothing in the fixture; the window's own list is read as
    // fixture.window.calls.
    void finished_sync_hands_the_window_only_what_it_stored()
    {
        QFETCH(int, added);
        QFETCH(bool, drop_oldest);
        QFETCH(QStringList, calls);
        ControllerFixture fixture;
        QList<HistoryEntry> history;
        // Builds 2500 entries, newest first (versions 2500 down to 1), spread over project names
        // p-0 to p-39; for example, i = 2500 gives p-20.
        for (int i = 2500; i > 0; --i)
            history.append(entry(QStringLiteral("p-%1").arg(i % 40), QString::number(i)));
        fixture.presenter->set_history(history);
        fixture.window.visible = true;
        // Fills the window once and finishes the refresh that follows, so the later checks start
        // from a filled window.
        fixture.controller->show_history();
        QVERIFY(fixture.finish_refresh());
        fixture.window.calls.clear();

        // Each new entry is prepended, so with three added the front reads n2, n1, n0, ahead of
        // the old entries.
        for (int i = 0; i < added; ++i)
            history.prepend(entry(QStringLiteral("p-new"), QStringLiteral("n%1").arg(i)));
        // Removes version 1, the oldest entry.
        if (drop_oldest)
            history.removeLast();
        // The presenter now answers with the changed history; the sync's end compares it with what
        // the window already shows.
        fixture.presenter->set_history(history);
        fixture.enter(SyncState::Running);
        QVERIFY(fixture.finish_sync());

        // Only history fills are kept; show and filter calls are ignored here.
        QStringList window_fills;
        for (const QString &call : fixture.window.calls)
            if (call.startsWith(QStringLiteral("set_history")) || call.startsWith(QStringLiteral("add_newer_history")))
                window_fills.append(call);
        QCOMPARE(window_fills, calls);
        // Whether added to or refilled, the window's last history equals the presenter's full
        // list.
        QCOMPARE(fixture.window.last_history, history);
        // The visible window's sync end also started a refresh, which is released here.
        QVERIFY(fixture.finish_refresh());
    }

    // With the history database as its listing, the window is told of a sync's end only when
    // the database changed, and then once.
    void finished_sync_refreshes_a_database_window_only_after_a_change_data()
    {
        // added is the number of versions written to the database while the sync is held.
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("stored nothing: the window is left alone") << 0 << QStringList{};
        QTest::newRow("stored three: one refresh") << 3 << QStringList{QStringLiteral("refresh_history_listing")};
    }

    // Uses a real SQLite database as the history listing, so the change is seen in the database
    // rather than in a scripted list.
    void finished_sync_refreshes_a_database_window_only_after_a_change()
    {
        QFETCH(int, added);
        QFETCH(QStringList, calls);
        // Removed with its database file when the test returns.
        QTemporaryDir scratch;
        const QString db_path = scratch.filePath(QStringLiteral("project_sync.db"));
        // Saves project a-1, which all inserted versions belong to.
        SQLiteProjectDatabase(db_path).save_project(
            {QStringLiteral("a-1"), QStringLiteral("Alpha"), {}, {}, QStringLiteral("2024-05-01T10:00:00Z")});
        // Inserts count versions numbered from first with a recursive CTE; for example, (6, 3)
        // inserts v-6, v-7 and v-8. The anchor row is always emitted, so a count of zero would
        // still insert one version, which is why the later call is guarded.
        const auto add_versions = [&db_path](int first, int count) {
            return nolvar::test::RawDatabase(db_path).exec(
                QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)"
                               " INSERT INTO versions (version_id, project_id, version, file_name, file_size,"
                               " download_url, updated_time, location, location_key) SELECT 'v-' || i, 'a-1', i,"
                               " 'f.zip', 1, 'u', printf('2024-01-01T00:%02d:00Z', i), '/s/' || i, '/s/' || i"
                               " FROM n")
                    .arg(first)
                    .arg(first + count - 1)
                    .toUtf8()
                    .constData());
        };
        // Five versions exist before the window opens, so the listing reports 5.
        QVERIFY(add_versions(1, 5));
        ControllerFixture fixture;
        // With a listing set, the window receives set_history_listing instead of a history list.
        fixture.presenter->listing = std::make_shared<DatabaseHistoryListing>(db_path);
        fixture.window.visible = true;
        fixture.controller->show_history();
        QVERIFY(fixture.window.calls.contains(QStringLiteral("set_history_listing 5")));
        QVERIFY(fixture.finish_refresh());
        fixture.window.calls.clear();

        // The versions are written while the sync is held, standing in for what the sync itself
        // stores.
        fixture.enter(SyncState::Running);
        if (added > 0)
            QVERIFY(add_versions(6, added));
        QVERIFY(fixture.finish_sync());

        QStringList window_fills;
        // Every call naming history is kept, so an unexpected fill as well as a listing refresh
        // would show up.
        for (const QString &call : fixture.window.calls)
            if (call.contains(QStringLiteral("history")))
                window_fills.append(call);
        QCOMPARE(window_fills, calls);
        // The number of added entries is logged even when it is zero.
        QCOMPARE(log_->count(QStringLiteral("HistoryFlow 1 [Controller -> Sync Refresh]: the sync added %1 history "
                                            "entries.")
                                 .arg(added)),
                 1);
        QVERIFY(fixture.finish_refresh());
    }

    // Compares a controller with a settings store to one without, to place the saved policy within
    // the fill order.
    void show_history_fills_the_window_in_order_data()
    {
        QTest::addColumn<bool>("with_store");
        QTest::newRow("with settings store: the saved policy comes first") << true;
        QTest::newRow("without settings store: no policy") << false;
    }

    // The store is created in both rows, but the controller receives it only when with_store is
    // set.
    void show_history_fills_the_window_in_order()
    {
        QFETCH(bool, with_store);
        const auto store = make_store();
        // Saved before the controller exists, so it must be loaded from the store when the window
        // opens.
        store->save_history_sync_policy({QStringLiteral("p-1")}, QStringLiteral("last_n"), 4, true);
        const QVariantMap initial =
            filter_options({QStringLiteral("IDE A")}, {QStringLiteral("Vendor A")}, {QStringLiteral("ide-a")},
                           {QStringLiteral("ven-a")}, {option(QStringLiteral("p-1"), QStringLiteral("Project 1"))});
        // initial holds one IDE, one vendor and one project, which produces the "1 1" and "1"
        // counts below.
        ControllerFixture fixture(with_store ? store.get() : nullptr, initial);
        // Holding the refresh keeps the window calls limited to the initial cache and lets the
        // test see the refresh still running.
        fixture.presenter->filters_gate.close();
        fixture.presenter->set_history({entry(QStringLiteral("alpha"), QStringLiteral("v2")),
                                        entry(QStringLiteral("alpha"), QStringLiteral("v1"))});
        fixture.window.calls.clear();

        fixture.controller->show_history();

        // The counts in these call names are the IDE and vendor options and then the projects.
        QStringList expected{QStringLiteral("set_filter_options 1 1"), QStringLiteral("set_filter_projects 1")};
        if (with_store)
            expected << QStringLiteral("apply_sync_policy");
        expected << QStringLiteral("set_history 2") << QStringLiteral("show");
        QCOMPARE(fixture.window.calls, expected);
        QCOMPARE(fixture.window.last_ide_ids, QStringList{QStringLiteral("ide-a")});
        QCOMPARE(fixture.window.last_vendor_ids, QStringList{QStringLiteral("ven-a")});
        // The window must receive exactly what the store returns.
        if (with_store)
            QCOMPARE(fixture.window.last_policy, store->load_history_sync_policy());
        QCOMPARE(log_->count(QStringLiteral("HistoryFlow 1 [Controller -> Open]: cache has 1 IDE options, 1 vendor "
                                            "options, 1 backend projects; history feed has 2 entries.")),
                 1);
        // ... and then refreshes the filter options in the background.
        QVERIFY(fixture.presenter->filters_gate.wait_for_arrivals(1));
        // The refresh is still held; the fixture's destructor opens the gate.
        QVERIFY(fixture.controller->is_filter_options_refresh_running());
    }

    void applied_policy_is_logged_and_saved_data()
    {
        // Each row gives the policy the window hands over, the expected log suffix, and the record
        // the store reads back.
        QTest::addColumn<QVariantMap>("policy");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QVariantMap>("stored");

        using namespace history_policy;
        QTest::newRow("full record")
            << record({{kSelectedProjectIds, QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                       {kVersionPolicy, kPolicyLastN},
                       {kLastNVersions, 5},
                       {kDeleteOlderVersions, true},
                       {kUpdatedAfterTimeUtc, QString()}})
            << QStringLiteral("2 selected project ids, version policy='last_n', last_n_versions=5, "
                              "delete_older_versions=True, updated_after_time_utc=.")
            << record({{kSelectedProjectIds, QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                       {kVersionPolicy, kPolicyLastN},
                       {kLastNVersions, 5},
                       {kDeleteOlderVersions, true},
                       {kUpdatedAfterTimeUtc, QString()}});
        // An empty policy is logged and saved with the defaults: policy 'all', 3 versions, no
        // deletion, an empty time.
        QTest::newRow("missing keys take their defaults")
            << QVariantMap()
            << QStringLiteral("0 selected project ids, version policy='all', last_n_versions=3, "
                              "delete_older_versions=False, updated_after_time_utc=.")
            << record({{kSelectedProjectIds, QStringList()},
                       {kVersionPolicy, kPolicyAll},
                       {kLastNVersions, 3},
                       {kDeleteOlderVersions, false},
                       {kUpdatedAfterTimeUtc, QString()}});
        // The count given as the text "7" is logged and stored as the number 7; the omitted keys
        // take their defaults.
        QTest::newRow("time policy with a text count")
            << record({{kVersionPolicy, kPolicyUpdatedAfterTime},
                       {kLastNVersions, QStringLiteral("7")},
                       {kUpdatedAfterTimeUtc, QStringLiteral("2024-05-01T10:00:00+00:00")}})
            << QStringLiteral("0 selected project ids, version policy='updated_after_time', last_n_versions=7, "
                              "delete_older_versions=False, updated_after_time_utc=2024-05-01T10:00:00+00:00.")
            << record({{kSelectedProjectIds, QStringList()},
                       {kVersionPolicy, kPolicyUpdatedAfterTime},
                       {kLastNVersions, 7},
                       {kDeleteOlderVersions, false},
                       {kUpdatedAfterTimeUtc, QStringLiteral("2024-05-01T10:00:00+00:00")}});
    }

    // Each row uses its own settings file from make_store.
    void applied_policy_is_logged_and_saved()
    {
        QFETCH(QVariantMap, policy);
        QFETCH(QString, logged);
        QFETCH(QVariantMap, stored);
        const auto store = make_store();
        ControllerFixture fixture(store.get());
        // The controller sets the window's callback at construction; the test then calls it
        // directly.
        QVERIFY(fixture.window.callback);

        fixture.window.callback(policy); // as the window does when it applies its filters

        QCOMPARE(
            log_->count(QStringLiteral("HistoryFlow 6 [Controller <- Window Policy]: saved policy with ") + logged), 1);
        // The store's read-back must equal the normalized record, not the raw input.
        QCOMPARE(store->load_history_sync_policy(), stored);
    }

    // Blocks the write so the failure path of the policy save is logged.
    void unwritten_policy_is_logged_as_an_error()
    {
        const auto store = make_store();
        QVERIFY(QDir().mkpath(store->settings_location())); // a folder where the file should be
        ControllerFixture fixture(store.get());

        // Even an empty policy attempts a write, which fails here.
        fixture.window.callback(QVariantMap());

        QVERIFY(log_->contains_text(
            QStringLiteral("HistoryFlow 6 [Controller <- Window Policy]: the policy could not be written to ")));
    }

    // Without a store, applying a policy logs the step and does nothing else.
    void applied_policy_without_store_is_only_logged()
    {
        ControllerFixture fixture;
        fixture.window.callback(QVariantMap());
        QVERIFY(log_->contains_text(QStringLiteral("HistoryFlow 6 [Controller <- Window Policy]")));
    }

    void sanitize_filter_options_data()
    {
        QTest::addColumn<QVariantMap>("input");
        QTest::addColumn<QVariantMap>("expected");

        // An absent record yields the full five-key shape, not an empty map.
        QTest::newRow("absent record: five empty lists") << QVariantMap() << empty_options();
        QTest::newRow("initial options with empty ides and vendors: five empty lists")
            << record({{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}})
            << empty_options();
        // Names are trimmed, blanks dropped, and a repeated name keeps its first place: " Zed ",
        // "", "Alpha", "Zed" becomes Zed, Alpha.
        QTest::newRow("names trimmed, blanks and repeats dropped, order kept")
            << record({{QStringLiteral("ides"), QStringList{QStringLiteral(" Zed "), QStringLiteral(""),
                                                            QStringLiteral("Alpha"), QStringLiteral("Zed")}}})
            << filter_options({QStringLiteral("Zed"), QStringLiteral("Alpha")}, {}, {}, {}, {});
        // With one vendor and three ids, the lists do not pair, so the ids are cleaned on their
        // own and the duplicate v1 stays.
        QTest::newRow("unpaired ids: trimmed, blanks dropped, repeats kept")
            << record({{QStringLiteral("vendors"), QStringList{QStringLiteral("V")}},
                       {QStringLiteral("vendor_ids"),
                        QStringList{QStringLiteral(" v1 "), QStringLiteral(" "), QStringLiteral("v1")}}})
            << filter_options({}, {QStringLiteral("V")}, {}, {QStringLiteral("v1"), QStringLiteral("v1")}, {});
        // When the lists have equal lengths they pair: the second A and the blank name drop a2 and
        // x, leaving A/a1 and B/b1.
        QTest::newRow("paired lists: a dropped name takes its id along")
            << record({{QStringLiteral("ides"), QStringList{QStringLiteral("A"), QStringLiteral("A"),
                                                            QStringLiteral(" "), QStringLiteral("B")}},
                       {QStringLiteral("ide_config_ids"), QStringList{QStringLiteral("a1"), QStringLiteral("a2"),
                                                                      QStringLiteral("x"), QStringLiteral("b1")}}})
            << filter_options({QStringLiteral("A"), QStringLiteral("B")}, {},
                              {QStringLiteral("a1"), QStringLiteral("b1")}, {}, {});
        // B's blank id is dropped, so B moves behind the paired names A and C, and the ids stay a1
        // and c1; project p1 with vendor id c1 gets the vendor name C.
        QTest::newRow("paired lists: a blank id is dropped, its name stays without an id behind the paired ones")
            << record({{QStringLiteral("vendors"),
                        QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
                       {QStringLiteral("vendor_ids"),
                        QStringList{QStringLiteral("a1"), QStringLiteral(" "), QStringLiteral("c1")}},
                       {QStringLiteral("projects"),
                        QVariantList{QVariant::fromValue(
                            project(QStringLiteral("p1"), QStringLiteral("P"), QStringLiteral("c1")))}}})
            << filter_options(
                   {}, {QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("B")}, {},
                   {QStringLiteral("a1"), QStringLiteral("c1")},
                   {option(QStringLiteral("p1"), QStringLiteral("P"), QStringLiteral("c1"), {}, QStringLiteral("C"))});
        // U+1F600 is stored as the surrogate pair D83D DE00, which UTF-16 order puts before U+FF21.
        QTest::newRow("projects sorted by code point, not by UTF-16 unit")
            << record({{QStringLiteral("projects"),
                        QVariantList{QString::fromUcs4(U"\U0001F600 smile"), QString::fromUcs4(U"\uFF21 wide")}}})
            << filter_options({}, {}, {}, {},
                              {option(QString::fromUcs4(U"\uFF21 wide"), QString::fromUcs4(U"\uFF21 wide")),
                               option(QString::fromUcs4(U"\U0001F600 smile"), QString::fromUcs4(U"\U0001F600 smile"))});
        // Sorting is by character code: 'A' (0x41) comes before 'a' (0x61), which comes before
        // 'b'. A plain string becomes a project whose id and name are both that string.
        QTest::newRow("projects sorted by character code: beta, Alpha, alpha")
            << record({{QStringLiteral("projects"),
                        QVariantList{QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("alpha")}}})
            << filter_options({}, {}, {}, {},
                              {option(QStringLiteral("Alpha"), QStringLiteral("Alpha")),
                               option(QStringLiteral("alpha"), QStringLiteral("alpha")),
                               option(QStringLiteral("beta"), QStringLiteral("beta"))});
        // A string that is blank after trimming gives no project.
        QTest::newRow("text of blanks gives no project")
            << record({{QStringLiteral("projects"), QVariantList{QStringLiteral("   ")}}}) << empty_options();
        // A blank name falls back to the id x, and the vendor name is trimmed to "Kept".
        QTest::newRow("record with empty name takes its id as name")
            << record({{QStringLiteral("projects"),
                        QVariantList{record({{QStringLiteral("id"), QStringLiteral("x")},
                                             {QStringLiteral("name"), QStringLiteral(" ")},
                                             {QStringLiteral("vendor_name"), QStringLiteral(" Kept ")}})}}})
            << filter_options({}, {}, {}, {},
                              {option(QStringLiteral("x"), QStringLiteral("x"), {}, {}, QStringLiteral("Kept"))});
        // Projects are unique by id: the first one wins, even though the second has a different
        // name.
        QTest::newRow("a later element with a taken id is dropped although its name differs")
            << record({{QStringLiteral("projects"),
                        QVariantList{QVariant::fromValue(project(QStringLiteral("p1"), QStringLiteral("First"))),
                                     QVariant::fromValue(project(QStringLiteral("p1"), QStringLiteral("Second")))}}})
            << filter_options({}, {}, {}, {}, {option(QStringLiteral("p1"), QStringLiteral("First"))});
        // Id, name and time are trimmed; ven-1 maps to "Vendor One", but ide-9 is not among the
        // IDE ids, so the IDE name stays empty while ide-9 is kept.
        QTest::newRow("cloud project: names looked up by vendor and IDE configuration id")
            << record({{QStringLiteral("ides"), QStringList{QStringLiteral("IDE One")}},
                       {QStringLiteral("ide_config_ids"), QStringList{QStringLiteral("ide-1")}},
                       {QStringLiteral("vendors"), QStringList{QStringLiteral("Vendor One")}},
                       {QStringLiteral("vendor_ids"), QStringList{QStringLiteral("ven-1")}},
                       {QStringLiteral("projects"),
                        QVariantList{QVariant::fromValue(project(QStringLiteral(" p1 "), QStringLiteral(" Proj "),
                                                                 QStringLiteral("ven-1"), QStringLiteral("ide-9"),
                                                                 QStringLiteral(" 2024-01-01T00:00:00Z ")))}}})
            << filter_options({QStringLiteral("IDE One")}, {QStringLiteral("Vendor One")}, {QStringLiteral("ide-1")},
                              {QStringLiteral("ven-1")},
                              {option(QStringLiteral("p1"), QStringLiteral("Proj"), QStringLiteral("ven-1"),
                                      QStringLiteral("ide-9"), QStringLiteral("Vendor One"), QString(),
                                      QStringLiteral("2024-01-01T00:00:00Z"))});
        // A project with no usable name or id is dropped entirely.
        QTest::newRow("cloud project with neither name nor id gives nothing")
            << record({{QStringLiteral("projects"), QVariantList{QVariant::fromValue(project(QString(), QString()))}}})
            << empty_options();
    }

    // The sanitizer is a free function, tested without a controller.
    void sanitize_filter_options()
    {
        QFETCH(QVariantMap, input);
        QFETCH(QVariantMap, expected);
        QCOMPARE(nolvar::sanitize_filter_options(input), expected);
    }

    void filter_names_changed_data()
    {
        QTest::addColumn<QVariantMap>("fresh");
        QTest::addColumn<bool>("changed");

        // One project shared by most rows, so only the field under test differs from the cache.
        const QVariantList projects{option(QStringLiteral("p1"), QStringLiteral("Proj"))};
        QTest::newRow("same record") << filter_options({QStringLiteral("I")}, {QStringLiteral("V")},
                                                       {QStringLiteral("i1")}, {QStringLiteral("v1")}, projects)
                                     << false;
        // Ids are not compared; only names and project records count as a change.
        QTest::newRow("only the ids differ") << filter_options({QStringLiteral("I")}, {QStringLiteral("V")},
                                                               {QStringLiteral("i2")}, {QStringLiteral("v2")}, projects)
                                             << false;
        QTest::newRow("an IDE name differs") << filter_options({QStringLiteral("J")}, {QStringLiteral("V")},
                                                               {QStringLiteral("i1")}, {QStringLiteral("v1")}, projects)
                                             << true;
        QTest::newRow("a vendor is added")
            << filter_options({QStringLiteral("I")}, {QStringLiteral("V"), QStringLiteral("W")}, {QStringLiteral("i1")},
                              {QStringLiteral("v1")}, projects)
            << true;
        // Projects are compared field by field, so a new updated time alone counts as a change.
        QTest::newRow("a project field differs")
            << filter_options({QStringLiteral("I")}, {QStringLiteral("V")}, {QStringLiteral("i1")},
                              {QStringLiteral("v1")},
                              {option(QStringLiteral("p1"), QStringLiteral("Proj"), {}, {}, {}, {},
                                      QStringLiteral("2024-01-01T00:00:00Z"))})
            << true;
        // Losing every name counts as a change.
        QTest::newRow("everything emptied") << empty_options() << true;
    }

    void filter_names_changed()
    {
        QFETCH(QVariantMap, fresh);
        QFETCH(bool, changed);
        // The cached side is fixed; each row varies only the fresh record.
        const QVariantMap cached =
            filter_options({QStringLiteral("I")}, {QStringLiteral("V")}, {QStringLiteral("i1")}, {QStringLiteral("v1")},
                           {option(QStringLiteral("p1"), QStringLiteral("Proj"))});
        QCOMPARE(nolvar::filter_names_changed(fresh, cached), changed);
    }

    // A refresh that brings other ids only keeps the cache and leaves the window alone; one that
    // brings other names replaces the cache and updates the window, even a hidden one.
    void refresh_applies_only_changed_names()
    {
        // The cache starts with names IDE and Vendor and the ids ide-old and ven-old.
        const QVariantMap initial = filter_options({QStringLiteral("IDE")}, {QStringLiteral("Vendor")},
                                                   {QStringLiteral("ide-old")}, {QStringLiteral("ven-old")}, {});
        ControllerFixture fixture(nullptr, initial);
        fixture.window.calls.clear();

        // The second argument is the list of backend projects the refresh returns, empty here.
        fixture.presenter->set_filter_answer(filter_options({QStringLiteral("IDE")}, {QStringLiteral("Vendor")},
                                                            {QStringLiteral("ide-new")}, {QStringLiteral("ven-new")},
                                                            {}),
                                             {});
        fixture.controller->prefetch_filter_options_async();
        QVERIFY(fixture.finish_refresh());
        QCOMPARE(log_->count(kUnchanged), 1);
        // Same names with new ids leave the cache untouched, so the old id survives.
        QCOMPARE(fixture.controller->filter_options_cache().value(QStringLiteral("ide_config_ids")).toStringList(),
                 QStringList{QStringLiteral("ide-old")});
        QCOMPARE(fixture.window.calls, QStringList());

        // A second IDE name makes this answer a change, and it brings one project tied to ven-1
        // and ide-2.
        fixture.presenter->set_filter_answer(
            filter_options({QStringLiteral("IDE"), QStringLiteral("IDE 2")}, {QStringLiteral("Vendor")},
                           {QStringLiteral("ide-1"), QStringLiteral("ide-2")}, {QStringLiteral("ven-1")}, {}),
            {project(QStringLiteral("p1"), QStringLiteral("Proj"), QStringLiteral("ven-1"), QStringLiteral("ide-2"))});
        fixture.controller->prefetch_filter_options_async();
        QVERIFY(fixture.finish_refresh());

        // The fetch log counts the answer as returned, before it is applied.
        QCOMPARE(log_->count(QStringLiteral("HistoryFlow 7 [Controller -> Background Refresh]: fetched 2 IDE options, "
                                            "1 vendor options, 1 vendor ids, 2 IDE ids, 1 backend projects.")),
                 1);
        QCOMPARE(log_->count(QStringLiteral("HistoryFlow 8 [Controller -> Refresh Apply]: UI update required; applying "
                                            "2 IDE options, 1 vendor options, 1 backend projects.")),
                 1);
        // The window is updated without ever having been shown.
        QCOMPARE(fixture.window.calls,
                 QStringList({QStringLiteral("set_filter_options 2 1"), QStringLiteral("set_filter_projects 1")}));
        QCOMPARE(fixture.window.last_ide_ids, QStringList({QStringLiteral("ide-1"), QStringLiteral("ide-2")}));
        // The applied project gains its vendor and IDE names through its ids: ven-1 maps to Vendor
        // and ide-2 to IDE 2.
        QCOMPARE(fixture.window.last_projects,
                 QVariantList{option(QStringLiteral("p1"), QStringLiteral("Proj"), QStringLiteral("ven-1"),
                                     QStringLiteral("ide-2"), QStringLiteral("Vendor"), QStringLiteral("IDE 2"))});
    }

    void no_second_refresh_while_one_runs()
    {
        ControllerFixture fixture;
        // Holds the first refresh, so the later requests arrive while it runs.
        fixture.presenter->filters_gate.close();

        fixture.controller->prefetch_filter_options_async();
        QVERIFY(fixture.presenter->filters_gate.wait_for_arrivals(1));
        // Opening the window twice and prefetching again while a refresh runs must not start
        // another one.
        fixture.controller->show_history();
        fixture.controller->show_history();
        fixture.controller->prefetch_filter_options_async();
        QVERIFY(fixture.finish_refresh());
        // Gives a second refresh, had one been started, time to reach the presenter before
        // counting.
        QTest::qWait(50);

        // Only the first refresh reached the presenter.
        QCOMPARE(fixture.presenter->filter_calls.load(), 1);
    }

    void failing_refresh_answers_with_the_cache()
    {
        // The project is given as a plain string, which the sanitizer turns into a project record.
        const QVariantMap initial =
            filter_options({QStringLiteral("IDE")}, {}, {QStringLiteral("ide-1")}, {}, {QStringLiteral("Proj")});
        ControllerFixture fixture(nullptr, initial);
        // Read after construction, so it is the sanitized form of initial, which a failed refresh
        // must keep.
        const QVariantMap cache_before = fixture.controller->filter_options_cache();
        fixture.window.calls.clear();
        // The presenter's refresh now fails with the text "scripted filter failure".
        fixture.presenter->filters_fail = true;

        fixture.controller->prefetch_filter_options_async();
        QVERIFY(fixture.finish_refresh());

        QVERIFY(log_->records().contains(
            QStringLiteral("ERROR | HistoryFlow 7 [Controller -> Background Refresh]: failed, falling back to cached "
                           "filter options.")));
        QVERIFY(log_->contains_text(QStringLiteral("scripted filter failure")));
        // A failure falls back to the cache and then takes the unchanged path, so no update is
        // applied.
        QCOMPARE(log_->count(kUnchanged), 1);
        QCOMPARE(fixture.controller->filter_options_cache(), cache_before);
        QCOMPARE(fixture.window.calls, QStringList());
    }

    // Quitting does not wait for a refresh stuck on the network beyond its grace: the result is
    // dropped when it finally comes, and nothing freed is touched.
    void quit_leaves_a_stuck_refresh_behind()
    {
        // Held by pointer so it can be destroyed mid-test while the refresh is still held.
        auto fixture = std::make_unique<ControllerFixture>();
        // This copy keeps the presenter, and its gate, alive after the fixture is gone.
        const auto presenter = fixture->presenter;
        presenter->filters_gate.close();
        fixture->controller->prefetch_filter_options_async();
        QVERIFY(presenter->filters_gate.wait_for_arrivals(1));

        QElapsedTimer quitting;
        quitting.start();
        // With the refresh held, stopping gives up after the 200 ms grace and reports false.
        QVERIFY(!fixture->controller->stop_background_work(std::chrono::milliseconds(200)));
        // Destroying the controller must not wait for the held thread either; the timer checks the
        // total stays under two seconds.
        fixture->controller.reset();
        QVERIFY2(quitting.elapsed() < 2000, qPrintable(QString::number(quitting.elapsed())));
        // The gate is still open from the destructor, so the held presenter call returns after the
        // controller is gone.
        fixture.reset(); // the window and the callbacks are gone; the gate opens

        // Counts presenter calls that have returned; one means the stranded refresh finished.
        QVERIFY(QTest::qWaitFor([&] { return presenter->filter_returns.load() == 1; }, 5000));
        // The fetch step still logs after the controller is gone.
        QVERIFY(QTest::qWaitFor(
            [&] { return log_->contains_text(QStringLiteral("HistoryFlow 7 [Controller -> Background Refresh]")); },
            5000));
        // The wait gives a late apply step time to appear; its absence shows the result was
        // dropped.
        QTest::qWait(100);
        QVERIFY(!log_->contains_text(QStringLiteral("HistoryFlow 8")));
    }

    // After the background work is stopped (the application is ending), nothing new starts.
    void nothing_starts_after_stop()
    {
        ControllerFixture fixture;
        // With nothing running, stopping succeeds right away.
        QVERIFY(fixture.controller->stop_background_work());
        fixture.controller->trigger_sync();
        fixture.controller->prefetch_filter_options_async();
        // Leaves time for a thread, had one started, to reach the presenter.
        QTest::qWait(50);
        QCOMPARE(fixture.presenter->sync_calls.load(), 0);
        QCOMPARE(fixture.presenter->filter_calls.load(), 0);
    }
};

// Supplies main and runs each private slot as a test; the Q_OBJECT class is defined in this source
// file, so its generated meta-object code is included right after.
QTEST_MAIN(TestHistoryWindowController)
#include "test_history_window_controller.moc"

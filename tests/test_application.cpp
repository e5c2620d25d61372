#include "helpers/logger.h"
#include "project_manager.h"
#include "sqlite_project_database.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "storage_folder.h"
#include "support/storage_files.h"
#include "support/test_paths.h"
#include "support/tray_test_doubles.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/view/qt/application.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <unistd.h>

using namespace nolvar;
using nolvar::standin::StandInCloud;
using nolvar::test::stored_files;

namespace {

// The timer's interval is the schedule's, spread by up to 10 % either way.
bool within_spread(qint64 timer_ms, qint64 interval_ms)
{
    return timer_ms >= interval_ms * 0.9 - 1 && timer_ms <= interval_ms * 1.1 + 1;
}

QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A run of the real program with a home and a configuration folder of its own, on the offscreen
// platform. It is asked to end with SIGTERM, which it treats as the tray's Quit.
class ProgramRun {
public:
    explicit ProgramRun(const QString &root) : root_(root)
    {
        QDir(root_).mkpath(QStringLiteral("home"));
        QDir(root_).mkpath(QStringLiteral("config/NOLVAR"));
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home());
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(root_).filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.remove(QStringLiteral("NOLVAR_API_URL"));
        environment_.remove(QStringLiteral("DISPLAY"));
        environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }

    ~ProgramRun()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QString home() const { return QDir(root_).filePath(QStringLiteral("home")); }
    // Where the program's QSettings for "NOLVAR"/"NOLVAR Sync" live in this run.
    QString settings_file() const { return QDir(root_).filePath(QStringLiteral("config/NOLVAR/NOLVAR Sync.conf")); }
    QString log() const
    {
        return read_text(QDir(home()).filePath(QStringLiteral(".nolvar_sync/logs/nolvar_sync.log")));
    }
    void set_env(const QString &name, const QString &value) { environment_.insert(name, value); }

    void start()
    {
        process_.setProcessEnvironment(environment_);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(test::binary_dir() + QStringLiteral("/src/nolvar-sync"));
        process_.waitForStarted(10000);
    }

    bool running() const { return process_.state() == QProcess::Running; }

    bool log_shows(const QString &text, int timeout_ms = 15000)
    {
        return QTest::qWaitFor([&] { return log().contains(text) || !running(); }, timeout_ms) && log().contains(text);
    }

    // SIGTERM, then the exit code of a normal exit; -1 when it crashed or did not end in time.
    int terminate()
    {
        process_.terminate();
        if (!process_.waitForFinished(15000) || process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }

private:
    QString root_;
    QProcessEnvironment environment_;
    QProcess process_;
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int store_counter_ = 0;

    ApplicationOptions in_process_options(int minute_ms = ApplicationOptions::kMinuteMs)
    {
        ApplicationOptions options;
        options.home_dir = dir_.filePath(QStringLiteral("home"));
        // Settings in a file of this test; with no user name the credential store is never asked.
        options.settings_store =
            std::make_shared<QtSettingsStore>(dir_.filePath(QStringLiteral("settings-%1.ini").arg(++store_counter_)),
                                              QSettings::IniFormat, QStringLiteral("NOLVAR-test/application"));
        options.minute_ms = minute_ms;
        options.show_startup_problems = false;
        return options;
    }

    // The runtime is refreshed in the background at start-up; the saved interval applies when it ends.
    static bool wait_for_start(const Application &application)
    {
        return QTest::qWaitFor([&] { return !application.runtime_refresh_running(); }, 10000);
    }

    QString app_log() const
    {
        return read_text(dir_.filePath(QStringLiteral("home/.nolvar_sync/logs/nolvar_sync.log")));
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // A first start with nothing saved: identity set, the timer running every 30 minutes on the
    // application object, no sync started, and the start-up lines in their order.
    void first_start_with_nothing_saved()
    {
        const qsizetype log_before = app_log().size();
        Application application(in_process_options());
        QVERIFY(app_log().mid(log_before).contains(QStringLiteral("NOLVAR Sync tray UI initialized")));
        QVERIFY(wait_for_start(application));

        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("NOLVAR"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Sync Client"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Sync Client"));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("nolvar-sync"));
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
        QCOMPARE(application.sync_timer()->parent(), QCoreApplication::instance());
        QVERIFY(application.sync_timer()->isActive());
        QCOMPARE(application.timed_sync_schedule().interval().count(), 30 * 60 * 1000);
        QVERIFY(within_spread(application.sync_timer()->interval(), 30 * 60 * 1000));
        QVERIFY(!application.tray().controller().is_sync_running());
        QVERIFY(application.startup_problem().isEmpty());
        QCOMPARE(application.log_file_path(), dir_.filePath(QStringLiteral("home/.nolvar_sync/logs/nolvar_sync.log")));

        const QString log = app_log().mid(log_before);
        qsizetype at = 0;
        for (const QString &line :
             {QStringLiteral("NOLVAR Sync UI bootstrap starting"), QStringLiteral("Theme decision ["),
              QStringLiteral("Refreshed sync runtime ["), QStringLiteral("Updated sync interval to 30 minute(s)")}) {
            const qsizetype found = log.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable(line));
            at = found;
        }
        QVERIFY(!log.contains(QStringLiteral("trigger_sync called")));
    }

    void sync_interval_from_settings_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("interval_ms");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("warned");

        QTest::newRow("1 minute") << 1 << 60000 << QStringLiteral("1") << false;
        QTest::newRow("5 minutes restart the count") << 5 << 300000 << QStringLiteral("5") << false;
        QTest::newRow("1440 minutes, the largest") << 1440 << 86400000 << QStringLiteral("1440") << false;
        QTest::newRow("0 runs every minute, logged as saved") << 0 << 60000 << QStringLiteral("0") << false;
        QTest::newRow("above 1440 clamped to 1440") << 5000 << 86400000 << QStringLiteral("1440") << true;
        QTest::newRow("far beyond the timer's range") << 100000 << 86400000 << QStringLiteral("1440") << true;
    }

    void sync_interval_from_settings()
    {
        QFETCH(int, saved);
        QFETCH(int, interval_ms);
        QFETCH(QString, logged);
        QFETCH(bool, warned);
        Application application(in_process_options());
        QVERIFY(wait_for_start(application));
        const qsizetype log_before = app_log().size();

        SyncSettings settings;
        settings.sync_interval = saved;
        application.apply_sync_interval(settings);

        QCOMPARE(application.timed_sync_schedule().interval().count(), interval_ms);
        QVERIFY(within_spread(application.sync_timer()->interval(), interval_ms));
        QVERIFY(application.sync_timer()->isActive());
        // The count restarts: the next tick is one full new interval away, spread by up to 10% either
        // way (and a coarse timer may place it up to 5% later).
        const qint64 remaining = application.sync_timer()->remainingTime();
        QVERIFY2(remaining > interval_ms * 0.9 - 5000 && remaining <= interval_ms * 1.1 * 1.06,
                 qPrintable(QString::number(remaining)));
        const QString log = app_log().mid(log_before);
        QVERIFY(log.contains(QStringLiteral("Updated sync interval to %1 minute(s)").arg(logged)));
        QCOMPARE(log.contains(QStringLiteral("above the limit")), warned);

        const int armed = application.sync_timer()->interval();
        application.apply_sync_interval(std::nullopt);
        QCOMPARE(application.sync_timer()->interval(), armed);
    }

    void refresh_sync_runtime_applies_and_returns_settings()
    {
        const ApplicationOptions options = in_process_options();
        SyncSettings saved;
        saved.local_path = dir_.filePath(QStringLiteral("storage"));
        saved.sync_interval = 7;
        options.settings_store->save(saved);
        Application application(options);
        QVERIFY(wait_for_start(application));
        QCOMPARE(application.timed_sync_schedule().interval().count(), 7 * 60 * 1000);
        QVERIFY(within_spread(application.sync_timer()->interval(), 7 * 60 * 1000));

        SyncSettings given = saved;
        given.sync_interval = 9;
        QCOMPARE(application.refresh_sync_runtime(given), given);
        QCOMPARE(application.refresh_sync_runtime().sync_interval, 7);
        QVERIFY(app_log().contains(QStringLiteral("Refreshed sync runtime [")));
    }

    // Closing the last open window leaves the tray icon and the timer running.
    void closing_the_last_window_keeps_the_application()
    {
        Application application(in_process_options());
        application.tray().action(QStringLiteral("settings"))->trigger();
        const QList<QWidget *> visible = [] {
            QList<QWidget *> shown;
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->isVisible())
                    shown << window;
            return shown;
        }();
        QCOMPARE(visible.size(), 1);
        QCOMPARE(visible.constFirst()->windowTitle(), QStringLiteral("Settings"));

        QVERIFY(visible.constFirst()->close());
        QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 7); // nothing else ended the event loop

        QVERIFY(application.tray().tray_icon()->isVisible());
        QVERIFY(application.sync_timer()->isActive());
    }

    void tray_entries_open_their_windows_data()
    {
        QTest::addColumn<QString>("action_id");
        QTest::addColumn<QString>("title");
        QTest::newRow("settings") << QStringLiteral("settings") << QStringLiteral("Settings");
        QTest::newRow("history") << QStringLiteral("history") << QStringLiteral("History");
        QTest::newRow("logs") << QStringLiteral("logs") << QStringLiteral("Logs");
        QTest::newRow("about") << QStringLiteral("about") << QStringLiteral("About Sync Client");
    }

    void tray_entries_open_their_windows()
    {
        QFETCH(QString, action_id);
        QFETCH(QString, title);
        Application application(in_process_options());

        application.tray().action(action_id)->trigger();
        QWidget *shown = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                shown = window;
        }
        QVERIFY(shown);
        QCOMPARE(shown->windowTitle(), title);
        QVERIFY(shown->close());
        application.tray().action(action_id)->trigger();
        QVERIFY(shown->isVisible()); // the same window, built once
    }

    // Versions an earlier run set aside show in the tray from the start; its entry opens the Not
    // Stored window, whose Retry Now runs the user's sync (here answered "not configured"), after
    // which the window reads the list again.
    void versions_set_aside_earlier_show_in_the_tray_and_retry_runs_a_sync()
    {
        ApplicationOptions options = in_process_options();
        options.home_dir = dir_.filePath(QStringLiteral("home-not-stored"));
        const QString db_path = ProjectManager::history_database_path(options.home_dir);
        QVERIFY(QDir().mkpath(QFileInfo(db_path).absolutePath()));
        {
            NotStoredVersion version;
            version.version_id = QStringLiteral("v-1");
            version.project_id = QStringLiteral("p-1");
            version.project_name = QStringLiteral("Boiler House");
            version.version_label = QStringLiteral("4");
            version.file_name = QStringLiteral("boiler.zip");
            version.cause = QStringLiteral("download_stream returned no content (HTTP 404)");
            version.attempts = 2;
            SQLiteProjectDatabase(db_path).save_not_stored_version(version);
        }
        Application application(options);
        QAction *entry = application.tray().action(QStringLiteral("not_stored"));
        QVERIFY(entry);
        QTRY_VERIFY(entry->isVisible());
        QCOMPARE(entry->text(), QStringLiteral("Not Stored (1)\u2026"));
        QVERIFY(wait_for_start(application));

        entry->trigger();
        QWidget *window = nullptr;
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible() && candidate->windowTitle() == QStringLiteral("Not Stored"))
                window = candidate;
        }
        QVERIFY(window);
        auto *retry = window->findChild<QPushButton *>(QStringLiteral("retry_button"));
        QVERIFY(retry && retry->isEnabled());
        const QString log_path = application.log_file_path();
        const qsizetype log_before = read_text(log_path).size();

        QTest::mouseClick(retry, Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(
            read_text(log_path)
                .mid(log_before)
                .contains(QStringLiteral("HistoryWindowController._run_sync: finished success=True")),
            10000);
        const QString log = read_text(log_path).mid(log_before);
        QVERIFY(log.contains(QStringLiteral("SyncFlow [Not Stored -> Retry Now]: 'Retry Now' clicked.")));
        QVERIFY(log.contains(QStringLiteral("trigger_sync called (show_history=True)")));
        QTRY_VERIFY(retry->isEnabled());
        // The version still waits: the entry and the window say so after the sync.
        QTRY_COMPARE(window->findChild<QTableWidget *>(QStringLiteral("not_stored_table"))->rowCount(), 1);
        QCOMPARE(entry->text(), QStringLiteral("Not Stored (1)\u2026"));
    }

    // A tick of the timer runs a sync through the whole chain; with nothing saved the engine
    // answers "not configured" and the sync still ends well.
    void timer_tick_runs_a_sync()
    {
        Application application(in_process_options(/*minute_ms=*/20));
        const qsizetype log_before = app_log().size();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return app_log()
                    .mid(log_before)
                    .contains(QStringLiteral("HistoryWindowController._run_sync: finished success=True"));
            },
            10000));
        const QString log = app_log().mid(log_before);
        QVERIFY(
            log.contains(QStringLiteral("SyncFlow [Tray -> Controller]: trigger_sync called (show_history=False).")));
        QVERIFY(log.contains(QStringLiteral("Skipping sync because required UI settings are missing")));
    }

    // Timed syncs that fail one after the other make the timer wait longer, twice per failure.
    void failed_timed_syncs_make_the_timer_wait_longer()
    {
        StandInCloud cloud;
        cloud.start();
        cloud.fail_with_status(QStringLiteral("*"), 500);
        const ApplicationOptions options = in_process_options(/*minute_ms=*/20);
        SyncSettings saved;
        saved.username = QStringLiteral("backoff-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        saved.password = QStringLiteral("pw");
        saved.api_url = cloud.url();
        saved.local_path = dir_.filePath(QStringLiteral("storage-backoff"));
        saved.sync_interval = 10; // 200 ms here
        try {
            options.settings_store->save(saved);
        } catch (const CredentialStoreError &error) {
            QFAIL(qPrintable(QStringLiteral("Needs an unlocked Secret Service; run through scripts/test. ") +
                             error.message()));
        }
        const qsizetype log_before = app_log().size();
        Application application(options);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return app_log()
                    .mid(log_before)
                    .contains(QStringLiteral("Timed sync backs off after 2 failed timed sync(s) in a row"));
            },
            15000));
        QCOMPARE(application.timed_sync_schedule().backed_off_interval().count(), 800);
        QVERIFY(within_spread(application.sync_timer()->interval(), 800));
    }

    // The real program against the stand-in cloud: the first tick comes one interval after
    // start-up, syncs every version into the storage folder, and SIGTERM ends the program cleanly.
    void program_syncs_on_its_timer_and_ends_on_sigterm()
    {
        StandInCloud cloud;
        cloud.start();
        const QString user = QStringLiteral("app-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString password = QStringLiteral("pw-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        cloud.fixture().set_user(user, password);

        QTemporaryDir root;
        ProgramRun run(root.path());
        SyncSettings settings;
        settings.username = user;
        settings.password = password;
        settings.api_url = cloud.url();
        settings.local_path = QDir(root.path()).filePath(QStringLiteral("storage"));
        settings.sync_interval = 1;
        // Chosen as the user chooses it: created and marked before any sync.
        QVERIFY(QDir().mkpath(settings.local_path));
        QVERIFY(StorageFolder(settings.local_path).mark());
        try {
            // The program's own credential service, inside the test session's private keyring.
            QtSettingsStore(run.settings_file(), QSettings::IniFormat, QStringLiteral("NOLVAR/NOLVAR Sync"))
                .save(settings);
        } catch (const CredentialStoreError &error) {
            QFAIL(qPrintable(QStringLiteral("Needs an unlocked Secret Service; run through scripts/test. ") +
                             error.message()));
        }
        run.set_env(QStringLiteral("NOLVAR_TEST_MINUTE_MS"), QStringLiteral("400"));

        run.start();
        QVERIFY2(run.log_shows(QStringLiteral("HistoryWindowController._run_sync: finished success=True")),
                 qPrintable(run.log()));
        QVERIFY(run.running());

        const QString log = run.log();
        const qsizetype initialized = log.indexOf(QStringLiteral("NOLVAR Sync tray UI initialized"));
        QVERIFY(initialized >= 0);
        QVERIFY(log.indexOf(QStringLiteral("HistoryWindowController._run_sync: starting")) > initialized);
        QVERIFY(
            log.contains(QStringLiteral("SyncFlow [Tray -> Controller]: trigger_sync called (show_history=False).")));
        QVERIFY(log.contains(QStringLiteral("Updated sync interval to 1 minute(s)")));
        QVERIFY(!log.contains(password));
        QCOMPARE(stored_files(settings.local_path), static_cast<int>(cloud.fixture().files().size()));
        QVERIFY(QFile::exists(QDir(run.home()).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db"))));

        QCOMPARE(run.terminate(), 0);
        QVERIFY(run.log().contains(QStringLiteral("Termination requested by the system; quitting as from the tray")));
        QVERIFY(run.log().contains(QStringLiteral("NOLVAR Sync tray UI stopping")));
    }

    // A filter refresh that the cloud never answers does not hold the program's end up: quitting
    // waits for it only briefly, drops its result and ends the process cleanly.
    void program_ends_without_waiting_for_a_stuck_refresh()
    {
        StandInCloud cloud;
        cloud.start();
        const QString user = QStringLiteral("app-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        cloud.fixture().set_user(user, QStringLiteral("pw"));
        // Sign-in works; the tenant query behind the filter options is answered a byte a second, so
        // its refresh is still waiting at quit. (A redirect to a silent port no longer serves: a
        // GraphQL call is never sent to another origin.)
        cloud.trickle(QStringLiteral("/ident/v1/graphql"), std::chrono::seconds(1));

        QTemporaryDir root;
        ProgramRun run(root.path());
        SyncSettings settings;
        settings.username = user;
        settings.password = QStringLiteral("pw");
        settings.api_url = cloud.url();
        settings.local_path = QDir(root.path()).filePath(QStringLiteral("storage"));
        try {
            QtSettingsStore(run.settings_file(), QSettings::IniFormat, QStringLiteral("NOLVAR/NOLVAR Sync"))
                .save(settings);
        } catch (const CredentialStoreError &error) {
            QFAIL(qPrintable(QStringLiteral("Needs an unlocked Secret Service; run through scripts/test. ") +
                             error.message()));
        }

        run.start();
        QVERIFY2(run.log_shows(QStringLiteral("NOLVAR Sync tray UI initialized")), qPrintable(run.log()));
        QVERIFY(
            QTest::qWaitFor([&] { return !cloud.requests_to(QStringLiteral("/ident/v1/graphql")).isEmpty(); }, 10000));
        QElapsedTimer ending;
        ending.start();
        QCOMPARE(run.terminate(), 0);
        QVERIFY2(ending.elapsed() < 8000, qPrintable(QString::number(ending.elapsed())));
        QVERIFY(run.log().contains(QStringLiteral("filter options refresh still waiting for the cloud at quit")));
        QVERIFY(!run.log().contains(QStringLiteral("HistoryFlow 7")));
    }

    // Without any Secret Service the program says why it cannot load the settings, keeps running
    // in the tray, tries again on its ticks, and still ends cleanly.
    void program_keeps_running_without_a_credential_store()
    {
        QTemporaryDir root;
        ProgramRun run(root.path());
        {
            QSettings settings(run.settings_file(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("username"), QStringLiteral("someone"));
            settings.setValue(QStringLiteral("local_path"), QDir(root.path()).filePath(QStringLiteral("storage")));
        }
        run.set_env(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                    QStringLiteral("unix:path=") + QDir(root.path()).filePath(QStringLiteral("no-bus-here")));
        // The saved interval cannot be read either: the default 30 minutes then last 1.5 s.
        run.set_env(QStringLiteral("NOLVAR_TEST_MINUTE_MS"), QStringLiteral("50"));

        run.start();
        QVERIFY2(run.log_shows(QStringLiteral("NOLVAR Sync tray UI initialized")), qPrintable(run.log()));
        QVERIFY(run.log_shows(QStringLiteral("ERROR   | Could not load the saved settings at start-up")));
        QVERIFY(run.log().contains(QStringLiteral("CredentialStoreError: No credential store available")));
        QVERIFY(run.log_shows(QStringLiteral("HistoryWindowController._run_sync: finished success=False")));
        QVERIFY(run.running());

        QCOMPARE(run.terminate(), 0);
    }
};

QTEST_MAIN(TestApplication)
#include "test_application.moc"

#include "helpers/logger.h"
#include "project_manager.h"
#include "sqlite_project_database.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "stand_in_cloud/stand_in_fixture.h"
#include "storage_folder.h"
#include "support/storage_files.h"
#include "support/test_paths.h"
#include "support/tray_test_doubles.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/settings_validation.h"
#include "ui/client_mvp/view/qt/application.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/settings_window.h"
#include "ui/client_mvp/view/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <memory>

using namespace nolvar;
using nolvar::standin::StandInCloud;
using nolvar::test::stored_files;

namespace {

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject demo_fixture()
{
    return QJsonDocument::fromJson(read_bytes(test::source_dir() + QStringLiteral("/scripts/demo-fixture.json")))
        .object();
}

// Files anywhere below `folder` whose bytes hold `secret`.
QStringList files_holding(const QString &folder, const QString &secret)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (read_bytes(path).contains(secret.toUtf8()))
            found.append(path);
    }
    return found;
}

QString unique(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128);
}

// Starts `cloud` with a user of its own, whose password is "the-right-one", and returns the name.
QString start_with_user(StandInCloud &cloud, const QString &prefix)
{
    cloud.start();
    const QString user = unique(prefix);
    cloud.fixture().set_user(user, QStringLiteral("the-right-one"));
    return user;
}

// The program composed in a scratch folder: its home, a settings file of its own and a
// credential service of its own inside the test session's private keyring.
class ScratchApplication {
public:
    ScratchApplication()
        : credential_service_(unique(QStringLiteral("NOLVAR-test/settings-"))),
          settings_file_(root_.filePath(QStringLiteral("config/settings.ini")))
    {
        start();
    }

    // Ends the application and starts a new one on the same home, settings file and credentials.
    void restart()
    {
        application_.reset();
        start();
    }

    Application &application() { return *application_; }
    QString root() const { return root_.path(); }
    QString home() const { return root_.filePath(QStringLiteral("home")); }
    QString storage() const { return root_.filePath(QStringLiteral("box/storage")); }
    QString settings_file() const { return settings_file_; }
    const QString &credential_service() const { return credential_service_; }
    QString log() const { return QString::fromUtf8(read_bytes(application_->log_file_path())); }

    // The settings of `user` (password "the-right-one") against the cloud at `address`, storing
    // into storage().
    SyncSettings settings_for(const QString &user, const QString &address) const
    {
        SyncSettings settings;
        settings.username = user;
        settings.password = QStringLiteral("the-right-one");
        settings.api_url = address;
        settings.local_path = storage();
        return settings;
    }

    // Stores settings as a save would, for the next sync to load.
    void save_settings(const SyncSettings &settings) const
    {
        SettingsValidator::prepare_storage_folder(settings.local_path);
        QtSettingsStore(settings_file_, QSettings::IniFormat, credential_service_).save(settings);
    }

    // A timed sync, run to its end; false when it did not end in time.
    bool run_timed_sync()
    {
        QSignalSpy finished(&application_->tray().controller(), &HistoryWindowController::sync_finished);
        application_->tray().trigger_sync();
        return finished.wait(60000);
    }

    // The tray's "Settings" entry, and the window it opened.
    SettingsWindow *open_settings()
    {
        application_->tray().action(QStringLiteral("settings"))->trigger();
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *settings = qobject_cast<SettingsWindow *>(window); settings && settings->isVisible())
                return settings;
        }
        return nullptr;
    }

private:
    void start()
    {
        ApplicationOptions options;
        options.home_dir = root_.filePath(QStringLiteral("home"));
        options.settings_store =
            std::make_shared<QtSettingsStore>(settings_file_, QSettings::IniFormat, credential_service_);
        options.show_startup_problems = false;
        application_ = std::make_unique<Application>(options);
        // The start-up refresh of the runtime runs in the background; a test starts once it ended.
        if (!QTest::qWaitFor([this] { return !application_->runtime_refresh_running(); }, 10000))
            qWarning("the start-up refresh of the runtime did not end within 10 s");
    }

    QTemporaryDir root_;
    QString credential_service_;
    QString settings_file_;
    std::unique_ptr<Application> application_;
};

void type_into(QWidget &window, const QString &field, const QString &text)
{
    auto *edit = window.findChild<QLineEdit *>(field);
    QVERIFY2(edit, qPrintable(field));
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

void fill_in(SettingsWindow &window, const QString &user, const QString &password, const QString &address,
             const QString &folder)
{
    type_into(window, QStringLiteral("username_input"), user);
    type_into(window, QStringLiteral("password_input"), password);
    type_into(window, QStringLiteral("api_url_input"), address);
    type_into(window, QStringLiteral("local_path_input"), folder);
    window.findChild<QSpinBox *>(QStringLiteral("sync_interval_input"))->setValue(5);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("primaryButton")), Qt::LeftButton);
}

} // namespace

// A user who has never touched a shell: the Settings window alone configures the program against
// the stand-in cloud, and the next sync stores the demo versions.
class TestSettingsEndToEnd : public QObject {
    Q_OBJECT

private:
    // The application log is process-wide and keeps the first file it was given, so it lives in a
    // folder that outlasts every scratch application.
    QTemporaryDir log_dir_;
    std::unique_ptr<LoggingManager> log_;

private slots:
    void initTestCase()
    {
        QVERIFY(log_dir_.isValid());
        log_ = std::make_unique<LoggingManager>(QStringLiteral("nolvar_sync"), log_dir_.path());
    }

    void saving_from_the_window_connects_and_syncs()
    {
        StandInCloud cloud(demo_fixture());
        cloud.start();
        const QString user = unique(QStringLiteral("settings-user-"));
        const QString password = unique(QStringLiteral("settings-pw-"));
        cloud.fixture().set_user(user, password);

        ScratchApplication scratch;
        SettingsWindow *window = scratch.open_settings();
        QVERIFY(window);
        fill_in(*window, user, password, cloud.url(), scratch.storage());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QVERIFY2(window->status_text().isEmpty(), qPrintable(window->status_text()));

        QSettings saved(scratch.settings_file(), QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("username")).toString(), user);
        QCOMPARE(saved.value(QStringLiteral("api_url")).toString(), cloud.url());
        QCOMPARE(saved.value(QStringLiteral("local_path")).toString(), scratch.storage());
        QCOMPARE(saved.value(QStringLiteral("sync_interval")).toInt(), 5);
        try {
            QCOMPARE(CredentialStore(scratch.credential_service()).read_password(user), std::optional(password));
        } catch (const CredentialStoreError &error) {
            QFAIL(qPrintable(QStringLiteral("Needs an unlocked Secret Service; run through scripts/test. ") +
                             error.message()));
        }
        QCOMPARE(scratch.application().timed_sync_schedule().interval().count(), 5 * 60 * 1000);
        // The timer runs the interval spread by up to 10 % either way.
        const int armed = scratch.application().sync_timer()->interval();
        QVERIFY2(armed >= 5 * 60 * 1000 * 0.9 && armed <= 5 * 60 * 1000 * 1.1, qPrintable(QString::number(armed)));

        scratch.application().tray().trigger_sync();
        QTRY_VERIFY_WITH_TIMEOUT(
            scratch.log().contains(QStringLiteral("HistoryWindowController._run_sync: finished success=True")), 30000);
        QVERIFY(!scratch.log().contains(QStringLiteral("Skipping sync because required UI settings are missing")));
        QCOMPARE(stored_files(scratch.storage()), static_cast<int>(cloud.fixture().files().size()));
        QVERIFY(cloud.fixture().files().size() > 0);
        QCOMPARE(files_holding(scratch.root(), password), QStringList());
        QCOMPARE(files_holding(log_dir_.path(), password), QStringList());
    }

    // A cloud that refuses the account, or is not there at all: the window says so and stays open,
    // the values are stored, and the sync timer keeps its interval.
    void refused_sign_in_is_shown_in_the_window_data()
    {
        QTest::addColumn<bool>("cloud_running");
        QTest::newRow("wrong password") << true;
        QTest::newRow("nothing listening at the address") << false;
    }

    void refused_sign_in_is_shown_in_the_window()
    {
        QFETCH(bool, cloud_running);
        StandInCloud cloud(demo_fixture());
        const QString user = start_with_user(cloud, QStringLiteral("settings-user-"));
        const QString address = cloud.url();
        if (!cloud_running)
            cloud.stop();

        ScratchApplication scratch;
        const int interval_before = scratch.application().sync_timer()->interval();
        SettingsWindow *window = scratch.open_settings();
        QVERIFY(window);
        fill_in(*window, user, QStringLiteral("a-wrong-one"), address, scratch.storage());
        QTRY_VERIFY_WITH_TIMEOUT(!window->is_refreshing(), 30000);

        QVERIFY(window->isVisible());
        QVERIFY2(window->status_text().contains(QStringLiteral("Signing in to ") + address),
                 qPrintable(window->status_text()));
        QVERIFY(window->findChild<QPushButton *>(QStringLiteral("primaryButton"))->isEnabled());
        QCOMPARE(QSettings(scratch.settings_file(), QSettings::IniFormat).value(QStringLiteral("username")).toString(),
                 user);
        QCOMPARE(scratch.application().sync_timer()->interval(), interval_before);
        QVERIFY(scratch.log().contains(QStringLiteral("Settings save diagnostics: on_save callback failed after ")));
    }

    // The tray learns how each sync of the real application ended: a refused sign-in is one
    // failure notification however often it repeats, and a sync that stores versions gives one
    // summary when the setting asks for it.
    void syncs_tell_the_tray_how_they_ended_data()
    {
        QTest::addColumn<bool>("right_password");
        QTest::addColumn<bool>("cloud_running");
        QTest::addColumn<bool>("summaries");
        QTest::addColumn<QString>("title");   // of the one notification; empty: none
        QTest::addColumn<QString>("message"); // part of its text
        QTest::addColumn<QString>("tooltip"); // how the tooltip's last line ends
        QTest::newRow("wrong password: one failure for two syncs")
            << false << true << true << QStringLiteral("Sync failed")
            << QStringLiteral("The cloud refused the sign-in; check the password in Settings.")
            << QStringLiteral(" failed: the cloud refused the sign-in; check the password in Settings");
        QTest::newRow("nothing listening: the address is named")
            << true << false << false << QStringLiteral("Sync failed")
            << QStringLiteral("The cloud could not be reached; check the address in Settings")
            << QStringLiteral(" failed: the cloud could not be reached; check the address in Settings and the network");
        QTest::newRow("versions stored, summaries on: one summary")
            << true << true << true << QStringLiteral("Sync finished") << QStringLiteral("new versions stored")
            << QStringLiteral(": no new versions");
        QTest::newRow("versions stored, summaries off: nothing")
            << true << true << false << QString() << QString() << QStringLiteral(": no new versions");
    }

    void syncs_tell_the_tray_how_they_ended()
    {
        QFETCH(bool, right_password);
        QFETCH(bool, cloud_running);
        QFETCH(bool, summaries);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, tooltip);
        StandInCloud cloud(demo_fixture());
        const QString user = start_with_user(cloud, QStringLiteral("notify-user-"));
        const QString address = cloud.url();
        if (!cloud_running)
            cloud.stop();

        ScratchApplication scratch;
        QList<Notification> shown;
        scratch.application().tray().set_notifier(std::make_unique<test::RecordingNotifier>(shown));
        SyncSettings settings = scratch.settings_for(user, address);
        if (!right_password)
            settings.password = QStringLiteral("a-wrong-one");
        scratch.save_settings(settings);
        QSettings(scratch.settings_file(), QSettings::IniFormat)
            .setValue(settings_keys::kNotifyNewVersions.name, summaries);

        QVERIFY(scratch.run_timed_sync());
        QVERIFY(scratch.run_timed_sync()); // a repeat adds nothing: no new failure, no new versions
        const bool stores = right_password && cloud_running;
        QCOMPARE(stored_files(scratch.storage()), stores ? static_cast<int>(cloud.fixture().files().size()) : 0);
        const QString tip = scratch.application().tray().tray_icon()->toolTip();
        QVERIFY2(tip.startsWith(QStringLiteral("Sync Client\nLast sync ")) && tip.endsWith(tooltip), qPrintable(tip));
        if (title.isEmpty()) {
            QCOMPARE(shown.size(), 0);
            return;
        }
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().title, title);
        QVERIFY2(shown.first().message.contains(message), qPrintable(shown.first().message));
        QCOMPARE(shown.first().warning, !stores);
        if (stores)
            QVERIFY(shown.first().message.startsWith(QString::number(cloud.fixture().files().size())));
    }

    // While a sync runs, the status line and the tooltip tell its progress, read again as it goes;
    // once it ended, they tell how it ended. One download trickles, so the sync lasts seconds.
    void the_tray_tells_a_running_syncs_progress()
    {
        StandInCloud cloud(standin::StandInFixture::generated(2, 2, 3000));
        const QString user = start_with_user(cloud, QStringLiteral("progress-user-"));
        cloud.trickle(QStringLiteral("/files/") + cloud.fixture().files().constLast().first,
                      std::chrono::milliseconds(1), 1);
        ScratchApplication scratch;
        SyncSettings settings = scratch.settings_for(user, cloud.url());
        scratch.save_settings(settings);

        TrayView &tray = scratch.application().tray();
        QSignalSpy finished(&tray.controller(), &HistoryWindowController::sync_finished);
        tray.trigger_sync();
        const QRegularExpression syncing(QStringLiteral("^Syncing: (\\d+) of (\\d+) versions"));
        QStringList statuses;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QString status = tray.status_action()->text();
                         if (statuses.isEmpty() || statuses.constLast() != status)
                             statuses.append(status);
                         return syncing.match(status).hasMatch();
                     },
                     20000),
                 qPrintable(statuses.join(QLatin1Char('\n'))));
        const QString tip = tray.tray_icon()->toolTip();
        QVERIFY2(tip.startsWith(QStringLiteral("Sync Client\nSyncing: ")), qPrintable(tip));
        QVERIFY2(tip.contains(syncing.match(tray.status_action()->text()).captured(0)), qPrintable(tip));

        QVERIFY(finished.wait(60000));
        QVERIFY2(tray.status_action()->text().startsWith(QStringLiteral("Status: Idle \u2013 Last sync ")),
                 qPrintable(tray.status_action()->text()));
        const QString after = tray.tray_icon()->toolTip();
        QVERIFY2(after.startsWith(QStringLiteral("Sync Client\nLast sync ")) &&
                     after.endsWith(QStringLiteral(": 4 new versions")),
                 qPrintable(after));
        QCOMPARE(stored_files(scratch.storage()), 4);
    }

    // A pause chosen in the tray holds in the next start of the program: its timer ticks store
    // nothing, while "Sync Now" still syncs.
    void pause_outlives_a_restart_and_holds_timed_syncs()
    {
        StandInCloud cloud(demo_fixture());
        const QString user = start_with_user(cloud, QStringLiteral("pause-user-"));
        ScratchApplication scratch;
        SyncSettings settings = scratch.settings_for(user, cloud.url());
        scratch.save_settings(settings);
        scratch.application().tray().action(QStringLiteral("pause"))->trigger();

        scratch.restart();
        TrayView &tray = scratch.application().tray();
        QCOMPARE(tray.status_action()->text(), QStringLiteral("Status: Paused"));
        QSignalSpy finished(&tray.controller(), &HistoryWindowController::sync_finished);
        QTimer *timer = scratch.application().sync_timer();
        timer->start(5);
        QVERIFY(QTest::qWaitFor(
            [&] { return scratch.log().count(QStringLiteral("Timed sync skipped: syncing is paused")) >= 3; }, 10000));
        timer->stop();
        QCOMPARE(finished.size(), 0);
        QCOMPARE(stored_files(scratch.storage()), 0);

        tray.action(QStringLiteral("sync_now"))->trigger();
        QVERIFY(finished.wait(60000));
        QCOMPARE(stored_files(scratch.storage()), static_cast<int>(cloud.fixture().files().size()));
    }

    // Pausing while a sync downloads lets the downloads under way finish and be recorded, and stops
    // the sync before the next project: no failure notification, the checkpoint stays back, and the
    // sync after resuming fetches the rest. A download limit keeps the first project's downloads
    // running long enough to pause in the middle of them.
    void pausing_during_a_sync_finishes_what_runs_without_a_failure()
    {
        StandInCloud cloud(demo_fixture());
        const QString user = start_with_user(cloud, QStringLiteral("pause-running-user-"));
        ScratchApplication scratch;
        QList<Notification> shown;
        TrayView &tray = scratch.application().tray();
        tray.set_notifier(std::make_unique<test::RecordingNotifier>(shown));
        SyncSettings settings = scratch.settings_for(user, cloud.url());
        settings.download_limit_kib = 256;
        scratch.save_settings(settings);
        QSignalSpy finished(&tray.controller(), &HistoryWindowController::sync_finished);

        const auto sync_lines = [&scratch] {
            QStringList lines;
            for (const QString &line : scratch.log().split(u'\n'))
                if (line.contains(QStringLiteral("SyncFlow")) || line.contains(QStringLiteral("project ")) ||
                    line.contains(QStringLiteral("paused")) || line.contains(QStringLiteral("limit")))
                    lines.append(line);
            return lines.join(u'\n');
        };
        tray.trigger_sync();
        // All four downloads of the first project under way. The server hands a small file to the
        // socket at once, so its requests tell this, not the downloads it has open.
        const auto downloads_asked = [&cloud] {
            int asked = 0;
            for (const standin::RecordedRequest &request : cloud.requests())
                asked += request.operation.isEmpty() && request.path.startsWith(QStringLiteral("/files/")) ? 1 : 0;
            return asked;
        };
        QVERIFY2(QTest::qWaitFor([&] { return downloads_asked() == 4; }, 20000), qPrintable(sync_lines()));
        tray.action(QStringLiteral("pause"))->trigger();
        QCOMPARE(tray.status_action()->text(),
                 QStringLiteral("Status: Pausing (finishing the downloads under way)..."));
        QVERIFY(finished.wait(60000));

        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(shown.size(), 0);
        QVERIFY2(tray.status_action()->text().startsWith(QStringLiteral("Status: Paused \u2013 Last sync ")),
                 qPrintable(tray.status_action()->text()));
        QVERIFY2(tray.tray_icon()->toolTip().contains(QStringLiteral(" paused: 4 new versions; the rest follows when "
                                                                     "syncing resumes")),
                 qPrintable(tray.tray_icon()->toolTip()));
        // The first project's four versions, whole, and nothing of the next projects.
        QVERIFY2(stored_files(scratch.storage()) == 4, qPrintable(sync_lines()));
        QVERIFY(QDir(scratch.storage()).exists(QStringLiteral("Conveyor Line PLC")));
        QVERIFY(!QDir(scratch.storage()).exists(QStringLiteral("Packaging Robot Cell")));
        QVERIFY2(scratch.log().contains(QStringLiteral(
                     "Sync paused: stopped before project 2 of 3; the rest follows when syncing resumes")),
                 qPrintable(scratch.log()));
        {
            SQLiteProjectDatabase history(ProjectManager::history_database_path(scratch.home()));
            QCOMPARE(history.count_history_rows(), 4);
            QCOMPARE(history.get_last_sync_timestamp(), QString());
        }

        tray.action(QStringLiteral("pause"))->trigger();
        tray.action(QStringLiteral("sync_now"))->trigger();
        QVERIFY(finished.wait(60000));
        QCOMPARE(shown.size(), 0);
        QCOMPARE(stored_files(scratch.storage()), static_cast<int>(cloud.fixture().files().size()));
        SQLiteProjectDatabase history(ProjectManager::history_database_path(scratch.home()));
        QCOMPARE(history.count_history_rows(), static_cast<int>(cloud.fixture().files().size()));
        QVERIFY(!history.get_last_sync_timestamp().isEmpty());
    }

    // Quitting while every download trickles a byte at a time ends the program within seconds,
    // not after the minimum-speed window per attempt, and leaves neither a stored file nor a row.
    // History opened while the sign-in of a sync crawls shows the local history at once: the
    // window reads the history database, never waiting for the cloud.
    void history_shows_the_local_history_while_the_sign_in_crawls()
    {
        StandInCloud cloud(demo_fixture());
        const QString user = start_with_user(cloud, QStringLiteral("history-user-"));
        cloud.trickle(QStringLiteral("/ident/v1/public/graphql"), std::chrono::seconds(5));
        ScratchApplication scratch;
        SyncSettings settings = scratch.settings_for(user, cloud.url());
        scratch.save_settings(settings);
        {
            SQLiteProjectDatabase history(ProjectManager::history_database_path(scratch.home()));
            history.save_project(
                {QStringLiteral("p-1"), QStringLiteral("Pump"), {}, {}, QStringLiteral("2024-05-01T10:00:00Z")});
            for (int i = 1; i <= 62; ++i)
                history.save_version(QStringLiteral("p-1"),
                                     {QStringLiteral("v-%1").arg(i), QString::number(i), QStringLiteral("pump.zip"), 10,
                                      QStringLiteral("u"),
                                      QStringLiteral("2024-05-01T10:%1:00Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
                                     scratch.storage() + QStringLiteral("/Pump/%1/pump.zip").arg(i));
        }

        TrayView &tray = scratch.application().tray();
        tray.trigger_sync();
        QVERIFY(QTest::qWaitFor(
            [&] { return scratch.log().contains(QStringLiteral("HistoryWindowController._run_sync: starting")); },
            10000));
        tray.action(QStringLiteral("history"))->trigger();
        HistoryWindow *window = nullptr;
        for (QWidget *candidate : QApplication::topLevelWidgets())
            if (auto *history = qobject_cast<HistoryWindow *>(candidate); history && history->isVisible())
                window = history;
        QVERIFY(window);
        QVERIFY(tray.controller().is_sync_running());
        QListWidget *projects = window->projects_panel()->project_list();
        QCOMPARE(projects->count(), 1);
        QCOMPARE(projects->item(0)->text(), QStringLiteral("Pump (62)"));
        // The crawling sign-in ends when the cloud goes away; the sync then ends as a failure.
        QSignalSpy finished(&tray.controller(), &HistoryWindowController::sync_finished);
        cloud.stop();
        QVERIFY(finished.wait(60000));
        QCOMPARE(projects->item(0)->text(), QStringLiteral("Pump (62)"));
    }

    void quit_during_a_trickling_download_ends_promptly()
    {
        StandInCloud cloud(demo_fixture());
        const QString user = start_with_user(cloud, QStringLiteral("quit-user-"));
        for (const auto &file : cloud.fixture().files())
            cloud.trickle(QStringLiteral("/files/") + file.first, std::chrono::seconds(5));
        ScratchApplication scratch;
        SyncSettings settings = scratch.settings_for(user, cloud.url());
        scratch.save_settings(settings);

        TrayView &tray = scratch.application().tray();
        tray.trigger_sync();
        QVERIFY2(QTest::qWaitFor([&] { return cloud.open_downloads() > 0; }, 20000), qPrintable(scratch.log()));

        QString status_after_quit;
        QTimer::singleShot(0, &tray, [&tray, &status_after_quit] {
            tray.action(QStringLiteral("quit"))->trigger();
            status_after_quit = tray.status_action()->text();
        });
        // Only a safety net against hanging the suite; the bound checked below is far tighter.
        QTimer::singleShot(30000, [] { QCoreApplication::exit(3); });
        QElapsedTimer quitting;
        quitting.start();
        const int exit_code = scratch.application().run();
        const qint64 elapsed_ms = quitting.elapsed();

        QCOMPARE(status_after_quit, QStringLiteral("Status: Quit queued (waiting for sync)"));
        QCOMPARE(exit_code, 0);
        QVERIFY2(elapsed_ms < 10000, qPrintable(QStringLiteral("quit took %1 ms").arg(elapsed_ms)));
        QVERIFY(scratch.application().background_work_stopped());
        QVERIFY(QTest::qWaitFor([&] { return cloud.open_downloads() == 0; }, 10000));

        QStringList left_in_storage;
        QDirIterator files(scratch.storage(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            const QString name = QFileInfo(file).fileName();
            // The marker is the user's choice, not a sync's; a part file keeps what arrived, for the
            // next sync to continue, under no final name.
            const bool part_file = name.startsWith(QStringLiteral(" .")) && name.endsWith(QStringLiteral(".part"));
            if (name != StorageFolder::marker_name() && !part_file)
                left_in_storage.append(file);
        }
        QVERIFY2(left_in_storage.isEmpty(), qPrintable(left_in_storage.join(QLatin1Char('\n'))));
        SQLiteProjectDatabase history(ProjectManager::history_database_path(scratch.home()));
        QCOMPARE(history.count_history_rows(), 0);
        QCOMPARE(history.get_last_sync_timestamp(), QString());
    }
};

QTEST_MAIN(TestSettingsEndToEnd)
#include "test_settings_end_to_end.moc"

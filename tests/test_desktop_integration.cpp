// The program on a desktop, end to end: one tray instance per user, the sync lock between the tray
// and sync-once, a start against a cloud that never answers, a second end request during a sync,
// the missing display, the autostart entry and the installed package. The real program runs as a
// child process with a home and a configuration folder of its own, on the offscreen platform.

#include "project_types.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "storage_folder.h"
#include "support/silent_port.h"
#include "support/test_paths.h"
#include "ui/client_mvp/desktop/single_instance.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace nolvar;
using nolvar::standin::StandInCloud;

namespace {

const QString kInitialized = QStringLiteral("NOLVAR Sync tray UI initialized");
const QString kAlreadyRunning = QStringLiteral("Sync Client is already running");
const QString kNoSession =
    QStringLiteral("no graphical session: start Sync Client from your desktop, or use a command, see --help");

QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString program()
{
    return test::binary_dir() + QStringLiteral("/src/nolvar-sync");
}

// Files under a folder: stored ones, and temporary ones of downloads (their names start with a blank).
struct FolderCount {
    int stored = 0;
    int temporary = 0;
};

FolderCount count_files(const QString &folder)
{
    FolderCount count;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (files.fileName() == StorageFolder::marker_name())
            continue; // the user's choice of folder, not something a sync stored
        if (files.fileName().startsWith(u'.') || files.fileName().startsWith(u' '))
            ++count.temporary;
        else
            ++count.stored;
    }
    return count;
}

int count_of(const QString &text, const QString &part)
{
    return static_cast<int>(text.count(part));
}

// One user: a home, a configuration folder and a storage folder under a temporary root.
class Sandbox {
public:
    Sandbox()
    {
        QDir(root_.path()).mkpath(QStringLiteral("home"));
        QDir(root_.path()).mkpath(QStringLiteral("config/NOLVAR"));
        // The storage folder is chosen as the user chooses it: created and marked before any sync.
        QDir(root_.path()).mkpath(QStringLiteral("storage"));
        StorageFolder(storage()).mark();
    }

    QString path(const QString &relative) const { return QDir(root_.path()).filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }
    QString storage() const { return path(QStringLiteral("storage")); }
    QString log() const { return read_text(path(QStringLiteral("home/.nolvar_sync/logs/nolvar_sync.log"))); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        environment.remove(QStringLiteral("NOLVAR_API_URL"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    // Saves the settings where the program reads them, the password in the session's keyring.
    void save(const SyncSettings &settings) const
    {
        QtSettingsStore(path(QStringLiteral("config/NOLVAR/NOLVAR Sync.conf")), QSettings::IniFormat,
                        QStringLiteral("NOLVAR/NOLVAR Sync"))
            .save(settings);
    }

    SyncSettings settings_for(StandInCloud &cloud, const QString &user, const QString &password) const
    {
        SyncSettings settings;
        settings.username = user;
        settings.password = password;
        settings.api_url = cloud.url();
        settings.local_path = storage();
        return settings;
    }

private:
    QTemporaryDir root_;
};

// A child run of the program.
class Run {
public:
    Run(const QProcessEnvironment &environment, const QStringList &arguments = {})
    {
        process_.setProcessEnvironment(environment);
        process_.start(program(), arguments);
        process_.waitForStarted(10000);
    }
    ~Run()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    void signal(int number) const { ::kill(static_cast<pid_t>(process_.processId()), number); }
    void kill_hard()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Whether the process ended within the time, by exit or by a signal.
    bool ended(int timeout_ms) { return process_.waitForFinished(timeout_ms) || !running(); }
    // The exit code of a normal exit; -1 for a crash.
    int exit_code() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
    // The exit code of a normal exit within the time; -1 for a crash or no end in time.
    int finish(int timeout_ms = 15000) { return ended(timeout_ms) ? exit_code() : -1; }
    QString err() { return error_ += QString::fromUtf8(process_.readAllStandardError()); }
    QString out() { return out_ += QString::fromUtf8(process_.readAllStandardOutput()); }

private:
    QProcess process_;
    QString error_;
    QString out_;
};

bool wait_for_log(const Sandbox &sandbox, const QString &text, int timeout_ms = 15000)
{
    return QTest::qWaitFor([&] { return sandbox.log().contains(text); }, timeout_ms);
}

// A command-line run to its end: exit code, standard output and error.
struct Finished {
    int code = -1;
    QString out;
    QString err;
};

Finished run_to_end(const QProcessEnvironment &environment, const QStringList &arguments, int timeout_ms = 30000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program(), arguments);
    Finished result;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.code = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString new_user()
{
    return QStringLiteral("desk-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
}

// A tool run to its end.
Finished run_tool(const QString &tool, const QStringList &arguments, int timeout_ms = 120000)
{
    QProcess process;
    process.start(tool, arguments);
    Finished result;
    if (process.waitForFinished(timeout_ms) && process.exitStatus() == QProcess::NormalExit)
        result.code = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class TestDesktopIntegration : public QObject {
    Q_OBJECT

private:
    // Saves the settings, or fails the test when the session has no Secret Service.
    static bool save_or_explain(const Sandbox &sandbox, const SyncSettings &settings)
    {
        try {
            sandbox.save(settings);
            return true;
        } catch (const CredentialStoreError &error) {
            qWarning("Needs an unlocked Secret Service; run through scripts/test. %s", qPrintable(error.message()));
            return false;
        }
    }

    // A user of the started stand-in, saved with a 1-minute interval; the download of one version
    // stalls after its first byte (`stalls` times, -1: always) until the stand-in releases it.
    static bool save_user_with_stalled_download(StandInCloud &cloud, const Sandbox &sandbox, int stalls)
    {
        const QString user = new_user();
        cloud.fixture().set_user(user, QStringLiteral("pw"));
        SyncSettings settings = sandbox.settings_for(cloud, user, QStringLiteral("pw"));
        settings.sync_interval = 1;
        const auto files = cloud.fixture().files();
        if (files.isEmpty())
            return false;
        cloud.stall_download(files.constFirst().first, 1, stalls);
        return save_or_explain(sandbox, settings);
    }

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(program()), "build the nolvar-sync target first"); }

    // A second start of the tray for the same user shows the running one and ends; the running
    // one logs the request and stays the only tray. After a kill -9 the next start takes over.
    void second_start_shows_the_running_instance()
    {
        Sandbox sandbox;
        Run first(sandbox.environment());
        QVERIFY2(wait_for_log(sandbox, kInitialized), qPrintable(sandbox.log()));

        QElapsedTimer second_took;
        second_took.start();
        const Finished second = run_to_end(sandbox.environment(), {}, 10000);
        QCOMPARE(second.code, 0);
        QVERIFY2(second_took.elapsed() < 1000, qPrintable(QString::number(second_took.elapsed())));
        QVERIFY2(second.err.contains(kAlreadyRunning), qPrintable(second.err));
        QVERIFY(wait_for_log(sandbox, QStringLiteral("Another start of Sync Client asked this one to show itself")));
        QVERIFY(first.running());
        QCOMPARE(count_of(sandbox.log(), kInitialized), 1);

        first.kill_hard();
        Run third(sandbox.environment());
        QVERIFY(wait_for_log(
            sandbox, QStringLiteral("Took over the instance lock of a Sync Client that ended without releasing")));
        QCOMPARE(count_of(sandbox.log(), kInitialized), 2);
        third.signal(SIGTERM);
        QCOMPARE(third.finish(), 0);
    }

    // The instance lock is the operating system's: a lock file that names a live nolvar-sync (its
    // id reused after the holder died) does not keep the tray from starting.
    void instance_lock_naming_a_live_process_does_not_block()
    {
        Sandbox sandbox;
        Sandbox elsewhere;
        QProcess living; // a nolvar-sync that waits for a password as long as the test needs
        living.setProcessEnvironment(elsewhere.environment());
        living.start(program(), {QStringLiteral("configure"), QStringLiteral("--password-stdin")});
        QVERIFY(living.waitForStarted(5000));
        const QString lock = sandbox.path(QStringLiteral("home/.nolvar_sync/data/instance.lock"));
        QDir().mkpath(QFileInfo(lock).absolutePath());
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(living.processId()) + "\nnolvar-sync\n" + QSysInfo::machineHostName().toUtf8() +
                   '\n');
        file.close();

        Run tray(sandbox.environment());
        QVERIFY2(wait_for_log(sandbox, kInitialized), qPrintable(tray.err()));
        QVERIFY(!tray.err().contains(kAlreadyRunning));
        living.kill();
        living.waitForFinished(5000);
        tray.signal(SIGTERM);
        QCOMPARE(tray.finish(), 0);
    }

    // Files the tray cannot make are reported as what they are: an instance lock that cannot be
    // created ends the start with status 2, a log that cannot be opened leaves the tray running
    // without one. Neither is "already running", neither aborts.
    void unusable_program_files_data()
    {
        QTest::addColumn<QString>("blocked"); // a folder made where the program needs a file
        QTest::addColumn<int>("exit_code");   // -1: keeps running
        QTest::addColumn<QString>("message");
        QTest::newRow("instance lock is a folder") << QStringLiteral(".nolvar_sync/data/instance.lock") << 2
                                                   << QStringLiteral("the instance lock cannot be used: ");
        QTest::newRow("log file is a folder") << QStringLiteral(".nolvar_sync/logs/nolvar_sync.log") << -1
                                              << QStringLiteral("Sync Client runs without a log file: Cannot open log "
                                                                "file");
    }

    void unusable_program_files()
    {
        QFETCH(QString, blocked);
        QFETCH(int, exit_code);
        QFETCH(QString, message);
        Sandbox sandbox;
        QVERIFY(QDir().mkpath(sandbox.path(QStringLiteral("home/") + blocked)));
        Run tray(sandbox.environment());
        QVERIFY2(QTest::qWaitFor([&] { return tray.err().contains(message) || !tray.running(); }, 15000),
                 qPrintable(tray.err()));
        if (exit_code >= 0) {
            QCOMPARE(tray.finish(), exit_code);
        } else {
            QTest::qWait(1500); // the rest of the start-up
            QVERIFY2(tray.running(), qPrintable(tray.err()));
            tray.signal(SIGTERM);
            QCOMPARE(tray.finish(), 0);
        }
        QVERIFY2(tray.err().contains(message), qPrintable(tray.err()));
        QVERIFY(!tray.err().contains(kAlreadyRunning));
    }

    // The socket through which a second start reaches the running one lies in a folder only the
    // user can enter; a connection that sends too much, or nothing, is closed, and the tray serves
    // the next start as before.
    void instance_socket_is_private_and_bounded_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("256 KiB without a line break") << QByteArray(256 * 1024, 'x');
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("a long line") << QByteArray(4096, 'y') + '\n';
    }

    void instance_socket_is_private_and_bounded()
    {
        QFETCH(QByteArray, sent);
        Sandbox sandbox;
        Run tray(sandbox.environment());
        QVERIFY2(wait_for_log(sandbox, kInitialized), qPrintable(tray.err()));

        const QString name = SingleInstance::server_name_for(sandbox.path(QStringLiteral("home/.nolvar_sync/data")));
        struct stat folder {};
        QVERIFY(::stat(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), &folder) == 0);
        QCOMPARE(folder.st_mode & 077, 0u);
        QCOMPARE(folder.st_uid, ::geteuid());

        QLocalSocket socket;
        socket.connectToServer(name);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QElapsedTimer closed_after;
        closed_after.start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                socket.waitForBytesWritten(10);
                return socket.state() == QLocalSocket::UnconnectedState;
            },
            SingleInstance::kIdleTimeoutMs + 5000));
        QVERIFY(tray.running());
        QVERIFY(!sandbox.log().contains(QStringLiteral("asked this one to show itself")));

        const Finished second = run_to_end(sandbox.environment(), {}, 10000);
        QCOMPARE(second.code, 0);
        QVERIFY(wait_for_log(sandbox, QStringLiteral("Another start of Sync Client asked this one to show itself")));
        tray.signal(SIGTERM);
        QCOMPARE(tray.finish(), 0);
    }

    // The instance socket takes tray menu entries only when the test hook switches that on: a
    // driver then reaches the tray's own handlers; otherwise the message is ignored like any other.
    void menu_actions_on_the_instance_socket_data()
    {
        QTest::addColumn<bool>("hook");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("expected"); // a log line, or empty for none of the hook's lines
        QTest::newRow("hook on, Pause syncing")
            << true << QByteArray("action pause\n") << QStringLiteral("Syncing paused: timed syncs are skipped");
        QTest::newRow("hook on, an entry the menu lacks")
            << true << QByteArray("action format_disk\n")
            << QStringLiteral("Test hook: the tray menu has no enabled entry 'format_disk'");
        QTest::newRow("hook on, not a menu id") << true << QByteArray("action ../pause\n") << QString();
        QTest::newRow("hook off") << false << QByteArray("action pause\n") << QString();
    }

    void menu_actions_on_the_instance_socket()
    {
        QFETCH(bool, hook);
        QFETCH(QByteArray, sent);
        QFETCH(QString, expected);
        Sandbox sandbox;
        QProcessEnvironment environment = sandbox.environment();
        if (hook)
            environment.insert(QStringLiteral("NOLVAR_TEST_MENU_ACTIONS"), QStringLiteral("1"));
        Run tray(environment);
        QVERIFY2(wait_for_log(sandbox, kInitialized), qPrintable(tray.err()));
        QCOMPARE(sandbox.log().contains(QStringLiteral("Test hook NOLVAR_TEST_MENU_ACTIONS is set")), hook);

        QLocalSocket socket;
        socket.connectToServer(SingleInstance::server_name_for(sandbox.path(QStringLiteral("home/.nolvar_sync/data"))));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
        // A second start after it: once its request shows in the log, the first one was served.
        QCOMPARE(run_to_end(environment, {}, 10000).code, 0);
        QVERIFY(wait_for_log(sandbox, QStringLiteral("Another start of Sync Client asked this one to show itself")));

        const QString log = sandbox.log();
        if (expected.isEmpty()) {
            QVERIFY2(!log.contains(QStringLiteral("Test hook: ")), qPrintable(log));
            QVERIFY(!log.contains(QStringLiteral("Syncing paused")));
        } else {
            QVERIFY2(log.contains(expected), qPrintable(log));
        }
        QVERIFY(tray.running());
        tray.signal(SIGTERM);
        QCOMPARE(tray.finish(), 0);
    }

    // Another user (another home) runs an instance of its own.
    void other_home_runs_its_own_instance()
    {
        Sandbox one;
        Sandbox other;
        Run first(one.environment());
        Run second(other.environment());
        QVERIFY(wait_for_log(one, kInitialized));
        QVERIFY(wait_for_log(other, kInitialized));
        QVERIFY(first.running() && second.running());
        first.signal(SIGTERM);
        second.signal(SIGTERM);
        QCOMPARE(first.finish(), 0);
        QCOMPARE(second.finish(), 0);
    }

    void no_graphical_session_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::newRow("no DISPLAY and no WAYLAND_DISPLAY") << QString() << QString();
        QTest::newRow("DISPLAY without an X server behind it") << QStringLiteral("xcb") << QStringLiteral(":97");
    }

    // Exit status 2 and one clear line instead of an abort.
    void no_graphical_session()
    {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        Sandbox sandbox;
        QProcessEnvironment environment = sandbox.environment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);

        const Finished run = run_to_end(environment, {});
        QCOMPARE(run.code, 2); // a normal exit, not a signal
        QVERIFY2(run.err.contains(kNoSession), qPrintable(run.err));
        QVERIFY(!sandbox.log().contains(kInitialized));
    }

    // A cloud that takes the connection and never answers: the tray is up at once, and the saved
    // interval applies when the start-up sign-in gives up.
    void start_against_a_silent_cloud()
    {
        test::SilentPort silent;
        QVERIFY(silent.port() > 0);
        Sandbox sandbox;
        SyncSettings settings;
        settings.username = new_user();
        settings.password = QStringLiteral("pw");
        settings.api_url = QStringLiteral("http://127.0.0.1:%1").arg(silent.port());
        settings.local_path = sandbox.storage();
        settings.sync_interval = 7;
        QVERIFY(save_or_explain(sandbox, settings));

        QElapsedTimer started;
        started.start();
        Run run(sandbox.environment());
        QVERIFY2(wait_for_log(sandbox, kInitialized, 2000), qPrintable(sandbox.log()));
        qInfo("tray initialized after %lld ms", static_cast<long long>(started.elapsed()));
        QVERIFY(!sandbox.log().contains(QStringLiteral("Updated sync interval to")));

        QVERIFY2(wait_for_log(sandbox, QStringLiteral("Updated sync interval to 7 minute(s)"), 90000),
                 qPrintable(sandbox.log()));
        qInfo("saved interval applied after %lld ms", static_cast<long long>(started.elapsed()));
        const QString log = sandbox.log();
        QVERIFY(log.indexOf(QStringLiteral("Refreshed sync runtime [")) <
                log.indexOf(QStringLiteral("Updated sync interval to 7 minute(s)")));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
    }

    // A second SIGTERM while the quit waits for a stuck download ends the program at once; the
    // next start stores that version completely and leaves no temporary file. A stalled transfer
    // looks at the stop once a second, so now and then the sync ends on its own in the moment
    // between the two requests. Such an attempt shows nothing, and another is made that sends its
    // first request at another point of that second. A second request that is ignored, or a quit
    // that does not wait, fails every attempt.
    void second_termination_request_ends_a_waiting_quit()
    {
        StandInCloud cloud;
        cloud.start();
        Sandbox sandbox;
        QVERIFY(save_user_with_stalled_download(cloud, sandbox, -1));
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("NOLVAR_TEST_MINUTE_MS"), QStringLiteral("300"));

        bool forced = false;
        for (int attempt = 1; attempt <= 5 && !forced; ++attempt) {
            const qsizetype before = sandbox.log().size();
            const auto logged = [&](const char *text) {
                return sandbox.log().mid(before).contains(QString::fromUtf8(text));
            };
            Run run(environment);
            QVERIFY2(QTest::qWaitFor([&] { return cloud.open_downloads() > 0; }, 20000), qPrintable(sandbox.log()));
            QTest::qWait((attempt - 1) * 200);
            run.signal(SIGTERM);
            QVERIFY(QTest::qWaitFor([&] { return logged("Termination requested by the system"); }, 15000));
            const bool waiting = run.running(); // the quit waits for the sync
            QElapsedTimer ending;
            ending.start();
            if (waiting)
                run.signal(SIGTERM);
            QVERIFY(run.ended(5000));
            forced = waiting && run.exit_code() == 1 && logged("Termination requested again while the quit waits");
            if (forced) {
                qInfo("ended %lld ms after the second request", static_cast<long long>(ending.elapsed()));
            } else {
                qInfo("attempt %d: the sync stopped before the second request arrived", attempt);
                cloud.release_stalls();
                QVERIFY(QTest::qWaitFor([&] { return cloud.open_downloads() == 0; }, 10000));
            }
        }
        QVERIFY2(forced, "the second termination request never ended the waiting quit");

        cloud.clear_faults();
        cloud.release_stalls();
        const qsizetype before = sandbox.log().size();
        Run again(environment);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return sandbox.log().mid(before).contains(
                             QStringLiteral("HistoryWindowController._run_sync: finished success=True"));
                     },
                     30000),
                 qPrintable(sandbox.log().mid(before)));
        const FolderCount files = count_files(sandbox.storage());
        QCOMPARE(files.stored, static_cast<int>(cloud.fixture().files().size()));
        QCOMPARE(files.temporary, 0);
        again.signal(SIGTERM);
        QCOMPARE(again.finish(), 0);
    }

    // Two syncs of one user never run at once: a sync-once waits for the other, gives up after
    // its --wait with exit status 1, or runs once the other ended; the tray skips its tick.
    void syncs_of_one_user_take_turns()
    {
        StandInCloud cloud;
        cloud.start();
        Sandbox sandbox;
        QVERIFY(save_user_with_stalled_download(cloud, sandbox, 1));
        const QProcessEnvironment environment = sandbox.environment();

        Run first(environment, {QStringLiteral("sync-once")});
        QVERIFY2(QTest::qWaitFor([&] { return cloud.open_downloads() > 0; }, 20000), qPrintable(first.err()));

        const Finished impatient =
            run_to_end(environment, {QStringLiteral("sync-once"), QStringLiteral("--wait"), QStringLiteral("1")});
        QCOMPARE(impatient.code, 1);
        QVERIFY2(impatient.err.contains(QStringLiteral("another sync is running for this user")),
                 qPrintable(impatient.err));
        QVERIFY2(impatient.err.contains(QStringLiteral("gave up after 1 s")), qPrintable(impatient.err));
        QVERIFY(!impatient.out.contains(QStringLiteral("stored  ")));

        // The tray's timed sync is skipped while the command-line sync runs.
        {
            QProcessEnvironment tray_environment = environment;
            tray_environment.insert(QStringLiteral("NOLVAR_TEST_MINUTE_MS"), QStringLiteral("50"));
            Run tray(tray_environment);
            QVERIFY2(wait_for_log(sandbox, QStringLiteral("SyncFlow [Runtime -> Lock]: sync skipped")),
                     qPrintable(sandbox.log()));
            tray.signal(SIGTERM);
            QCOMPARE(tray.finish(), 0);
        }

        Run patient(environment, {QStringLiteral("sync-once"), QStringLiteral("--wait"), QStringLiteral("60")});
        QVERIFY(QTest::qWaitFor([&] { return patient.err().contains(QStringLiteral("waiting up to 60 s")); }, 10000));
        cloud.release_stalls();
        QVERIFY(first.finish(60000) >= 0);
        QCOMPARE(patient.finish(60000), 0);

        const QString log = sandbox.log();
        const qsizetype first_done = log.indexOf(QStringLiteral("SyncFlow [CommandLine]: sync-once finished"));
        const qsizetype patient_ran =
            log.indexOf(QStringLiteral("SyncFlow [CommandLine -> Lock]: the other sync ended"));
        QVERIFY(first_done >= 0 && patient_ran > first_done);
        const FolderCount files = count_files(sandbox.storage());
        QCOMPARE(files.stored, static_cast<int>(cloud.fixture().files().size()));
        QCOMPARE(files.temporary, 0);
        const Finished history = run_to_end(environment, {QStringLiteral("history"), QStringLiteral("--json")});
        QCOMPARE(history.code, 0);
        QCOMPARE(count_of(history.out, QStringLiteral("\"version_id\"")),
                 static_cast<int>(cloud.fixture().files().size()));
    }

    // enable, status and disable under XDG_CONFIG_HOME; the entry validates and starts this program.
    void autostart_round_trip()
    {
        Sandbox sandbox;
        const QProcessEnvironment environment = sandbox.environment();
        const QString entry = sandbox.path(QStringLiteral("config/autostart/nolvar-sync.desktop"));
        const QStringList autostart{QStringLiteral("autostart")};

        Finished status = run_to_end(environment, autostart + QStringList{QStringLiteral("status")});
        QCOMPARE(status.code, 0);
        QCOMPARE(status.out, QStringLiteral("disabled\n"));

        Finished enable = run_to_end(environment, autostart + QStringList{QStringLiteral("enable")});
        QCOMPARE(enable.code, 0);
        QVERIFY(QFileInfo::exists(entry));
        const QString text = read_text(entry);
        QVERIFY2(text.contains(QStringLiteral("\nExec=") + program() + u'\n'), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\nName=Sync Client\n")));
        const Finished validate = run_tool(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.code == 0 && validate.out.isEmpty(), qPrintable(validate.out + validate.err));

        status = run_to_end(environment, autostart + QStringList{QStringLiteral("status")});
        QCOMPARE(status.out, QStringLiteral("enabled: ") + entry + u'\n');
        // Enabling twice keeps one entry.
        QCOMPARE(run_to_end(environment, autostart + QStringList{QStringLiteral("enable")}).code, 0);

        Finished disable = run_to_end(environment, autostart + QStringList{QStringLiteral("disable")});
        QCOMPARE(disable.code, 0);
        QVERIFY(!QFileInfo::exists(entry));
        disable = run_to_end(environment, autostart + QStringList{QStringLiteral("disable")});
        QCOMPARE(disable.code, 0);
        QVERIFY(disable.out.contains(QStringLiteral("was not set")));

        const Finished wrong = run_to_end(environment, autostart + QStringList{QStringLiteral("sometimes")});
        QCOMPARE(wrong.code, 2);
        QVERIFY(wrong.err.contains(QStringLiteral("unknown autostart action 'sometimes'")));
    }

    // Installed to a prefix of its own, the program runs and finds its data there.
    void installed_program_reads_installed_files()
    {
        QTemporaryDir prefix;
        const Finished install =
            run_tool(QStringLiteral(NOLVAR_CMAKE_COMMAND),
                     {QStringLiteral("--install"), test::binary_dir(), QStringLiteral("--prefix"), prefix.path()});
        QVERIFY2(install.code == 0, qPrintable(install.out + install.err));
        const QString installed = prefix.filePath(QStringLiteral("bin/nolvar-sync"));
        for (const QString &file :
             {installed, prefix.filePath(QStringLiteral("share/applications/nolvar-sync.desktop")),
              prefix.filePath(QStringLiteral("share/icons/hicolor/48x48/apps/nolvar-sync.png")),
              prefix.filePath(QStringLiteral("share/nolvar-sync/licenses/GPL-3.0.txt"))})
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));

        Sandbox sandbox;
        QProcess run;
        run.setProcessEnvironment(sandbox.environment());
        run.start(installed, {});
        QVERIFY(wait_for_log(sandbox, kInitialized));
        const QString log = sandbox.log();
        const QString themes = prefix.filePath(QStringLiteral("share/nolvar-sync/themes"));
        QVERIFY2(log.contains(QStringLiteral("Theme token source: files (themes_dir=") + themes), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("exists=True")) || log.contains(QStringLiteral("exists=true")),
                 qPrintable(log));
        run.terminate();
        QVERIFY(run.waitForFinished(15000));
        QCOMPARE(run.exitCode(), 0);
    }

    // The Debian package holds the program, its data, the menu entry, the icons and the licences,
    // and its menu entry validates.
    void debian_package_contents()
    {
        QTemporaryDir out;
        const Finished cpack =
            run_tool(QStringLiteral(NOLVAR_CPACK_COMMAND),
                     {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                      test::binary_dir() + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), out.path()},
                     300000);
        QVERIFY2(cpack.code == 0, qPrintable(cpack.out + cpack.err));
        const QStringList debs = QDir(out.path()).entryList({QStringLiteral("nolvar-sync_*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb = QDir(out.path()).filePath(debs.constFirst());

        const Finished listing = run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
        QCOMPARE(listing.code, 0);
        for (const char *path :
             {"./usr/bin/nolvar-sync", "./usr/share/applications/nolvar-sync.desktop",
              "./usr/share/icons/hicolor/16x16/apps/nolvar-sync.png",
              "./usr/share/icons/hicolor/256x256/apps/nolvar-sync.png",
              "./usr/share/icons/hicolor/scalable/apps/nolvar-sync.svg", "./usr/share/nolvar-sync/view/iconw.png",
              "./usr/share/nolvar-sync/themes/dark-theme.ts", "./usr/share/nolvar-sync/THIRD_PARTY_NOTICES.txt",
              "./usr/share/nolvar-sync/licenses/LGPL-3.0.txt", "./usr/share/doc/nolvar-sync/copyright",
              "./usr/share/doc/nolvar-sync/changelog.gz", "./usr/share/man/man1/nolvar-sync.1.gz"})
            QVERIFY2(listing.out.contains(QString::fromLatin1(path) + u'\n'), path);
        QVERIFY(!listing.out.contains(QStringLiteral("nolvar-build-tree")));

        const QString unpacked = out.filePath(QStringLiteral("root"));
        QCOMPARE(run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), deb, unpacked}).code, 0);
        const QString entry = unpacked + QStringLiteral("/usr/share/applications/nolvar-sync.desktop");
        const Finished validate = run_tool(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.code == 0 && validate.out.isEmpty(), qPrintable(validate.out + validate.err));
        const QString text = read_text(entry);
        for (const char *line : {"Name=Sync Client\n", "Exec=nolvar-sync\n", "Icon=nolvar-sync\n",
                                 "StartupWMClass=nolvar-sync\n", "Categories="})
            QVERIFY2(text.contains(QString::fromLatin1(line)), line);
    }
};

QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "test_desktop_integration.moc"

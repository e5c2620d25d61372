// The headless command line of nolvar-sync, end to end: the built program runs as a child process
// against the stand-in cloud, with a home folder of its own and a private Secret Service.
#include "cli/command_line.h"
#include "cli/setting_checks.h"
#include "project_types.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "support/test_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace nolvar;
using nolvar::standin::StandInCloud;

namespace {

const QString kUser = QStringLiteral("cli-user");
const QString kPassword = QStringLiteral("Cli-Pa55-7Q4e");

// A D-Bus session bus with an unlocked gnome-keyring of its own, so that the program's credential
// store entries ("NOLVAR/NOLVAR Sync") never reach the keyring of whoever runs the tests. The
// keyring daemon leaves when its bus goes away.
class PrivateSecretService {
public:
    explicit PrivateSecretService(const QString &root) : root_(root) {}
    ~PrivateSecretService()
    {
        if (bus_.state() != QProcess::NotRunning) {
            bus_.terminate();
            bus_.waitForFinished(5000);
        }
    }
    PrivateSecretService(const PrivateSecretService &) = delete;
    PrivateSecretService &operator=(const PrivateSecretService &) = delete;

    // Empty when it started; otherwise what went wrong.
    QString start()
    {
        for (const char *folder : {"home", "data", "runtime"})
            QDir(root_).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(QDir(root_).filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QDir(root_).filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(root_).filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(root_).filePath(QStringLiteral("runtime")));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("DISPLAY"));

        bus_.setProcessEnvironment(environment);
        bus_.setProcessChannelMode(QProcess::SeparateChannels);
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start: ") + bus_.errorString();
        while (!bus_.canReadLine())
            if (!bus_.waitForReadyRead(5000))
                return QStringLiteral("dbus-daemon printed no address");
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();

        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        QProcess keyring;
        keyring.setProcessEnvironment(environment);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        keyring.write("cli-test-keyring");
        keyring.closeWriteChannel();
        if (!keyring.waitForFinished(10000) || keyring.exitCode() != 0)
            return QStringLiteral("gnome-keyring-daemon did not start: ") +
                   QString::fromUtf8(keyring.readAllStandardError());
        return QString();
    }

    QString address() const { return address_; }

private:
    QString root_;
    QProcess bus_;
    QString address_;
};

struct RunResult {
    int exit_code = -1;
    QString out;
    QString err;
};

// One user of the program: a home folder with its own settings, history and storage folder.
struct Home {
    QString root;
    QString home() const { return QDir(root).filePath(QStringLiteral("home")); }
    QString config() const { return QDir(root).filePath(QStringLiteral("config")); }
    QString storage() const { return QDir(root).filePath(QStringLiteral("synced")); }
    QString settings_file() const { return QDir(config()).filePath(QStringLiteral("NOLVAR/NOLVAR Sync.conf")); }
    QString log_file() const { return QDir(home()).filePath(QStringLiteral(".nolvar_sync/logs/nolvar_sync.log")); }
};

QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root_;
    std::unique_ptr<PrivateSecretService> secrets_;
    std::unique_ptr<StandInCloud> cloud_;
    int home_counter_ = 0;

    Home new_home()
    {
        Home home{root_.filePath(QStringLiteral("user-%1").arg(++home_counter_))};
        QDir().mkpath(home.home());
        QDir().mkpath(home.config());
        return home;
    }

    QProcessEnvironment environment_for(const Home &home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No display: the command line must not need one.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOLVAR_API_URL"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), home.home());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.config());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home.root).filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(home.root).filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), secrets_->address());
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        return environment;
    }

    RunResult run_program(const QProcessEnvironment &environment, const QStringList &arguments,
                          const QByteArray &input = QByteArray()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(test::binary_dir() + QStringLiteral("/src/nolvar-sync"), arguments);
        if (!process.waitForStarted(10000))
            return {};
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        RunResult result;
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    RunResult run(const Home &home, const QStringList &arguments, const QByteArray &input = QByteArray()) const
    {
        return run_program(environment_for(home), arguments, input);
    }

    // Saves a complete configuration, the password through standard input.
    bool configure(const Home &home, const QString &password = kPassword) const
    {
        const RunResult result =
            run(home,
                {QStringLiteral("configure"), QStringLiteral("--username"), kUser, QStringLiteral("--password-stdin"),
                 QStringLiteral("--api-url"), cloud_->url(), QStringLiteral("--local-path"), home.storage()},
                password.toUtf8() + '\n');
        if (result.exit_code != 0)
            qWarning() << "configure failed:" << result.exit_code << result.out << result.err;
        return result.exit_code == 0;
    }

    static QString describe(const RunResult &result)
    {
        return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3")
            .arg(result.exit_code)
            .arg(result.out, result.err);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        QVERIFY2(QFileInfo::exists(test::binary_dir() + QStringLiteral("/src/nolvar-sync")),
                 "build the nolvar-sync target first");
        secrets_ = std::make_unique<PrivateSecretService>(root_.filePath(QStringLiteral("secret-service")));
        const QString problem = secrets_->start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        cloud_ = std::make_unique<StandInCloud>();
        cloud_->fixture().set_user(kUser, kPassword);
        cloud_->start();
    }

    void cleanupTestCase()
    {
        if (cloud_)
            cloud_->stop();
    }

    void cleanup()
    {
        if (cloud_)
            cloud_->clear_faults();
    }

    void help_and_version_need_no_display()
    {
        const Home home = new_home();
        QProcessEnvironment environment = environment_for(home);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));

        const RunResult help = run_program(environment, {QStringLiteral("--help")});
        QVERIFY2(help.exit_code == 0, qPrintable(describe(help)));
        for (const char *command : {"configure", "policy", "sync-once", "history", "NOLVAR_API_URL"})
            QVERIFY2(help.out.contains(QString::fromLatin1(command)), command);

        const RunResult version = run_program(environment, {QStringLiteral("--version")});
        QCOMPARE(version.exit_code, 0);
        QCOMPARE(version.out, QStringLiteral("nolvar-sync ") + application_version() + u'\n');

        for (const QStringList &arguments : {QStringList{QStringLiteral("sync-once"), QStringLiteral("-h")},
                                             QStringList{QStringLiteral("help"), QStringLiteral("sync-once")}}) {
            const RunResult command_help = run_program(environment, arguments);
            QCOMPARE(command_help.exit_code, 0);
            QVERIFY2(command_help.out.startsWith(QStringLiteral("Usage: nolvar-sync sync-once")),
                     qPrintable(command_help.out));
        }

        // Asking for help reads and writes nothing of the user's.
        QVERIFY(!QFileInfo::exists(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync"))));
        QVERIFY(!QFileInfo::exists(home.settings_file()));
    }

    // A sync without settings is refused before anything is opened, and reading commands on a
    // fresh home leave nothing behind either: no log folder, no history database.
    void sync_once_without_settings_exits_3_and_creates_nothing()
    {
        const Home home = new_home();
        const RunResult result = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(result.exit_code == 3, qPrintable(describe(result)));
        QVERIFY(result.err.contains(QStringLiteral("not configured")));
        QVERIFY(result.err.contains(QStringLiteral("user name")));
        QVERIFY(!result.out.contains(QStringLiteral("Sync finished")));

        const RunResult history = run(home, {QStringLiteral("history")});
        QCOMPARE(history.exit_code, 0);
        QCOMPARE(history.out, QStringLiteral("No versions stored yet.\n"));
        const QJsonDocument json =
            QJsonDocument::fromJson(run(home, {QStringLiteral("history"), QStringLiteral("--json")}).out.toUtf8());
        QVERIFY(json.isArray() && json.array().isEmpty());
        QCOMPARE(run(home, {QStringLiteral("configure")}).exit_code, 0);
        QCOMPARE(run(home, {QStringLiteral("policy")}).exit_code, 0);

        QVERIFY(!QFileInfo::exists(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync"))));
        QVERIFY(!QFileInfo::exists(home.settings_file()));
    }

    void configure_policy_sync_and_history()
    {
        const Home home = new_home();
        const RunResult configured =
            run(home,
                {QStringLiteral("configure"), QStringLiteral("--username"), kUser, QStringLiteral("--password-stdin"),
                 QStringLiteral("--api-url"), cloud_->url(), QStringLiteral("--local-path"), home.storage(),
                 QStringLiteral("--sync-interval"), QStringLiteral("15")},
                kPassword.toUtf8() + "\r\n");
        QVERIFY2(configured.exit_code == 0, qPrintable(describe(configured)));

        {
            QSettings saved(home.settings_file(), QSettings::IniFormat);
            QCOMPARE(saved.value(QStringLiteral("username")).toString(), kUser);
            QCOMPARE(saved.value(QStringLiteral("api_url")).toString(), cloud_->url());
            QCOMPARE(saved.value(QStringLiteral("local_path")).toString(), home.storage());
            QCOMPARE(saved.value(QStringLiteral("sync_interval")).toInt(), 15);
            QVERIFY(!saved.contains(QStringLiteral("password")));
        }
        const RunResult shown = run(home, {QStringLiteral("configure")});
        QCOMPARE(shown.exit_code, 0);
        QVERIFY2(shown.out.contains(QStringLiteral("password: (stored in the credential store)")),
                 qPrintable(shown.out));

        // Changing one field leaves the others, the password included.
        QCOMPARE(
            run(home, {QStringLiteral("configure"), QStringLiteral("--sync-interval"), QStringLiteral("20")}).exit_code,
            0);
        QCOMPARE(QSettings(home.settings_file(), QSettings::IniFormat).value(QStringLiteral("username")).toString(),
                 kUser);

        const RunResult policy = run(home, {QStringLiteral("policy"), QStringLiteral("--version-policy"),
                                            QStringLiteral("last_n"), QStringLiteral("--last-n"), QStringLiteral("1")});
        QVERIFY2(policy.exit_code == 0, qPrintable(describe(policy)));
        const RunResult policy_shown = run(home, {QStringLiteral("policy")});
        QVERIFY(policy_shown.out.contains(QStringLiteral("version_policy: last_n\n")));
        QVERIFY(policy_shown.out.contains(QStringLiteral("last_n_versions: 1\n")));

        const RunResult synced = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(synced.exit_code == 0, qPrintable(describe(synced)));
        QVERIFY2(synced.out.contains(QStringLiteral("stored  Alpha / 2 -> ")), qPrintable(synced.out));
        QVERIFY(synced.out.contains(QStringLiteral("stored  Beta / 1 -> ")));
        QVERIFY(synced.out.contains(QStringLiteral("Sync finished: 2 version(s) stored, 0 failed")));
        QCOMPARE(QFileInfo(QDir(home.storage()).filePath(QStringLiteral("Alpha/2/alpha.zip"))).size(), 2500);
        QCOMPARE(QFileInfo(QDir(home.storage()).filePath(QStringLiteral("Beta/1/beta.bin"))).size(), 70000);
        QVERIFY(!QFileInfo::exists(QDir(home.storage()).filePath(QStringLiteral("Alpha/1"))));
        const QString log = read_text(home.log_file());
        QVERIFY(log.contains(QStringLiteral("SyncFlow [Engine -> Policy]: selected_project_ids=0 version_policy=last_n "
                                            "last_n_versions=1")));

        const RunResult listed = run(home, {QStringLiteral("history"), QStringLiteral("--json")});
        QCOMPARE(listed.exit_code, 0);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(listed.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isArray(), qPrintable(listed.out));
        const QJsonArray rows = document.array();
        QCOMPARE(rows.size(), 2);
        const QJsonObject newest = rows[0].toObject();
        QCOMPARE(newest.value(QStringLiteral("version_id")).toString(), QStringLiteral("alpha-v2"));
        QCOMPARE(newest.value(QStringLiteral("project")).toString(), QStringLiteral("Alpha"));
        QCOMPARE(newest.value(QStringLiteral("timestamp")).toString(), QStringLiteral("02/01/2024 10:00 AM"));
        QCOMPARE(newest.value(QStringLiteral("size")).toString(), QStringLiteral("2 KB"));
        QCOMPARE(newest.value(QStringLiteral("file_size")).toInteger(), 2500);
        QVERIFY(QFileInfo::exists(newest.value(QStringLiteral("path")).toString()));
        QCOMPARE(rows[1].toObject().value(QStringLiteral("version_id")).toString(), QStringLiteral("beta-v1"));

        const RunResult table = run(home, {QStringLiteral("history")});
        QCOMPARE(table.exit_code, 0);
        const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].startsWith(QStringLiteral("02/01/2024 10:00 AM  Alpha")));

        // The password is in the credential store only: no file of the user's holds it.
        QDirIterator files(home.root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (!path.startsWith(home.storage()))
                QVERIFY2(!read_text(path).contains(kPassword), qPrintable(path));
        }
    }

    void sync_failures_exit_1_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected_line");
        QTest::addColumn<bool>("recovers");

        QTest::newRow("download refused")
            << QStringLiteral("download") << QStringLiteral("FAILED  Alpha / 2: ") << true;
        QTest::newRow("project listing refused")
            << QStringLiteral("readAllProjects") << QStringLiteral("FAILED  project listing: ") << true;
        QTest::newRow("version listing refused")
            << QStringLiteral("readProjectVersionsForProject") << QStringLiteral("FAILED  version listing of ") << true;
        QTest::newRow("sign-in refused") << QStringLiteral("wrong password")
                                         << QStringLiteral("FAILED  project listing: ") << false;
    }

    void sync_failures_exit_1()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected_line);
        QFETCH(bool, recovers);

        const Home home = new_home();
        QVERIFY(configure(home, fault == QStringLiteral("wrong password") ? QStringLiteral("wrong") : kPassword));
        if (fault == QStringLiteral("download"))
            cloud_->fail_download(QStringLiteral("alpha-v2"), 404);
        else if (fault != QStringLiteral("wrong password"))
            cloud_->fail_with_status(fault, 500);

        const RunResult failed = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(failed.exit_code == 1, qPrintable(describe(failed)));
        QVERIFY2(failed.out.contains(expected_line), qPrintable(failed.out));
        QVERIFY(failed.out.contains(QStringLiteral("Sync finished with failures")));

        if (!recovers)
            return;
        // The checkpoint stayed back, so the next sync fetches what was missed.
        cloud_->clear_faults();
        const RunResult again = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(again.exit_code == 0, qPrintable(describe(again)));
        QVERIFY(QFileInfo::exists(QDir(home.storage()).filePath(QStringLiteral("Alpha/2/alpha.zip"))));
        QVERIFY(QFileInfo::exists(QDir(home.storage()).filePath(QStringLiteral("Beta/1/beta.bin"))));
    }

    // The storage folder became impossible after configure: sync-once names the cause itself.
    void sync_runtime_that_cannot_start_exits_1_with_its_cause()
    {
        const Home home = new_home();
        const QString blocker = QDir(home.root).filePath(QStringLiteral("later-a-file"));
        const RunResult configured =
            run(home,
                {QStringLiteral("configure"), QStringLiteral("--username"), kUser, QStringLiteral("--password-stdin"),
                 QStringLiteral("--api-url"), cloud_->url(), QStringLiteral("--local-path"),
                 QDir(blocker).filePath(QStringLiteral("below"))},
                kPassword.toUtf8());
        QVERIFY2(configured.exit_code == 0, qPrintable(describe(configured)));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const RunResult result = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(result.exit_code == 1, qPrintable(describe(result)));
        QVERIFY2(result.err.contains(QStringLiteral("the sync could not start: Could not create the storage folder")),
                 qPrintable(describe(result)));
        QVERIFY(read_text(home.log_file()).contains(QStringLiteral("Could not create the storage folder")));
    }

    void bad_input_exits_2_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");

        const auto args = [](std::initializer_list<const char *> items) {
            QStringList list;
            for (const char *item : items)
                list.append(QString::fromUtf8(item));
            return list;
        };
        QTest::newRow("unknown command") << args({"synk-once"}) << QByteArray()
                                         << QStringLiteral("unknown command 'synk-once'");
        QTest::newRow("empty argument instead of a command")
            << args({""}) << QByteArray() << QStringLiteral("an empty argument is neither a command nor an option");
        QTest::newRow("unknown top-level option")
            << args({"--colour"}) << QByteArray() << QStringLiteral("unknown option '--colour'");
        QTest::newRow("stray argument after the tray's Qt options")
            << args({"-style", "fusion", "--bogus"}) << QByteArray()
            << QStringLiteral("takes only Qt's own options, and '--bogus' is not one of them");
        QTest::newRow("--help with an extra argument")
            << args({"--help", "configure"}) << QByteArray() << QStringLiteral("--help takes no further arguments");
        QTest::newRow("--version with an extra argument")
            << args({"--version", "now"}) << QByteArray() << QStringLiteral("--version takes no further arguments");
        QTest::newRow("help for an unknown command")
            << args({"help", "synk-once"}) << QByteArray() << QStringLiteral("unknown command 'synk-once'");
        QTest::newRow("help for two commands")
            << args({"help", "configure", "policy"}) << QByteArray() << QStringLiteral("help takes one command");
        QTest::newRow("blank user name") << args({"configure", "--username", "  "}) << QByteArray()
                                         << QStringLiteral("--username '  ' is blank");
        QTest::newRow("blank password line") << args({"configure", "--username", "u", "--password-stdin"})
                                             << QByteArray("   \n") << QStringLiteral("empty or blank");
        QTest::newRow("address with a query") << args({"configure", "--api-url", "https://cloud.example.com/?t=1"})
                                              << QByteArray() << QStringLiteral("must not carry a query");
        QTest::newRow("address with a fragment") << args({"configure", "--api-url", "https://cloud.example.com/#top"})
                                                 << QByteArray() << QStringLiteral("must not carry a fragment");
        const QString a_file = QCoreApplication::applicationFilePath();
        QTest::newRow("storage folder that is a file")
            << QStringList{QStringLiteral("configure"), QStringLiteral("--local-path"), a_file} << QByteArray()
            << QStringLiteral("is a file, not a folder");
        QTest::newRow("storage folder below a file")
            << QStringList{QStringLiteral("configure"), QStringLiteral("--local-path"), a_file + QStringLiteral("/x")}
            << QByteArray() << QStringLiteral("cannot be created: ") + a_file + QStringLiteral(" is a file");
        QTest::newRow("unknown option") << args({"configure", "--colour"}) << QByteArray()
                                        << QStringLiteral("Unknown option 'colour'");
        QTest::newRow("option without its value")
            << args({"configure", "--username"}) << QByteArray() << QStringLiteral("Missing value after '--username'");
        QTest::newRow("interval not a number") << args({"configure", "--sync-interval", "often"}) << QByteArray()
                                               << QStringLiteral("--sync-interval wants a whole number");
        QTest::newRow("interval of zero") << args({"configure", "--sync-interval", "0"}) << QByteArray()
                                          << QStringLiteral("--sync-interval wants a whole number");
        QTest::newRow("address without scheme")
            << args({"configure", "--api-url", "cloud.example.com"}) << QByteArray() << QStringLiteral("--api-url");
        QTest::newRow("password without a user name")
            << args({"configure", "--password-stdin"}) << QByteArray("secret\n") << QStringLiteral("needs a user name");
        QTest::newRow("no password on standard input") << args({"configure", "--username", "u", "--password-stdin"})
                                                       << QByteArray() << QStringLiteral("found no password");
        QTest::newRow("empty password line")
            << args({"configure", "--username", "u", "--password-stdin"}) << QByteArray("\n")
            << QStringLiteral("password read from standard input is empty");
        QTest::newRow("last-n not a number")
            << args({"policy", "--last-n", "many"}) << QByteArray() << QStringLiteral("--last-n wants a whole number");
        QTest::newRow("last-n below one")
            << args({"policy", "--last-n", "-2"}) << QByteArray() << QStringLiteral("--last-n wants a whole number");
        // The History window's spin box cannot show more; a larger N would be cut there.
        QTest::newRow("last-n above what the History window shows")
            << args({"policy", "--last-n", "10000"}) << QByteArray() << QStringLiteral("from 1 to 9999");
        QTest::newRow("version policy in the wrong case")
            << args({"policy", "--version-policy", "Last_N"}) << QByteArray() << QStringLiteral("one of all, last_n");
        QTest::newRow("time that is no time")
            << args({"policy", "--version-policy", "updated_after_time", "--updated-after", "yesterday"})
            << QByteArray() << QStringLiteral("--updated-after wants an ISO 8601 time");
        QTest::newRow("updated_after_time without a time") << args({"policy", "--version-policy", "updated_after_time"})
                                                           << QByteArray() << QStringLiteral("needs --updated-after");
        QTest::newRow("delete-older without last_n")
            << args({"policy", "--version-policy", "all", "--delete-older"}) << QByteArray()
            << QStringLiteral("applies only to --version-policy last_n");
        QTest::newRow("sync-once with an argument")
            << args({"sync-once", "now"}) << QByteArray() << QStringLiteral("unexpected argument 'now'");
        QTest::newRow("history with an unknown option")
            << args({"history", "--xml"}) << QByteArray() << QStringLiteral("Unknown option 'xml'");
    }

    void bad_input_exits_2()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);

        const Home home = new_home();
        const RunResult result = run(home, arguments, input);
        QVERIFY2(result.exit_code == 2, qPrintable(describe(result)));
        QVERIFY2(result.err.contains(message), qPrintable(describe(result)));
        QVERIFY2(result.out.isEmpty(), qPrintable(describe(result)));
        // Bad input changes nothing and creates nothing.
        QVERIFY(!QFileInfo::exists(home.settings_file()));
        QVERIFY(!QFileInfo::exists(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync"))));
    }

    // configure is all or nothing: a password that cannot be stored leaves every setting as it was.
    void unusable_credential_store_exits_2_and_changes_nothing()
    {
        const Home configured = new_home();
        QVERIFY(configure(configured));
        const QString settings_before = read_text(configured.settings_file());
        const Home fresh = new_home();

        const QStringList full_configure{QStringLiteral("configure"),
                                         QStringLiteral("--username"),
                                         kUser,
                                         QStringLiteral("--password-stdin"),
                                         QStringLiteral("--local-path"),
                                         fresh.storage(),
                                         QStringLiteral("--sync-interval"),
                                         QStringLiteral("45")};
        const struct {
            const Home &home;
            QStringList arguments;
        } runs[] = {
            {fresh, full_configure},
            {configured, {QStringLiteral("configure"), QStringLiteral("--password-stdin")}},
            {configured, {QStringLiteral("configure"), QStringLiteral("--sync-interval"), QStringLiteral("45")}},
            {configured, {QStringLiteral("sync-once")}},
        };
        for (const auto &attempt : runs) {
            QProcessEnvironment environment = environment_for(attempt.home);
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + root_.filePath(QStringLiteral("no-such-bus")));
            const RunResult result = run_program(environment, attempt.arguments, kPassword.toUtf8() + '\n');
            QVERIFY2(result.exit_code == 2, qPrintable(describe(result)));
            QVERIFY2(result.err.contains(QStringLiteral("the credential store cannot be used")),
                     qPrintable(describe(result)));
            QVERIFY2(!result.out.contains(QStringLiteral("Settings saved.")), qPrintable(describe(result)));
        }
        QVERIFY(!QFileInfo::exists(fresh.settings_file()));
        QCOMPARE(read_text(configured.settings_file()), settings_before);
    }

    // A settings file that cannot be written is reported, and the password stays as it was.
    void unwritable_settings_exit_2_and_keep_the_password()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        const QString saved = read_text(home.settings_file());
        // A folder in place of the settings file: not even root can write it.
        QVERIFY(QFile::remove(home.settings_file()));
        QVERIFY(QDir().mkpath(home.settings_file()));

        const QList<QPair<QStringList, QByteArray>> attempts{
            {{QStringLiteral("configure"), QStringLiteral("--username"), kUser, QStringLiteral("--password-stdin")},
             QByteArray("another-password\n")},
            {{QStringLiteral("policy"), QStringLiteral("--version-policy"), QStringLiteral("last_n")}, QByteArray()},
        };
        for (const auto &[arguments, input] : attempts) {
            const RunResult result = run(home, arguments, input);
            QVERIFY2(result.exit_code == 2, qPrintable(describe(result)));
            QVERIFY2(result.err.contains(QStringLiteral("could not be written")), qPrintable(describe(result)));
            QVERIFY2(!result.out.contains(QStringLiteral(" saved.")), qPrintable(describe(result)));
        }

        QVERIFY(QDir(home.settings_file()).removeRecursively());
        QFile file(home.settings_file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(saved.toUtf8());
        file.close();
        // The stand-in accepts only the first password: a sync proves it was put back.
        const RunResult synced = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(synced.exit_code == 0, qPrintable(describe(synced)));
    }

    // Another user name brings no password along; the earlier account keeps its own.
    void new_user_name_does_not_inherit_the_password()
    {
        const Home home = new_home();
        QVERIFY(configure(home));

        const RunResult renamed =
            run(home, {QStringLiteral("configure"), QStringLiteral("--username"), QStringLiteral("someone-else")});
        QVERIFY2(renamed.exit_code == 0, qPrintable(describe(renamed)));
        QVERIFY2(renamed.out.contains(QStringLiteral("password: (none)")), qPrintable(renamed.out));
        QVERIFY(renamed.out.contains(QStringLiteral("No password is stored for 'someone-else'")));
        const RunResult refused = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(refused.exit_code == 3, qPrintable(describe(refused)));
        QVERIFY(refused.err.contains(QStringLiteral("password")));

        const RunResult back = run(home, {QStringLiteral("configure"), QStringLiteral("--username"), kUser});
        QVERIFY2(back.out.contains(QStringLiteral("password: (stored in the credential store)")), qPrintable(back.out));
        QCOMPARE(run(home, {QStringLiteral("sync-once")}).exit_code, 0);
    }

    // Which arguments start the tray application and which go to the command line.
    void arguments_choose_tray_or_command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("command_line");

        QTest::newRow("no arguments: tray") << QStringList() << false;
        QTest::newRow("Qt option with its value: tray")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} << false;
        QTest::newRow("Qt option with two dashes and '=': tray")
            << QStringList{QStringLiteral("--style=fusion")} << false;
        QTest::newRow("session restore and a Qt flag: tray")
            << QStringList{QStringLiteral("-session"), QStringLiteral("1a2b"), QStringLiteral("-reverse")} << false;
        QTest::newRow("empty argument: command line") << QStringList{QString()} << true;
        QTest::newRow("unknown option: command line") << QStringList{QStringLiteral("--colour")} << true;
        QTest::newRow("Qt option without its value: command line") << QStringList{QStringLiteral("-platform")} << true;
        QTest::newRow("Qt option, then a stray argument: command line")
            << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("x")} << true;
        QTest::newRow("a command") << QStringList{QStringLiteral("configure")} << true;
        QTest::newRow("help word") << QStringList{QStringLiteral("help")} << true;
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << true;
    }

    void arguments_choose_tray_or_command_line()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, command_line);
        QCOMPARE(cli::is_command(arguments), command_line);
    }

    void api_url_checks_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("problem"); // empty: accepted

        QTest::newRow("empty: the default endpoint") << QString() << QString();
        QTest::newRow("secure address") << QStringLiteral("https://cloud.example.com") << QString();
        QTest::newRow("loopback with port and path") << QStringLiteral("http://127.0.0.1:8080/base") << QString();
        QTest::newRow("no scheme") << QStringLiteral("cloud.example.com") << QStringLiteral("is not a service address");
        QTest::newRow("other scheme") << QStringLiteral("ftp://cloud.example.com")
                                      << QStringLiteral("is not a service address");
        QTest::newRow("query") << QStringLiteral("https://cloud.example.com/?tenant=a")
                               << QStringLiteral("must not carry a query");
        QTest::newRow("empty query") << QStringLiteral("https://cloud.example.com?") << QStringLiteral("query");
        QTest::newRow("fragment") << QStringLiteral("https://cloud.example.com/#x")
                                  << QStringLiteral("must not carry a fragment");
    }

    void api_url_checks()
    {
        QFETCH(QString, address);
        QFETCH(QString, problem);
        const std::optional<QString> found = cli::api_url_problem(address);
        QCOMPARE(found.has_value(), !problem.isEmpty());
        if (found)
            QVERIFY2(found->contains(problem), qPrintable(*found));
    }

    void storage_folder_checks_data()
    {
        QTest::addColumn<QString>("relative_path"); // below a scratch folder holding the file "file"
        QTest::addColumn<QString>("problem");       // empty: accepted

        QTest::newRow("existing folder") << QString() << QString();
        QTest::newRow("folders still to create") << QStringLiteral("new/deeper") << QString();
        QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("is a file, not a folder");
        QTest::newRow("below a file") << QStringLiteral("file/below") << QStringLiteral("cannot be created: ");
    }

    void storage_folder_checks()
    {
        QFETCH(QString, relative_path);
        QFETCH(QString, problem);
        QTemporaryDir scratch;
        QFile file(scratch.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const QString path = QDir::cleanPath(scratch.filePath(relative_path));
        const std::optional<QString> found = cli::storage_folder_problem(path);
        QCOMPARE(found.has_value(), !problem.isEmpty());
        if (found)
            QVERIFY2(found->contains(problem), qPrintable(*found));
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("new")))); // checking creates nothing
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)

#include "test_command_line.moc"

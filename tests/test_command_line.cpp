// The headless command line of nolvar-sync, end to end: the built program runs as a child process
// against the stand-in cloud, with a home folder of its own and a private Secret Service.
#include "cli/autostart_entry.h"
#include "cli/command_line.h"
#include "helpers/sha256_digest.h"
#include "project_types.h"
#include "sqlite_project_database.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "stand_in_cloud/stand_in_fixture.h"
#include "stand_in_cloud/test_certificate.h"
#include "support/loopback_proxy.h"
#include "support/raw_database.h"
#include "support/test_paths.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace nolvar;
using nolvar::standin::StandInCloud;
using nolvar::standin::StandInFixture;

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

// A history of six versions in four projects, two of which share the name "Twin", written as the
// sync writes it.
void write_filter_history(const Home &home)
{
    SQLiteProjectDatabase database(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db")));
    const auto project = [&](const char *id, const char *name) {
        database.save_project({QString::fromLatin1(id), QString::fromLatin1(name), QStringLiteral("vendor"),
                               QStringLiteral("ide"), QStringLiteral("2024-01-01T00:00:00Z")});
    };
    const auto version = [&](const char *project_id, const char *id, const char *updated_time) {
        ProjectVersion stored;
        stored.id = QString::fromLatin1(id);
        stored.version = stored.id;
        stored.file_name = QStringLiteral("f.zip");
        stored.file_size = 2048;
        stored.download_url = QStringLiteral("http://127.0.0.1/f");
        // Text that JSON must escape, and text it must not.
        stored.commitMessage = QStringLiteral("Fix \"pump\" \\ curve\n\t\u00fcber\x01 \u6cf5");
        stored.updated_time = QString::fromLatin1(updated_time);
        database.save_version(QString::fromLatin1(project_id), stored, QStringLiteral("/s/") + stored.id);
    };
    project("p-alpha", "Alpha");
    project("p-beta", "Beta");
    project("p-twin-1", "Twin");
    project("p-twin-2", "Twin");
    version("p-alpha", "a1", "2024-01-10T08:00:00Z");
    version("p-alpha", "a2", "2024-03-01T00:00:00Z");
    version("p-alpha", "a3", "2024-05-20T12:00:00Z");
    version("p-beta", "b1", "2024-02-15T09:30:00Z");
    version("p-twin-1", "t1", "2024-04-01T00:00:00Z");
    version("p-twin-2", "t2", "2024-02-29T23:59:59Z");
}

QStringList json_version_ids(const QString &json)
{
    QStringList ids;
    const QJsonArray rows = QJsonDocument::fromJson(json.toUtf8()).array();
    for (const QJsonValue &row : rows)
        ids.append(row.toObject().value(QStringLiteral("version_id")).toString());
    return ids;
}

QString history_database_of(const Home &home)
{
    return QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db"));
}

// A version set aside as the sync notes it, with the cause as the download worker words it.
NotStoredVersion noted_version(const char *project_id, const char *project_name, const char *version_id,
                               const char *label, const char *cause, const char *next_attempt_utc)
{
    NotStoredVersion version;
    version.version_id = QString::fromLatin1(version_id);
    version.project_id = QString::fromLatin1(project_id);
    version.project_name = QString::fromLatin1(project_name);
    version.version_label = QString::fromLatin1(label);
    version.file_name = version.version_id + QStringLiteral(".zip");
    version.updated_time = QStringLiteral("2024-02-01T10:00:00Z");
    version.file_size = 4096;
    version.cause = QString::fromLatin1(cause);
    version.attempts = 2;
    version.first_failed_utc = QStringLiteral("2024-02-02T08:00:00Z");
    version.next_attempt_utc = QString::fromLatin1(next_attempt_utc);
    return version;
}

QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The permission bits of a file or folder.
mode_t mode_of(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// Sets the process's umask for a scope: child processes started in it inherit it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t saved_;
};

// Characters that only a terminal or a log reader would act on; a line feed ends a line.
bool has_raw_control_characters(const QString &text)
{
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != u'\n') || code == 0x7f || (code >= 0x80 && code <= 0x9f))
            return true;
    }
    return false;
}

bool write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and folder under the paths (the paths included), each with its modification time to
// the nanosecond and, for a file, its bytes: what a command that only reads must leave alone.
QMap<QString, QByteArray> snapshot(const QStringList &paths)
{
    QMap<QString, QByteArray> entries;
    const auto add = [&entries](const QString &path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return;
        QByteArray entry = QByteArray::number(static_cast<qint64>(info.st_mtim.tv_sec)) + '.' +
                           QByteArray::number(static_cast<qint64>(info.st_mtim.tv_nsec)) + '|';
        if (S_ISREG(info.st_mode))
            entry += read_bytes(path);
        entries.insert(path, entry);
    };
    for (const QString &path : paths) {
        add(path);
        QDirIterator below(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (below.hasNext())
            add(below.next());
    }
    return entries;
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
            QVERIFY2(command_help.out.contains(QStringLiteral("--quiet")), qPrintable(command_help.out));
            QVERIFY2(command_help.out.contains(QStringLiteral("--retry")), qPrintable(command_help.out));
            QVERIFY2(command_help.out.contains(QStringLiteral("4 when versions set aside")),
                     qPrintable(command_help.out));
        }
        const RunResult history_help = run_program(environment, {QStringLiteral("help"), QStringLiteral("history")});
        QVERIFY2(history_help.out.contains(QStringLiteral("--not-stored")), qPrintable(history_help.out));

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
        const RunResult shown = run(home, {QStringLiteral("configure")});
        QCOMPARE(shown.exit_code, 0);
        QVERIFY2(shown.out.contains(QStringLiteral("sync: not configured; missing: user name (--username), password "
                                                   "(--password-stdin), storage folder (--local-path)")),
                 qPrintable(shown.out));
        QCOMPARE(run(home, {QStringLiteral("policy")}).exit_code, 0);

        QVERIFY(!QFileInfo::exists(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync"))));
        QVERIFY(!QFileInfo::exists(home.settings_file()));
    }

    // configure sets the network: the proxy's password goes to the credential store, and a sync
    // reaches the cloud through the proxy or fails naming it; "none" goes straight there again.
    void configure_sets_the_network_a_sync_uses()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        test::LoopbackProxy proxy(test::LoopbackProxy::Access::Open, QStringLiteral("proxy-user"),
                                  QStringLiteral("proxy-secret-5A"));
        QVERIFY2(proxy.start(), qPrintable(proxy.problem()));
        const standin::CertificateFiles made =
            standin::make_self_signed_certificate(QDir(home.root).filePath(QStringLiteral("tls")));

        const RunResult set =
            run(home,
                {QStringLiteral("configure"), QStringLiteral("--proxy"), proxy.url(), QStringLiteral("--proxy-user"),
                 QStringLiteral("proxy-user"), QStringLiteral("--proxy-password-stdin"), QStringLiteral("--ca-file"),
                 made.certificate},
                QByteArray("proxy-secret-5A\n"));
        QVERIFY2(set.exit_code == 0, qPrintable(describe(set)));
        QVERIFY2(set.out.contains(QStringLiteral("proxy: %1\n").arg(proxy.url())), qPrintable(set.out));
        QVERIFY2(set.out.contains(QStringLiteral("proxy_user: proxy-user\n")), qPrintable(set.out));
        QVERIFY2(set.out.contains(QStringLiteral("proxy_password: (stored in the credential store)\n")),
                 qPrintable(set.out));
        QVERIFY2(set.out.contains(
                     QStringLiteral("trusted_certificates: %1 (besides the system's roots)").arg(made.certificate)),
                 qPrintable(set.out));
        QFile settings_file(home.settings_file());
        QVERIFY(settings_file.open(QIODevice::ReadOnly));
        QVERIFY(!settings_file.readAll().contains("proxy-secret-5A"));

        const RunResult through = run(home, {QStringLiteral("sync-once"), QStringLiteral("--quiet")});
        QVERIFY2(through.exit_code == 0, qPrintable(describe(through)));
        QVERIFY2(proxy.requests_for_port(cloud_->port()) > 0, qPrintable(proxy.log_text()));

        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(test::closed_loopback_port());
        QCOMPARE(run(home, {QStringLiteral("configure"), QStringLiteral("--proxy"), closed}).exit_code, 0);
        const RunResult refused = run(home, {QStringLiteral("sync-once"), QStringLiteral("--quiet")});
        QCOMPARE(refused.exit_code, 1);
        QVERIFY2(QString(refused.out + refused.err)
                     .contains(QStringLiteral("the proxy %1 could not be reached").arg(closed)),
                 qPrintable(describe(refused)));

        const RunResult direct =
            run(home, {QStringLiteral("configure"), QStringLiteral("--proxy"), QStringLiteral("none")});
        QVERIFY2(direct.out.contains(QStringLiteral("proxy: none")), qPrintable(direct.out));
        QVERIFY2(direct.out.contains(QStringLiteral("proxy_user: proxy-user\n")), qPrintable(direct.out));
        QCOMPARE(run(home, {QStringLiteral("sync-once"), QStringLiteral("--quiet")}).exit_code, 0);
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
        QVERIFY2(shown.out.contains(QStringLiteral("sync: configured\n")), qPrintable(shown.out));
        QVERIFY(QFileInfo(home.storage()).isDir()); // a save creates the folder it checked

        QVERIFY2(shown.out.contains(QStringLiteral("download_limit: unlimited\n")), qPrintable(shown.out));
        QVERIFY2(shown.out.contains(QStringLiteral("min_free_mb: 1024 (")), qPrintable(shown.out));

        // Changing one field leaves the others, the password included.
        QCOMPARE(
            run(home, {QStringLiteral("configure"), QStringLiteral("--sync-interval"), QStringLiteral("20")}).exit_code,
            0);
        const RunResult limited =
            run(home, {QStringLiteral("configure"), QStringLiteral("--max-rate"), QStringLiteral("2048")});
        QVERIFY2(limited.exit_code == 0, qPrintable(describe(limited)));
        QVERIFY2(limited.out.contains(QStringLiteral("download_limit: 2048 KiB/s\n")), qPrintable(limited.out));
        QCOMPARE(
            QSettings(home.settings_file(), QSettings::IniFormat).value(QStringLiteral("download_limit_kib")).toInt(),
            2048);
        QCOMPARE(QSettings(home.settings_file(), QSettings::IniFormat).value(QStringLiteral("username")).toString(),
                 kUser);
        const RunResult reserve =
            run(home, {QStringLiteral("configure"), QStringLiteral("--min-free-mb"), QStringLiteral("500")});
        QVERIFY2(reserve.exit_code == 0, qPrintable(describe(reserve)));
        QVERIFY2(reserve.out.contains(QStringLiteral("min_free_mb: 500 (")), qPrintable(reserve.out));
        QCOMPARE(QSettings(home.settings_file(), QSettings::IniFormat).value(QStringLiteral("min_free_mb")).toInt(),
                 500);

        const RunResult policy = run(home, {QStringLiteral("policy"), QStringLiteral("--version-policy"),
                                            QStringLiteral("last_n"), QStringLiteral("--last-n"), QStringLiteral("1")});
        QVERIFY2(policy.exit_code == 0, qPrintable(describe(policy)));
        const RunResult policy_shown = run(home, {QStringLiteral("policy")});
        QVERIFY(policy_shown.out.contains(QStringLiteral("version_policy: last_n\n")));
        QVERIFY(policy_shown.out.contains(QStringLiteral("last_n_versions: 1\n")));

        // The tray's pause holds the tray's timed syncs only, never a sync-once.
        QSettings(home.settings_file(), QSettings::IniFormat).setValue(QStringLiteral("sync_paused"), true);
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
        // The limit saved above reaches the sync that starts next.
        QVERIFY(log.contains(QStringLiteral("Download limit: 2048 KiB/s for all downloads of this sync together")));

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

        // A refused download is set aside instead: see download_refused_for_good_is_set_aside_and_retried.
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
        if (fault != QStringLiteral("wrong password"))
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

    // A download the cloud refuses: sync-once says the refusal with its HTTP status, the log keeps
    // the worker's reason with it, and only 401 and 403 point at the sign-in.
    void refused_download_names_its_status_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("sign_in_hint");
        QTest::newRow("404") << 404 << QStringLiteral("the cloud refused the download (HTTP 404)") << false;
        QTest::newRow("403") << 403
                             << QStringLiteral("the cloud refused the download (HTTP 403), which often means the "
                                               "sign-in failed")
                             << true;
        QTest::newRow("500") << 500 << QStringLiteral("the cloud refused the download (HTTP 500)") << false;
    }

    void refused_download_names_its_status()
    {
        QFETCH(int, status);
        QFETCH(QString, said);
        QFETCH(bool, sign_in_hint);
        const Home home = new_home();
        QVERIFY(configure(home));
        cloud_->fail_download(QStringLiteral("alpha-v2"), status);

        const RunResult result = run(home, {QStringLiteral("sync-once")});
        // 1 while a failed download holds the sync back, 4 once it is set aside instead.
        QVERIFY2(result.exit_code == 1 || result.exit_code == 4, qPrintable(describe(result)));
        QVERIFY2(result.out.contains(QStringLiteral("FAILED  Alpha / 2: ") + said + u'\n'), qPrintable(result.out));
        QCOMPARE(result.out.contains(QStringLiteral("often means the sign-in failed: check the user name, password "
                                                    "and address with 'nolvar-sync configure'")),
                 sign_in_hint);
        QVERIFY(read_text(home.log_file())
                    .contains(QStringLiteral("download_stream returned no content (HTTP %1)").arg(status)));
    }

    // sync-once shows one progress line only on a terminal and without --quiet; it is rewritten in
    // place, and every per-version line and the summary start on a line of their own. Output to a
    // pipe has the per-version lines and the summary only. One download trickles, so that the sync
    // lasts several refreshes of the line.
    void sync_once_progress_line_only_on_a_terminal_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("pipe: the lines as always") << false << false;
        QTest::newRow("terminal: a progress line rewritten in place") << true << false;
        QTest::newRow("terminal with --quiet: no progress line") << true << true;
    }

    void sync_once_progress_line_only_on_a_terminal()
    {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
#ifndef Q_OS_LINUX
        if (terminal)
            QSKIP("runs the program on a pseudo-terminal through util-linux's script");
#endif
        const Home home = new_home();
        QVERIFY(configure(home));
        cloud_->trickle(QStringLiteral("/files/alpha-v2"), std::chrono::milliseconds(1), 1);
        QStringList arguments{QStringLiteral("sync-once")};
        if (quiet)
            arguments.append(QStringLiteral("--quiet"));

        RunResult result;
        if (terminal) {
            // script gives the program a pseudo-terminal as its standard output and copies what it
            // writes there; the terminal turns each line feed into a carriage return and line feed.
            QProcessEnvironment environment = environment_for(home);
            environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
            QStringList quoted{u'\'' + test::binary_dir() + QStringLiteral("/src/nolvar-sync'")};
            for (const QString &argument : arguments)
                quoted.append(argument);
            QProcess script;
            script.setProcessEnvironment(environment);
            script.start(QStringLiteral("script"),
                         {QStringLiteral("-qefc"), quoted.join(u' '), QStringLiteral("/dev/null")});
            QVERIFY(script.waitForStarted(10000));
            QVERIFY(script.waitForFinished(60000));
            result.exit_code = script.exitCode();
            result.out =
                QString::fromUtf8(script.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            result.err = QString::fromUtf8(script.readAllStandardError());
        } else {
            result = run(home, arguments);
        }
        QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
        const QString shown =
            QString(result.out).replace(u'\r', QStringLiteral("<CR>")).replace(u'\x1b', QStringLiteral("<ESC>"));
        QVERIFY2(result.out.contains(QStringLiteral("Sync finished: 3 version(s) stored, 0 failed")),
                 qPrintable(shown));

        const QRegularExpression progress(QStringLiteral("\rSyncing: (\\d+) of (\\d+) versions"));
        const bool expected = terminal && !quiet;
        QCOMPARE(result.out.contains(progress), expected);
        if (!expected) {
            // Nothing a terminal would act on: the lines are exactly those sync-once always printed.
            QVERIFY2(!result.out.contains(u'\r') && !result.out.contains(u'\x1b'), qPrintable(shown));
            for (const QString &line : result.out.split(u'\n', Qt::SkipEmptyParts))
                QVERIFY2(line.startsWith(QStringLiteral("stored  ")) ||
                             line.startsWith(QStringLiteral("Sync finished")) ||
                             line.startsWith(QStringLiteral("Log: ")),
                         qPrintable(line));
            return;
        }
        QVERIFY2(result.out.count(QStringLiteral("\rSyncing: ")) >= 2, qPrintable(shown));
        // The line is taken away before anything else prints: each other line starts at the left.
        const QString cleared = QStringLiteral("\r\x1b[K");
        for (const QString &line : {QStringLiteral("stored  Alpha / 2 -> "), QStringLiteral("Sync finished: ")}) {
            const qsizetype at = result.out.indexOf(line);
            QVERIFY2(at > 0, qPrintable(shown));
            QVERIFY2(result.out.mid(at - cleared.size(), cleared.size()) == cleared || result.out.at(at - 1) == u'\n',
                     qPrintable(shown));
        }
        QVERIFY2(result.out.endsWith(u'\n') && !result.out.section(u'\n', -2).contains(QStringLiteral("Syncing")),
                 qPrintable(shown));
    }

    // The storage folder went away after configure (a share that dropped out, a folder removed, a
    // file in the way): sync-once fails with the cause and creates nothing in its place.
    void sync_once_with_missing_storage_folder_exits_1_and_creates_nothing_data()
    {
        QTest::addColumn<bool>("file_in_the_way");
        QTest::newRow("storage folder removed") << false;
        QTest::newRow("a file in place of the folder above it") << true;
    }

    void sync_once_with_missing_storage_folder_exits_1_and_creates_nothing()
    {
        QFETCH(bool, file_in_the_way);
        const Home home = new_home();
        const QString above = QDir(home.root).filePath(QStringLiteral("share"));
        const QString storage = QDir(above).filePath(QStringLiteral("below"));
        const RunResult configured =
            run(home,
                {QStringLiteral("configure"), QStringLiteral("--username"), kUser, QStringLiteral("--password-stdin"),
                 QStringLiteral("--api-url"), cloud_->url(), QStringLiteral("--local-path"), storage},
                kPassword.toUtf8());
        QVERIFY2(configured.exit_code == 0, qPrintable(describe(configured)));
        QVERIFY(QDir(above).removeRecursively());
        if (file_in_the_way) {
            QFile file(above);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        const RunResult result = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(result.exit_code == 1, qPrintable(describe(result)));
        const QString message = QStringLiteral("The storage folder '%1' is missing; is its drive or share connected?")
                                    .arg(QDir::toNativeSeparators(storage));
        QVERIFY2(result.out.contains(message), qPrintable(describe(result)));
        QVERIFY(read_text(home.log_file()).contains(QStringLiteral("WARNING | ") + message));
        QVERIFY(!QFileInfo(storage).isDir());
        QCOMPARE(QFileInfo(above).isFile(), file_in_the_way);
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
                                         << QStringLiteral("--username '  ' refused. Enter a user name");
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
        QTest::newRow("empty storage folder") << args({"configure", "--local-path", ""}) << QByteArray()
                                              << QStringLiteral("Choose the folder that receives the version files");
        QTest::newRow("address with user and password")
            << args({"configure", "--api-url", "https://bob:hunter2@cloud.example.com"}) << QByteArray()
            << QStringLiteral("--api-url refused. The address must not carry a user name or password");
        QTest::newRow("interval above the limit") << args({"configure", "--sync-interval", "1441"}) << QByteArray()
                                                  << QStringLiteral("--sync-interval wants a whole number");
        QTest::newRow("download limit above the largest")
            << args({"configure", "--max-rate", "10000001"}) << QByteArray()
            << QStringLiteral("--max-rate '10000001' refused. Enter the download limit as a whole number of KiB/s "
                              "from 0 to 10000000; 0 means unlimited.");
        QTest::newRow("download limit not a number")
            << args({"configure", "--max-rate", "fast"}) << QByteArray()
            << QStringLiteral("--max-rate 'fast' refused. Enter the download limit");
        QTest::newRow("negative download limit")
            << args({"configure", "--max-rate", "-1"}) << QByteArray() << QStringLiteral("--max-rate '-1' refused.");
        QTest::newRow("negative free-space reserve") << args({"configure", "--min-free-mb", "-1"}) << QByteArray()
                                                     << QStringLiteral("--min-free-mb wants a whole number");
        const QString notes = QDir(test::source_dir()).filePath(QStringLiteral("README.md"));
        QTest::newRow("certificates file without a certificate")
            << QStringList{QStringLiteral("configure"), QStringLiteral("--ca-file"), notes} << QByteArray()
            << QStringLiteral("--ca-file '%1' refused. %1 holds no PEM certificate").arg(notes);
        QTest::newRow("proxy that is no http proxy")
            << args({"configure", "--proxy", "socks5://proxy:1080"}) << QByteArray()
            << QStringLiteral("--proxy refused. Only an http:// proxy is supported");
        QTest::newRow("proxy with its password in the address")
            << args({"configure", "--proxy", "http://bob:hunter2@proxy:8080"}) << QByteArray()
            << QStringLiteral("must not carry a user name or password");
        QTest::newRow("proxy password without a proxy user")
            << args({"configure", "--proxy-password-stdin"}) << QByteArray("secret\n")
            << QStringLiteral("a proxy password needs a proxy user name (--proxy-user)");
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
        QTest::newRow("history limit of zero")
            << args({"history", "--limit", "0"}) << QByteArray() << QStringLiteral("--limit wants a whole number");
        QTest::newRow("history limit not a number") << args({"history", "--json", "--limit", "all"}) << QByteArray()
                                                    << QStringLiteral("--limit wants a whole number");
        QTest::newRow("history since that is no time") << args({"history", "--since", "yesterday"}) << QByteArray()
                                                       << QStringLiteral("--since wants an ISO 8601 time");
        QTest::newRow("history project without a name")
            << args({"history", "--project"}) << QByteArray() << QStringLiteral("Missing value after '--project'");
    }

    // The filters of history are applied by the database; the JSON and the table list the same
    // rows, newest first.
    void history_filters_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("expected");
        const auto args = [](std::initializer_list<const char *> items) {
            QStringList list;
            for (const char *item : items)
                list.append(QString::fromUtf8(item));
            return list;
        };
        const auto ids = args;
        QTest::newRow("no filter lists every version") << QStringList() << ids({"a3", "t1", "a2", "t2", "b1", "a1"});
        QTest::newRow("project by id") << args({"--project", "p-alpha"}) << ids({"a3", "a2", "a1"});
        QTest::newRow("project by name") << args({"--project", "Beta"}) << ids({"b1"});
        QTest::newRow("a name two projects share") << args({"--project", "Twin"}) << ids({"t1", "t2"});
        QTest::newRow("names compare exactly") << args({"--project", "alpha"}) << QStringList();
        QTest::newRow("since includes the time itself")
            << args({"--since", "2024-03-01T00:00:00Z"}) << ids({"a3", "t1", "a2"});
        QTest::newRow("since with an offset is taken in UTC")
            << args({"--since", "2024-03-01T01:00:00+01:00"}) << ids({"a3", "t1", "a2"});
        QTest::newRow("since a date alone") << args({"--since", "2024-02-29"}) << ids({"a3", "t1", "a2", "t2"});
        QTest::newRow("limit keeps the newest") << args({"--limit", "2"}) << ids({"a3", "t1"});
        QTest::newRow("limit above the count") << args({"--limit", "100"}) << ids({"a3", "t1", "a2", "t2", "b1", "a1"});
        QTest::newRow("every filter at once")
            << args({"--project", "p-alpha", "--since", "2024-02-01", "--limit", "1"}) << ids({"a3"});
        QTest::newRow("nothing after the newest") << args({"--since", "2025-01-01"}) << QStringList();
    }

    void history_filters()
    {
        QFETCH(QStringList, filters);
        QFETCH(QStringList, expected);
        const Home home = new_home();
        write_filter_history(home);

        const RunResult listed = run(home, QStringList{QStringLiteral("history"), QStringLiteral("--json")} + filters);
        QVERIFY2(listed.exit_code == 0, qPrintable(describe(listed)));
        QJsonParseError error{};
        QJsonDocument::fromJson(listed.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(listed.out));
        QCOMPARE(json_version_ids(listed.out), expected);

        const RunResult table = run(home, QStringList{QStringLiteral("history")} + filters);
        QVERIFY2(table.exit_code == 0, qPrintable(describe(table)));
        const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
        if (expected.isEmpty()) {
            QCOMPARE(lines, QStringList{QStringLiteral("No stored versions match.")});
            return;
        }
        QCOMPARE(lines.size(), expected.size() + 1);
        for (qsizetype k = 0; k < expected.size(); ++k)
            QVERIFY2(lines[k + 1].endsWith(QStringLiteral("/s/") + expected[k]), qPrintable(table.out));
        // Every column starts where its title starts, in every line.
        const qsizetype path_column = lines[0].indexOf(QStringLiteral("Path"));
        for (const QString &line : lines)
            QCOMPARE(line.indexOf(QStringLiteral("/s/")) == path_column || line == lines[0], true);
    }

    // The array is written as the rows are read; it is still the same JSON a whole document gives.
    void history_json_is_one_indented_array()
    {
        const Home home = new_home();
        write_filter_history(home);
        const RunResult listed = run(home, {QStringLiteral("history"), QStringLiteral("--json")});
        const QJsonDocument document = QJsonDocument::fromJson(listed.out.toUtf8());
        QVERIFY(document.isArray());
        QCOMPARE(listed.out, QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
        const RunResult none = run(home, {QStringLiteral("history"), QStringLiteral("--json"),
                                          QStringLiteral("--project"), QStringLiteral("nobody")});
        QCOMPARE(none.out, QString::fromUtf8(QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented)));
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
        // A password given in an address is not shown back.
        QVERIFY2(!result.err.contains(QStringLiteral("hunter2")), qPrintable(describe(result)));
        // Bad input changes nothing and creates nothing.
        QVERIFY(!QFileInfo::exists(home.settings_file()));
        QVERIFY(!QFileInfo::exists(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync"))));
    }

    // Folders that cannot hold a version are refused as bad input, and the refused command creates
    // nothing: no settings, no log, no folder. "@" stands for a scratch folder that holds the link
    // "loop" (to itself) and "to-dev-shm" (to /dev/shm).
    void unusable_storage_folders_exit_2_and_create_nothing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("symbolic link loop") << QStringLiteral("@/loop") << QStringLiteral("(a loop)");
        QTest::newRow("below a symbolic link loop") << QStringLiteral("@/loop/versions") << QStringLiteral("(a loop)");
        QTest::newRow("a name over 255 bytes") << QStringLiteral("@/") + QString(256, u'n') + QStringLiteral("/x")
                                               << QStringLiteral("longer than 255 bytes");
        QTest::newRow("below /proc") << QStringLiteral("/proc/self/nolvar-versions") << QStringLiteral("under /proc");
        QTest::newRow("below /sys") << QStringLiteral("/sys/nolvar-versions") << QStringLiteral("under /sys");
        QTest::newRow("writable memory below /dev")
            << QStringLiteral("/dev/shm/nolvar-versions") << QStringLiteral("under /dev");
        QTest::newRow("a link into /dev")
            << QStringLiteral("@/to-dev-shm/nolvar-versions") << QStringLiteral("under /dev");
    }

    void unusable_storage_folders_exit_2_and_create_nothing()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        const Home home = new_home();
        const QString scratch = QDir(home.root).filePath(QStringLiteral("scratch"));
        QVERIFY(QDir().mkpath(scratch));
        QVERIFY(QFile::link(QDir(scratch).filePath(QStringLiteral("loop")),
                            QDir(scratch).filePath(QStringLiteral("loop"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/shm"), QDir(scratch).filePath(QStringLiteral("to-dev-shm"))));
        folder.replace(QStringLiteral("@"), scratch);

        const RunResult result = run(home, {QStringLiteral("configure"), QStringLiteral("--local-path"), folder});
        QVERIFY2(result.exit_code == 2, qPrintable(describe(result)));
        QVERIFY2(result.err.contains(QStringLiteral("--local-path")), qPrintable(describe(result)));
        QVERIFY2(result.err.contains(message), qPrintable(describe(result)));
        QVERIFY(!QFileInfo::exists(home.settings_file()));
        QVERIFY(!QFileInfo::exists(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync"))));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/shm/nolvar-versions")));
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                 2);
    }

    // Plain http to a host other than this computer is saved, with a warning about the password.
    // Saving does not connect anywhere.
    void plain_http_address_is_saved_with_a_warning_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("warned");
        QTest::newRow("http to a named host") << QStringLiteral("http://cloud.example.com") << true;
        QTest::newRow("http to the loopback address") << QStringLiteral("http://127.0.0.1:9") << false;
        QTest::newRow("https to a named host") << QStringLiteral("https://cloud.example.com") << false;
    }

    void plain_http_address_is_saved_with_a_warning()
    {
        QFETCH(QString, address);
        QFETCH(bool, warned);
        const Home home = new_home();
        const RunResult result = run(home, {QStringLiteral("configure"), QStringLiteral("--api-url"), address});
        QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
        QCOMPARE(result.err.contains(QStringLiteral("not encrypted")), warned);
        QCOMPARE(QSettings(home.settings_file(), QSettings::IniFormat).value(QStringLiteral("api_url")).toString(),
                 address);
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
        QVERIFY(!QFileInfo::exists(fresh.storage()));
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

    // The cloud names a project with a line break, an escape sequence and a bell. On the terminal
    // and in the log they show as escapes; no line looks like a log record of its own.
    void control_characters_from_the_service_are_escaped()
    {
        QJsonObject fixture = StandInFixture::default_fixture();
        StandInCloud cloud(fixture);
        cloud.fixture().set_user(kUser, kPassword);
        const QString evil = QStringLiteral("Evil\n2026-01-01 00:00:00,000 | INFO    | forged log line\x1b[2J\a\r");
        QJsonObject project{{QStringLiteral("projectId"), QStringLiteral("evil-1")},
                            {QStringLiteral("name"), evil},
                            {QStringLiteral("vendorId"), QStringLiteral("v1")},
                            {QStringLiteral("ideConfigId"), QStringLiteral("i1")},
                            {QStringLiteral("versions"),
                             QJsonArray{StandInFixture::make_version(
                                 QStringLiteral("evil-v1"), QStringLiteral("1\x1b]0;t\a"),
                                 QStringLiteral("2024-03-01T10:00:00Z"), 100, QStringLiteral("evil.bin"))}}};
        cloud.fixture().add_project(project);
        cloud.start();

        const Home home = new_home();
        const RunResult configured =
            run(home,
                {QStringLiteral("configure"), QStringLiteral("--username"), kUser, QStringLiteral("--password-stdin"),
                 QStringLiteral("--api-url"), cloud.url(), QStringLiteral("--local-path"), home.storage()},
                kPassword.toUtf8() + '\n');
        QVERIFY2(configured.exit_code == 0, qPrintable(describe(configured)));

        const RunResult synced = run(home, {QStringLiteral("sync-once")});
        const RunResult listed = run(home, {QStringLiteral("history")});
        cloud.stop();
        QVERIFY2(synced.out.contains(QStringLiteral("Evil\\n2026-01-01")), qPrintable(describe(synced)));
        QCOMPARE(listed.exit_code, 0);
        QVERIFY2(listed.out.contains(QStringLiteral("forged log line\\e[2J\\x07\\r")), qPrintable(listed.out));
        const QString log = read_text(home.log_file());
        QVERIFY(log.contains(QStringLiteral("Evil\\n2026-01-01")));
        for (const RunResult &result : {synced, listed}) {
            QVERIFY2(!has_raw_control_characters(result.out), qPrintable(result.out));
            QVERIFY2(!has_raw_control_characters(result.err), qPrintable(result.err));
        }
        QVERIFY(!has_raw_control_characters(log));
        for (const QString &text : {synced.out, listed.out, log})
            for (const QString &line : text.split(u'\n'))
                QVERIFY2(!line.startsWith(QStringLiteral("2026-01-01 00:00:00,000")), qPrintable(line));
    }

    // Listing the history only reads: whatever the file, it is left as it was, and nothing else
    // (log, journal, schema) appears.
    void history_only_reads_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("shown");

        QTest::newRow("no database") << false << QByteArray() << 0 << QStringLiteral("No versions stored yet.");
        QTest::newRow("empty database file") << true << QByteArray() << 0 << QStringLiteral("No versions stored yet.");
        QTest::newRow("not a database") << true << QByteArray(4096, 'x') << 2
                                        << QStringLiteral("the history database cannot be used: ");
    }

    void history_only_reads()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(int, exit_code);
        QFETCH(QString, shown);
        const Home home = new_home();
        const QString data = QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data"));
        const QString database = QDir(data).filePath(QStringLiteral("project_sync.db"));
        if (exists)
            QVERIFY(write_file(database, content));

        const RunResult listed = run(home, {QStringLiteral("history")});
        QVERIFY2(listed.exit_code == exit_code, qPrintable(describe(listed)));
        QVERIFY2(QString(listed.out + listed.err).contains(shown), qPrintable(describe(listed)));
        QCOMPARE(QFileInfo::exists(database), exists);
        if (exists) {
            QFile file(database);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
        for (const char *left : {"project_sync.db-wal", "project_sync.db-shm", "project_sync.db-journal"})
            QVERIFY2(!QFileInfo::exists(QDir(data).filePath(QString::fromLatin1(left))), left);
        QVERIFY(!QFileInfo::exists(QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/logs"))));
    }

    // A file of the program's own that cannot be made is said as such, with exit status 2: never
    // taken for another sync running, never a crash.
    void unusable_program_files_exit_2_data()
    {
        QTest::addColumn<QString>("blocked"); // made a file (or a folder) where the program needs the other
        QTest::addColumn<bool>("as_folder");
        QTest::addColumn<QString>("message");

        QTest::newRow("program folder is a file")
            << QStringLiteral(".nolvar_sync") << false << QStringLiteral("the log cannot be used: ");
        QTest::newRow("log file is a folder") << QStringLiteral(".nolvar_sync/logs/nolvar_sync.log") << true
                                              << QStringLiteral("the log cannot be used: Cannot open log file");
        QTest::newRow("sync lock is a folder") << QStringLiteral(".nolvar_sync/data/sync.lock") << true
                                               << QStringLiteral("the sync lock cannot be used: ");
        QTest::newRow("history database is not a database")
            << QStringLiteral(".nolvar_sync/data/project_sync.db") << false
            << QStringLiteral("the history database cannot be used: ");
    }

    void unusable_program_files_exit_2()
    {
        QFETCH(QString, blocked);
        QFETCH(bool, as_folder);
        QFETCH(QString, message);
        const Home home = new_home();
        QVERIFY(configure(home));
        QDir(home.home()).removeRecursively();
        QDir().mkpath(home.home());
        const QString path = QDir(home.home()).filePath(blocked);
        if (as_folder)
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(write_file(path, "not a folder"));

        const RunResult result =
            run(home, {QStringLiteral("sync-once"), QStringLiteral("--wait"), QStringLiteral("1")});
        QVERIFY2(result.exit_code == 2, qPrintable(describe(result)));
        QVERIFY2(result.err.contains(message), qPrintable(describe(result)));
        QVERIFY(!result.err.contains(QStringLiteral("another sync is running")));
    }

    // A FIFO or a link at the log's path: the commands that write the log refuse it at once with
    // exit status 2 and say why, never waiting for a reader of the FIFO nor writing through the link
    // (its target elsewhere stays as it was); history never opens the log, so it just lists.
    void log_path_that_is_no_regular_file_data()
    {
        QTest::addColumn<bool>("fifo"); // else a symbolic link to a file elsewhere
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("reason"); // empty: the command does not open the log
        const QStringList sync{QStringLiteral("sync-once"), QStringLiteral("--wait"), QStringLiteral("1")};
        const QStringList change{QStringLiteral("configure"), QStringLiteral("--sync-interval"), QStringLiteral("20")};
        const QStringList history{QStringLiteral("history")};
        const QString not_regular = QStringLiteral("it is not a regular file");
        const QString link = QStringLiteral("it is a symbolic link, which the log never follows");
        QTest::newRow("FIFO, sync-once") << true << sync << 2 << not_regular;
        QTest::newRow("link, sync-once") << false << sync << 2 << link;
        QTest::newRow("FIFO, configure with a change") << true << change << 2 << not_regular;
        QTest::newRow("link, configure with a change") << false << change << 2 << link;
        QTest::newRow("FIFO, history") << true << history << 0 << QString();
        QTest::newRow("link, history") << false << history << 0 << QString();
    }

    void log_path_that_is_no_regular_file()
    {
        QFETCH(bool, fifo);
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, reason);
        const Home home = new_home();
        QVERIFY(configure(home));
        QVERIFY(QFile::remove(home.log_file()));
        const QString target = QDir(home.root).filePath(QStringLiteral("elsewhere/target.log"));
        QVERIFY(write_file(target, "untouched\n"));
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(home.log_file()).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(target, home.log_file()));

        const QString settings_before = read_text(home.settings_file());

        const RunResult result = run(home, arguments);
        QVERIFY2(result.exit_code == exit_code, qPrintable(describe(result)));
        if (!reason.isEmpty())
            QVERIFY2(result.err.contains(QStringLiteral("nolvar-sync: the log cannot be used: Cannot open log file ") +
                                         home.log_file() + QStringLiteral(": ") + reason),
                     qPrintable(describe(result)));
        QCOMPARE(read_text(target), QStringLiteral("untouched\n"));
        QCOMPARE(QFileInfo(home.log_file()).isSymLink(), !fifo);
        // The refused change was not saved.
        QCOMPARE(read_text(home.settings_file()), settings_before);
    }

    // A history that cannot be read prints nothing on standard output, whatever the form asked
    // for: a script reading it never takes half an answer (or a lone "[") for a whole one.
    void unreadable_history_prints_nothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("table") << QStringList{QStringLiteral("history")};
        QTest::newRow("JSON") << QStringList{QStringLiteral("history"), QStringLiteral("--json")};
        QTest::newRow("not stored") << QStringList{QStringLiteral("history"), QStringLiteral("--not-stored")};
        QTest::newRow("not stored, JSON")
            << QStringList{QStringLiteral("history"), QStringLiteral("--not-stored"), QStringLiteral("--json")};
    }

    void unreadable_history_prints_nothing()
    {
        QFETCH(QStringList, arguments);
        const Home home = new_home();
        QVERIFY(write_file(history_database_of(home), QByteArray(4096, 'x')));

        const RunResult result = run(home, arguments);
        QVERIFY2(result.exit_code == 2, qPrintable(describe(result)));
        QVERIFY2(result.out.isEmpty(), qPrintable(describe(result)));
        QVERIFY2(result.err.contains(QStringLiteral("nolvar-sync: the history database cannot be used: ")),
                 qPrintable(describe(result)));
    }

    // history --not-stored over two noted versions: the soonest next try first, each with its
    // cause as the user reads it and its next try in local time (TZ is UTC here); --json gives the
    // noted fields as they are, the cause as the user reads it.
    void history_lists_the_versions_set_aside()
    {
        const Home home = new_home();
        QCOMPARE(run(home, {QStringLiteral("history"), QStringLiteral("--not-stored")}).out,
                 QStringLiteral("No versions wait to be stored.\n"));
        QCOMPARE(QJsonDocument::fromJson(
                     run(home, {QStringLiteral("history"), QStringLiteral("--not-stored"), QStringLiteral("--json")})
                         .out.toUtf8()),
                 QJsonDocument(QJsonArray()));
        {
            SQLiteProjectDatabase database(history_database_of(home));
            database.save_not_stored_version(noted_version("p-alpha", "Alpha", "a9", "9",
                                                           "download_stream returned no content (HTTP 404)",
                                                           "2099-01-01T14:30:00Z"));
            database.save_not_stored_version(
                noted_version("p-beta", "", "b4", "", "No data received for 20 s", "2024-01-01T00:00:00Z"));
        }

        const RunResult table = run(home, {QStringLiteral("history"), QStringLiteral("--not-stored")});
        QVERIFY2(table.exit_code == 0, qPrintable(describe(table)));
        const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QStringLiteral("2 versions could not be stored; ")), qPrintable(table.out));
        QCOMPARE(lines[1], QStringLiteral("p-beta / b4 / b4.zip: the cloud sent no data for 20 s; next try with the "
                                          "next sync (2 attempts)"));
        QCOMPARE(lines[2], QStringLiteral("Alpha / 9 / a9.zip: the cloud refused the download (HTTP 404); next try "
                                          "2099-01-01 14:30 (2 attempts)"));

        const RunResult listed =
            run(home, {QStringLiteral("history"), QStringLiteral("--not-stored"), QStringLiteral("--json")});
        QVERIFY2(listed.exit_code == 0, qPrintable(describe(listed)));
        const QJsonArray versions = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        QCOMPARE(versions.size(), 2);
        QCOMPARE(versions[0].toObject().value(QStringLiteral("version_id")).toString(), QStringLiteral("b4"));
        const QJsonObject alpha = versions[1].toObject();
        QCOMPARE(alpha.keys(),
                 QStringList({QStringLiteral("attempts"), QStringLiteral("cause"), QStringLiteral("file_name"),
                              QStringLiteral("file_size"), QStringLiteral("first_failed_utc"),
                              QStringLiteral("next_attempt_utc"), QStringLiteral("project_id"),
                              QStringLiteral("project_name"), QStringLiteral("updated_time"),
                              QStringLiteral("version_id"), QStringLiteral("version_label")}));
        QCOMPARE(alpha.value(QStringLiteral("project_id")).toString(), QStringLiteral("p-alpha"));
        QCOMPARE(alpha.value(QStringLiteral("project_name")).toString(), QStringLiteral("Alpha"));
        QCOMPARE(alpha.value(QStringLiteral("version_label")).toString(), QStringLiteral("9"));
        QCOMPARE(alpha.value(QStringLiteral("file_name")).toString(), QStringLiteral("a9.zip"));
        QCOMPARE(alpha.value(QStringLiteral("updated_time")).toString(), QStringLiteral("2024-02-01T10:00:00Z"));
        QCOMPARE(alpha.value(QStringLiteral("file_size")).toInteger(), 4096);
        QCOMPARE(alpha.value(QStringLiteral("cause")).toString(),
                 QStringLiteral("the cloud refused the download (HTTP 404)"));
        QCOMPARE(alpha.value(QStringLiteral("attempts")).toInteger(), 2);
        QCOMPARE(alpha.value(QStringLiteral("first_failed_utc")).toString(), QStringLiteral("2024-02-02T08:00:00Z"));
        QCOMPARE(alpha.value(QStringLiteral("next_attempt_utc")).toString(), QStringLiteral("2099-01-01T14:30:00Z"));

        const RunResult mixed = run(home, {QStringLiteral("history"), QStringLiteral("--not-stored"),
                                           QStringLiteral("--limit"), QStringLiteral("1")});
        QVERIFY2(mixed.exit_code == 2 && mixed.out.isEmpty(), qPrintable(describe(mixed)));
        QVERIFY(mixed.err.contains(QStringLiteral("--not-stored lists every version set aside")));
    }

    // A version set aside earlier and not yet due: a sync that meets no failure still exits 4 and
    // lists it after its summary; a failure of the same sync wins with exit status 1.
    void sync_once_exits_4_while_versions_wait()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        {
            SQLiteProjectDatabase database(history_database_of(home));
            database.save_not_stored_version(noted_version(
                "p-gone", "Gone", "g7", "7", "download_stream returned no content (HTTP 404)", "2099-01-01T00:00:00Z"));
        }

        const RunResult waiting = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(waiting.exit_code == 4, qPrintable(describe(waiting)));
        QVERIFY2(waiting.out.contains(QStringLiteral("Sync finished: 3 version(s) stored, 0 failed")),
                 qPrintable(waiting.out));
        const qsizetype summary = waiting.out.indexOf(QStringLiteral("Sync finished: "));
        const qsizetype listed = waiting.out.indexOf(
            QStringLiteral("1 version could not be stored; it is tried again later ('nolvar-sync sync-once --retry' "
                           "tries now):\nNOT STORED  Gone / 7 / g7.zip: the cloud refused the download (HTTP 404); "
                           "next try 2099-01-01 00:00\n"));
        QVERIFY2(summary >= 0 && listed > summary, qPrintable(waiting.out));
        QVERIFY(read_text(home.log_file()).contains(QStringLiteral("not_stored_versions=1 exit_status=4")));

        cloud_->fail_with_status(QStringLiteral("readAllProjects"), 500);
        const RunResult failed = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(failed.exit_code == 1, qPrintable(describe(failed)));
        QVERIFY2(failed.out.contains(QStringLiteral("FAILED  project listing: the cloud refused to list the projects "
                                                    "(HTTP 500)\n")),
                 qPrintable(failed.out));
        QVERIFY(failed.out.contains(QStringLiteral("NOT STORED  Gone / 7 / g7.zip: ")));
        // Only a refusal with 401 or 403 points at the sign-in.
        QVERIFY2(!failed.out.contains(QStringLiteral("often means the sign-in failed")), qPrintable(failed.out));
    }

    // A download the cloud refuses for good: the sync sets the version aside (exit 4, the version
    // listed with the refusal's status), the next sync-once tries it once more, the one after leaves
    // it to its time, --retry tries it at once, and once the cloud serves it again --retry stores it
    // (exit 0, nothing waits).
    void download_refused_for_good_is_set_aside_and_retried()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        cloud_->fail_download(QStringLiteral("alpha-v2"), 404);
        const QString file_path = QStringLiteral("/files/alpha-v2");

        const RunResult first = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(first.exit_code == 4, qPrintable(describe(first)));
        QVERIFY2(first.out.contains(QStringLiteral("NOT STORED  Alpha / 2 / alpha.zip: the cloud refused the "
                                                   "download (HTTP 404); next try ")),
                 qPrintable(first.out));
        QVERIFY(QFileInfo::exists(QDir(home.storage()).filePath(QStringLiteral("Beta/1/beta.bin"))));
        const RunResult noted =
            run(home, {QStringLiteral("history"), QStringLiteral("--not-stored"), QStringLiteral("--json")});
        QCOMPARE(json_version_ids(noted.out), QStringList{QStringLiteral("alpha-v2")});

        qsizetype asked = cloud_->requests_to(file_path).size();
        const RunResult next = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(next.exit_code == 4, qPrintable(describe(next)));
        QVERIFY(cloud_->requests_to(file_path).size() > asked); // tried again by the next sync

        asked = cloud_->requests_to(file_path).size();
        const RunResult later = run(home, {QStringLiteral("sync-once")});
        QVERIFY2(later.exit_code == 4, qPrintable(describe(later)));
        QCOMPARE(cloud_->requests_to(file_path).size(), asked); // not due yet: left alone

        const RunResult retried = run(home, {QStringLiteral("sync-once"), QStringLiteral("--retry")});
        QVERIFY2(retried.exit_code == 4, qPrintable(describe(retried)));
        QVERIFY(cloud_->requests_to(file_path).size() > asked);

        cloud_->clear_faults();
        const RunResult stored = run(home, {QStringLiteral("sync-once"), QStringLiteral("--retry")});
        QVERIFY2(stored.exit_code == 0, qPrintable(describe(stored)));
        QVERIFY(!stored.out.contains(QStringLiteral("NOT STORED")));
        QVERIFY(QFileInfo::exists(QDir(home.storage()).filePath(QStringLiteral("Alpha/2/alpha.zip"))));
        QCOMPARE(run(home, {QStringLiteral("history"), QStringLiteral("--not-stored")}).out,
                 QStringLiteral("No versions wait to be stored.\n"));
    }

    // Only the operating system's lock counts: a lock file naming a live nolvar-sync process that
    // does not hold it is free; a lock that another process holds makes sync-once wait and give up.
    // verify: every kind of fault is reported, one line each, with exit status 5, and the check
    // changes nothing: the history database and every file and folder of the storage folder keep
    // their bytes and their modification times.
    void verify_reports_each_fault_and_changes_nothing()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        QCOMPARE(run(home, {QStringLiteral("sync-once")}).exit_code, 0);
        const RunResult whole = run(home, {QStringLiteral("verify")});
        QVERIFY2(whole.exit_code == 0, qPrintable(describe(whole)));
        QVERIFY2(whole.out.startsWith(QStringLiteral("All 3 versions are intact (3 checked")), qPrintable(whole.out));

        // The checksum recorded at download time is that of the file's bytes.
        const QString alpha2 = QDir(home.storage()).filePath(QStringLiteral("Alpha/2/alpha.zip"));
        const RunResult listed = run(home, {QStringLiteral("history"), QStringLiteral("--json")});
        const QJsonObject newest = QJsonDocument::fromJson(listed.out.toUtf8()).array().first().toObject();
        QCOMPARE(newest.value(QStringLiteral("sha256")).toString(), Sha256Digest::of(read_bytes(alpha2)));

        QByteArray changed = read_bytes(alpha2);
        changed[1234] = static_cast<char>(changed[1234] ^ 0x20);
        QVERIFY(write_file(alpha2, changed));
        QVERIFY(QFile::resize(QDir(home.storage()).filePath(QStringLiteral("Beta/1/beta.bin")), 69999));
        QVERIFY(QFile::remove(QDir(home.storage()).filePath(QStringLiteral("Alpha/1/alpha.zip"))));
        const QString extra = QDir(home.storage()).filePath(QStringLiteral("Alpha/2/notes.txt"));
        QVERIFY(write_file(extra, "mine"));

        const QString database = QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db"));
        const QMap<QString, QByteArray> before = snapshot({database, home.storage()});
        const RunResult found = run(home, {QStringLiteral("verify")});
        QVERIFY2(found.exit_code == 5, qPrintable(describe(found)));
        for (const QString &line :
             QStringList{QStringLiteral("CHANGED     Alpha / 2: ") + alpha2 + QStringLiteral(" (its bytes differ"),
                         QStringLiteral("CHANGED     Beta / 1: ") +
                             QDir(home.storage()).filePath(QStringLiteral("Beta/1/beta.bin")) +
                             QStringLiteral(" (size 69,999 bytes, recorded 70,000 bytes)"),
                         QStringLiteral("MISSING     Alpha / 1: "), QStringLiteral("UNNAMED     ") + extra,
                         QStringLiteral("2 versions changed, 1 missing, 1 file no version names (3 checked")})
            QVERIFY2(found.out.contains(line), qPrintable(line + QStringLiteral("\n") + describe(found)));
        QCOMPARE(found.out.count(u'\n'), 6); // four problems, the summary, the hint

        const RunResult json = run(home, {QStringLiteral("verify"), QStringLiteral("--json")});
        QCOMPARE(json.exit_code, 5);
        const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(report.value(QStringLiteral("changed")).toInt(), 2);
        QCOMPARE(report.value(QStringLiteral("missing")).toInt(), 1);
        QCOMPARE(report.value(QStringLiteral("intact")).toInt(), 0);
        QCOMPARE(report.value(QStringLiteral("problems")).toArray().size(), 3);
        QCOMPARE(report.value(QStringLiteral("unnamed_files")).toArray(), QJsonArray{extra});

        const RunResult one_project =
            run(home, {QStringLiteral("verify"), QStringLiteral("--project"), QStringLiteral("proj-beta")});
        QCOMPARE(one_project.exit_code, 5);
        QVERIFY2(one_project.out.contains(QStringLiteral("1 version changed (1 checked")), qPrintable(one_project.out));
        QVERIFY(!one_project.out.contains(QStringLiteral("Alpha")));

        QCOMPARE(snapshot({database, home.storage()}), before);
    }

    // verify --repair fetches the missing and changed versions again with the service's bytes, moving
    // the changed files aside first; a file no version names is left alone.
    void verify_repair_moves_changed_files_aside_and_fetches_them_again()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        QCOMPARE(run(home, {QStringLiteral("sync-once")}).exit_code, 0);
        const QString alpha1 = QDir(home.storage()).filePath(QStringLiteral("Alpha/1/alpha.zip"));
        const QString alpha2 = QDir(home.storage()).filePath(QStringLiteral("Alpha/2/alpha.zip"));
        const QString beta = QDir(home.storage()).filePath(QStringLiteral("Beta/1/beta.bin"));
        const QByteArray served_alpha1 = read_bytes(alpha1);
        const QByteArray served_alpha2 = read_bytes(alpha2);
        QByteArray edited = served_alpha2;
        edited[10] = 'X';
        QVERIFY(write_file(alpha2, edited));
        QVERIFY(QFile::remove(alpha1));
        const QString extra = QDir(home.storage()).filePath(QStringLiteral("Beta/mine.txt"));
        QVERIFY(write_file(extra, "mine"));

        const RunResult repaired = run(home, {QStringLiteral("verify"), QStringLiteral("--repair")});
        QVERIFY2(repaired.exit_code == 0, qPrintable(describe(repaired)));
        const QString aside = alpha2 + QStringLiteral(".changed-") + QDate::currentDate().toString(Qt::ISODate);
        for (const QString &line :
             QStringList{QStringLiteral("MOVED ASIDE ") + aside, QStringLiteral("REPAIRED    Alpha / 2: "),
                         QStringLiteral("REPAIRED    Alpha / 1: "),
                         QStringLiteral("Left alone: 1 file that no recorded version names"),
                         QStringLiteral("2 versions repaired.")})
            QVERIFY2(repaired.out.contains(line), qPrintable(line + QStringLiteral("\n") + describe(repaired)));
        QCOMPARE(read_bytes(alpha2), served_alpha2);
        QCOMPARE(read_bytes(alpha1), served_alpha1);
        QCOMPARE(read_bytes(aside), edited);
        QCOMPARE(read_bytes(extra), QByteArray("mine"));
        QVERIFY(QFileInfo::exists(beta));
        const QString log = read_text(home.log_file());
        // Alpha did not change on the service since the checkpoint: the repair listed it again.
        QVERIFY(log.contains(
            QStringLiteral("Project 'Alpha' has versions to fetch again for the local copy; listing it again")));

        const RunResult after = run(home, {QStringLiteral("verify")});
        QCOMPARE(after.exit_code, 5); // the file of the user's own still has no version
        QVERIFY2(after.out.contains(QStringLiteral("SET ASIDE   ") + aside), qPrintable(after.out));
        QVERIFY2(after.out.contains(QStringLiteral("1 file no version names")), qPrintable(after.out));
        QVERIFY(QFile::remove(extra));
        const RunResult clean = run(home, {QStringLiteral("verify")});
        QVERIFY2(clean.exit_code == 0, qPrintable(describe(clean)));
    }

    // Rows recorded before checksums were have none: reported, then recorded once by --record from
    // the files as they are.
    void verify_record_fills_the_checksums_of_an_older_database()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        QCOMPARE(run(home, {QStringLiteral("sync-once")}).exit_code, 0);
        const QString database = QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db"));
        {
            test::RawDatabase raw(database);
            QVERIFY(raw.exec("ALTER TABLE versions DROP COLUMN sha256"));
        }
        const RunResult old = run(home, {QStringLiteral("verify")});
        QVERIFY2(old.exit_code == 5, qPrintable(describe(old)));
        QCOMPARE(old.out.count(QStringLiteral("NO CHECKSUM ")), 3);
        QVERIFY2(old.out.contains(QStringLiteral("3 versions without a checksum yet")), qPrintable(old.out));

        const RunResult recorded = run(home, {QStringLiteral("verify"), QStringLiteral("--record")});
        QVERIFY2(recorded.exit_code == 0, qPrintable(describe(recorded)));
        QVERIFY2(recorded.out.contains(QStringLiteral("Recorded the checksum of 3 versions that had none")),
                 qPrintable(recorded.out));
        const RunResult again = run(home, {QStringLiteral("verify"), QStringLiteral("--record")});
        QVERIFY2(again.out.contains(QStringLiteral("Recorded the checksum of 0 versions")), qPrintable(again.out));
        const RunResult whole = run(home, {QStringLiteral("verify")});
        QVERIFY2(whole.exit_code == 0, qPrintable(describe(whole)));
        QVERIFY(whole.out.startsWith(QStringLiteral("All 3 versions are intact")));
    }

    // verify waits for the sync lock: a file the sync moved into place before its batch is recorded
    // is not reported as a file that no version names.
    void verify_waits_for_a_running_sync()
    {
        const Home home = new_home();
        QVERIFY(configure(home));
        QCOMPARE(run(home, {QStringLiteral("sync-once")}).exit_code, 0);
        const QString lock = QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data/sync.lock"));
        QProcess sync;
        // Without forking: the lock goes with the process.
        sync.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"), lock,
                                             QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(sync.waitForStarted(5000));
        QTest::qWait(300);
        // In place, not recorded yet: as a sync leaves a file between its move and its batch's commit.
        const QString placed = QDir(home.storage()).filePath(QStringLiteral("Alpha/3/alpha.zip"));
        QVERIFY(write_file(placed, "third"));

        QProcess verify;
        verify.setProcessEnvironment(environment_for(home));
        verify.start(test::binary_dir() + QStringLiteral("/src/nolvar-sync"), {QStringLiteral("verify")});
        QVERIFY(verify.waitForStarted(5000));
        QVERIFY(!verify.waitForFinished(1500));
        QVERIFY2(QString::fromUtf8(verify.readAllStandardError()).contains(QStringLiteral("waiting up to")),
                 "verify says that it waits");

        {
            SQLiteProjectDatabase recording(
                QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db")));
            ProjectVersion third{QStringLiteral("alpha-v3"), QStringLiteral("3"), QStringLiteral("alpha.zip"), 5};
            third.updated_time = QStringLiteral("2024-03-01T10:00:00Z");
            recording.save_versions(QStringLiteral("proj-alpha"),
                                    {StoredVersion{third, placed, Sha256Digest::of("third")}});
        }
        sync.kill();
        sync.waitForFinished(5000);
        QVERIFY(verify.waitForFinished(30000));
        const QString out = QString::fromUtf8(verify.readAllStandardOutput());
        QVERIFY2(verify.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.startsWith(QStringLiteral("All 4 versions are intact")), qPrintable(out));
    }

    void sync_lock_trusts_no_process_id_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("file naming a live nolvar-sync") << false << 0;
        QTest::newRow("held by another process") << true << 1;
    }

    void sync_lock_trusts_no_process_id()
    {
        QFETCH(bool, held);
        QFETCH(int, exit_code);
        const Home home = new_home();
        QVERIFY(configure(home));
        const QString lock = QDir(home.home()).filePath(QStringLiteral(".nolvar_sync/data/sync.lock"));
        QDir().mkpath(QFileInfo(lock).absolutePath());

        QProcess other;
        if (held) {
            other.start(QStringLiteral("flock"),
                        {QStringLiteral("--exclusive"), lock, QStringLiteral("sleep"), QStringLiteral("60")});
            QVERIFY(other.waitForStarted(5000));
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(lock); }, 5000));
            QTest::qWait(200);
        } else {
            // A nolvar-sync that lives on (waiting for a password) and whose id the file names, as
            // if its id had been reused after the holder died.
            const Home elsewhere = new_home();
            other.setProcessEnvironment(environment_for(elsewhere));
            other.start(test::binary_dir() + QStringLiteral("/src/nolvar-sync"),
                        {QStringLiteral("configure"), QStringLiteral("--password-stdin")});
            QVERIFY(other.waitForStarted(5000));
            QVERIFY(write_file(lock, QByteArray::number(other.processId()) + "\nnolvar-sync\n" +
                                         QSysInfo::machineHostName().toUtf8() + '\n'));
        }
        const RunResult result =
            run(home, {QStringLiteral("sync-once"), QStringLiteral("--wait"), QStringLiteral("1")});
        other.kill();
        other.waitForFinished(5000);
        QVERIFY2(result.exit_code == exit_code, qPrintable(describe(result)));
        QCOMPARE(result.err.contains(QStringLiteral("another sync is running")), held);
    }

    // Under a umask that lets everyone read everything, the program's own folders are 0700 and its
    // files 0600, also those an earlier run left open; the synced files keep the umask.
    void program_files_are_private_under_a_permissive_umask()
    {
        const Home home = new_home();
        const QString program_folder = QDir(home.home()).filePath(QStringLiteral(".nolvar_sync"));
        const QString earlier = QDir(program_folder).filePath(QStringLiteral("logs/nolvar_sync.log.1"));
        QVERIFY(write_file(earlier, "an earlier run's records\n"));
        QVERIFY(QFile::setPermissions(earlier, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther));
        {
            const ScopedUmask open_to_all(0);
            QVERIFY(configure(home));
            const RunResult synced = run(home, {QStringLiteral("sync-once")});
            QVERIFY2(synced.exit_code == 0, qPrintable(describe(synced)));
            QCOMPARE(run(home, {QStringLiteral("history")}).exit_code, 0);
        }
        for (const char *folder : {"", "logs", "data"})
            QCOMPARE(mode_of(QDir(program_folder).filePath(QString::fromLatin1(folder))), mode_t(0700));
        for (const char *file :
             {"logs/nolvar_sync.log", "logs/nolvar_sync.log.1", "data/project_sync.db", "data/sync.lock"})
            QVERIFY2(mode_of(QDir(program_folder).filePath(QString::fromLatin1(file))) == 0600, file);
        for (const char *file : {"data/project_sync.db-wal", "data/project_sync.db-shm"}) {
            const QString path = QDir(program_folder).filePath(QString::fromLatin1(file));
            if (QFileInfo::exists(path))
                QVERIFY2(mode_of(path) == 0600, file);
        }
        QCOMPARE(mode_of(home.settings_file()), mode_t(0600));
        // The user's data keeps the user's umask.
        QCOMPARE(mode_of(QDir(home.storage()).filePath(QStringLiteral("Beta/1/beta.bin"))) & 0044, mode_t(0044));
    }

    // A crash image carries no secrets: the program is not dumpable unless the user asks for it.
    void core_dumps_are_off_unless_asked_data()
    {
        QTest::addColumn<QString>("allow");
        QTest::addColumn<QString>("expected");
        QTest::newRow("by default") << QString() << QStringLiteral("dumpable=0");
        QTest::newRow("NOLVAR_ALLOW_CORE_DUMPS=1") << QStringLiteral("1") << QStringLiteral("dumpable=1");
        QTest::newRow("any other value") << QStringLiteral("yes") << QStringLiteral("dumpable=0");
    }

    void core_dumps_are_off_unless_asked()
    {
        QFETCH(QString, allow);
        QFETCH(QString, expected);
        QProcessEnvironment environment = environment_for(new_home());
        environment.insert(QStringLiteral("NOLVAR_TEST_REPORT_DUMPABLE"), QStringLiteral("1"));
        if (!allow.isEmpty())
            environment.insert(QStringLiteral("NOLVAR_ALLOW_CORE_DUMPS"), allow);
        const RunResult result = run_program(environment, {QStringLiteral("--version")});
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(result.err.contains(expected + u'\n'), qPrintable(result.err));
    }

    // Ctrl-C at the password prompt ends the command and gives the terminal its echo back.
    void interrupted_password_prompt_restores_the_echo()
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString terminal = QString::fromLocal8Bit(::ptsname(master));
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        termios settings{};
        QVERIFY(::tcgetattr(slave, &settings) == 0);
        QVERIFY(settings.c_lflag & ECHO);

        QProcess prompt;
        prompt.setProcessEnvironment(environment_for(new_home()));
        prompt.setStandardInputFile(terminal);
        prompt.start(test::binary_dir() + QStringLiteral("/src/nolvar-sync"),
                     {QStringLiteral("configure"), QStringLiteral("--username"), QStringLiteral("someone"),
                      QStringLiteral("--password-stdin")});
        QVERIFY(prompt.waitForStarted(5000));
        QString err;
        QVERIFY(QTest::qWaitFor(
            [&] {
                prompt.waitForReadyRead(50);
                err += QString::fromUtf8(prompt.readAllStandardError());
                return err.contains(QStringLiteral("Password: "));
            },
            10000));
        QVERIFY(::tcgetattr(slave, &settings) == 0);
        QVERIFY(!(settings.c_lflag & ECHO)); // the prompt hides what is typed
        ::kill(static_cast<pid_t>(prompt.processId()), SIGINT);
        QVERIFY(prompt.waitForFinished(5000));
        QVERIFY(::tcgetattr(slave, &settings) == 0);
        const bool echo = settings.c_lflag & ECHO;
        ::close(slave);
        ::close(master);
        QVERIFY(echo);
    }

    // The autostart entry's Exec line of a program under an awkward path: line breaks and tabs
    // become the entry's own escapes; what an entry cannot hold is refused.
    void autostart_exec_value_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec"); // empty: refused
        QTest::newRow("plain") << QStringLiteral("/usr/bin/nolvar-sync") << QStringLiteral("/usr/bin/nolvar-sync");
        QTest::newRow("blank and percent")
            << QStringLiteral("/opt/my apps/100%/nolvar-sync") << QStringLiteral("\"/opt/my apps/100%%/nolvar-sync\"");
        QTest::newRow("line break") << QStringLiteral("/opt/a\nb/nolvar-sync")
                                    << QStringLiteral("\"/opt/a\\nb/nolvar-sync\"");
        QTest::newRow("tab and carriage return")
            << QStringLiteral("/opt/a\tb\r/nolvar-sync") << QStringLiteral("\"/opt/a\\tb\\r/nolvar-sync\"");
        QTest::newRow("escape character") << QStringLiteral("/opt/a\x1b[31m/nolvar-sync") << QString();
    }

    void autostart_exec_value()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        if (exec.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, cli::AutostartEntry::desktop_entry_text(program));
            return;
        }
        const QString text = cli::AutostartEntry::desktop_entry_text(program);
        QVERIFY2(text.contains(QStringLiteral("\nExec=") + exec + u'\n'), qPrintable(text));
        // Every line of the entry is a group header or a key=value line.
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(u'[') || line.contains(u'='), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)

#include "test_command_line.moc"

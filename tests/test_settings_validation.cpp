#include "helpers/pem_certificates.h"
#include "stand_in_cloud/test_certificate.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/settings_validation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace nolvar;

namespace {

enum class Verdict { Accepted, Warned, Refused };

// Everything below `folder`, so that a test can show that checking created nothing.
QStringList entries_below(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    found.sort();
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(nolvar::ProxyMode)

// The one set of rules for entered settings, shared by the Settings window and `configure`: a
// refused value has a message that says what to do, an accepted one none; checking never touches
// the disk or the network.
class TestSettingsValidation : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    // A scratch folder holding the file "a-file", the symbolic link loop "loop" (pointing at
    // itself), "dangling" (pointing at nothing) and "to-dev-shm" (pointing at /dev/shm).
    static void make_scratch(const QString &root)
    {
        QFile file(QDir(root).filePath(QStringLiteral("a-file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(QDir(root).filePath(QStringLiteral("loop")), QDir(root).filePath(QStringLiteral("loop"))));
        QVERIFY(QFile::link(QDir(root).filePath(QStringLiteral("nothing-here")),
                            QDir(root).filePath(QStringLiteral("dangling"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/shm"), QDir(root).filePath(QStringLiteral("to-dev-shm"))));
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void cloud_address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("message"); // part of the problem or warning; empty when accepted

        const QString not_an_address = QStringLiteral("Enter the service's base address");
        const QString user_info = QStringLiteral("must not carry a user name or password");
        const QString clear_text = QStringLiteral("not encrypted");
        QTest::newRow("empty means the default endpoint") << QString() << Verdict::Accepted << QString();
        QTest::newRow("only spaces means the default endpoint")
            << QStringLiteral("   ") << Verdict::Accepted << QString();
        QTest::newRow("https address") << QStringLiteral("https://cloud.example.com") << Verdict::Accepted << QString();
        QTest::newRow("spaces around are trimmed")
            << QStringLiteral("  https://cloud.example.com  ") << Verdict::Accepted << QString();
        QTest::newRow("upper-case scheme")
            << QStringLiteral("HTTPS://cloud.example.com") << Verdict::Accepted << QString();
        QTest::newRow("http to the loopback address, with port and path")
            << QStringLiteral("http://127.0.0.1:8080/base/") << Verdict::Accepted << QString();
        QTest::newRow("http to another loopback address")
            << QStringLiteral("http://127.20.0.1:8080") << Verdict::Accepted << QString();
        QTest::newRow("http to localhost") << QStringLiteral("http://LocalHost:8080") << Verdict::Accepted << QString();
        QTest::newRow("http to the IPv6 loopback address")
            << QStringLiteral("http://[::1]:8080") << Verdict::Accepted << QString();
        QTest::newRow("http to a named host")
            << QStringLiteral("http://cloud.example.com") << Verdict::Warned << clear_text;
        QTest::newRow("upper-case http to a named host")
            << QStringLiteral("HTTP://cloud.example.com/base") << Verdict::Warned << clear_text;
        QTest::newRow("http to a LAN address")
            << QStringLiteral("http://192.168.1.20:8080") << Verdict::Warned << clear_text;
        QTest::newRow("http to a name that starts like the loopback address")
            << QStringLiteral("http://127.0.0.1.example.com") << Verdict::Warned << clear_text;
        QTest::newRow("http to a name that starts with localhost")
            << QStringLiteral("http://localhost.example.com") << Verdict::Warned << clear_text;
        QTest::newRow("http to the any-address")
            << QStringLiteral("http://0.0.0.0:8080") << Verdict::Warned << clear_text;
        QTest::newRow("user and password in the address")
            << QStringLiteral("https://bob:hunter2@cloud.example.com") << Verdict::Refused << user_info;
        QTest::newRow("user alone in the address")
            << QStringLiteral("https://bob@cloud.example.com") << Verdict::Refused << user_info;
        QTest::newRow("user information before the loopback address")
            << QStringLiteral("http://bob:hunter2@127.0.0.1:8080") << Verdict::Refused << user_info;
        QTest::newRow("other scheme") << QStringLiteral("ftp://cloud.example.com") << Verdict::Refused
                                      << not_an_address;
        QTest::newRow("no scheme") << QStringLiteral("cloud.example.com") << Verdict::Refused << not_an_address;
        QTest::newRow("no host") << QStringLiteral("https://") << Verdict::Refused << not_an_address;
        QTest::newRow("not an address") << QStringLiteral("http://exa mple.com") << Verdict::Refused << not_an_address;
        QTest::newRow("query") << QStringLiteral("https://cloud.example.com/?tenant=1") << Verdict::Refused
                               << QStringLiteral("must not carry a query");
        QTest::newRow("empty query") << QStringLiteral("https://cloud.example.com/?") << Verdict::Refused
                                     << QStringLiteral("must not carry a query");
        QTest::newRow("fragment") << QStringLiteral("https://cloud.example.com/#top") << Verdict::Refused
                                  << QStringLiteral("must not carry a fragment");
    }

    // No row connects anywhere: the rules read the text only.
    void cloud_address()
    {
        QFETCH(QString, address);
        QFETCH(Verdict, verdict);
        QFETCH(QString, message);

        EnteredSettings entered;
        entered.api_url = address;
        const SettingsVerdict found = SettingsValidator::check(entered);
        QCOMPARE(found.accepted(), verdict != Verdict::Refused);
        const QList<SettingsProblem> &said = verdict == Verdict::Refused ? found.problems : found.warnings;
        QCOMPARE(said.size(), verdict == Verdict::Accepted ? 0 : 1);
        if (verdict != Verdict::Refused)
            QCOMPARE(found.problems.size(), 0);
        if (verdict == Verdict::Refused)
            QCOMPARE(found.warnings.size(), 0); // a refused address gets no warning on top
        if (!said.isEmpty()) {
            QCOMPARE(said.first().field, SettingsProblem::Field::ApiUrl);
            QVERIFY2(said.first().message.contains(message), qPrintable(said.first().message));
            // The message never shows the password back.
            QVERIFY(!said.first().message.contains(QStringLiteral("hunter2")));
        }
    }

    void account_values_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("only spaces and tabs") << QStringLiteral(" \t ") << false;
        QTest::newRow("a name") << QStringLiteral("alice@example.com") << true;
        QTest::newRow("spaces around a value") << QStringLiteral(" pw ") << true;
    }

    void account_values()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        EnteredSettings entered;
        entered.username = value;
        entered.password = value;
        const SettingsVerdict verdict = SettingsValidator::check(entered);
        QCOMPARE(verdict.problems.size(), accepted ? 0 : 2);
        if (!accepted) {
            QVERIFY(verdict.problems.at(0).message.contains(QStringLiteral("user name")));
            QVERIFY(verdict.problems.at(1).message.contains(QStringLiteral("password")));
        }
    }

    void sync_interval_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("zero") << 0 << false;
        QTest::newRow("the smallest") << settings_limits::kMinSyncIntervalMinutes << true;
        QTest::newRow("the largest") << settings_limits::kMaxSyncIntervalMinutes << true;
        QTest::newRow("one above the largest") << settings_limits::kMaxSyncIntervalMinutes + 1 << false;
        QTest::newRow("negative") << -5 << false;
    }

    void sync_interval()
    {
        QFETCH(int, minutes);
        QFETCH(bool, accepted);
        EnteredSettings entered;
        entered.sync_interval = minutes;
        QCOMPARE(SettingsValidator::check(entered).accepted(), accepted);
    }

    void download_limit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit"); // -1: refused
        QTest::newRow("zero means unlimited") << QStringLiteral("0") << 0;
        QTest::newRow("a plain limit") << QStringLiteral("2048") << 2048;
        QTest::newRow("spaces around are trimmed") << QStringLiteral(" 512 ") << 512;
        QTest::newRow("the largest") << QStringLiteral("10000000") << settings_limits::kMaxDownloadLimitKib;
        QTest::newRow("one above the largest") << QStringLiteral("10000001") << -1;
        QTest::newRow("beyond what an int holds") << QStringLiteral("99999999999") << -1;
        QTest::newRow("negative") << QStringLiteral("-1") << -1;
        QTest::newRow("a fraction") << QStringLiteral("1.5") << -1;
        QTest::newRow("a unit typed along") << QStringLiteral("100k") << -1;
        QTest::newRow("empty") << QString() << -1;
    }

    // The same rule for the window and `configure --max-rate`: a whole number of KiB/s from 0
    // (unlimited) up to the maximum, and a refusal that says so.
    void download_limit()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        EnteredSettings entered;
        entered.download_limit_kib = text;
        const SettingsVerdict verdict = SettingsValidator::check(entered);
        QCOMPARE(verdict.accepted(), limit >= 0);
        QCOMPARE(SettingsValidator::download_limit_of(text), limit >= 0 ? std::optional<int>(limit) : std::nullopt);
        if (limit < 0) {
            QCOMPARE(verdict.problems.first().field, SettingsProblem::Field::DownloadLimit);
            QCOMPARE(verdict.problems.first().message,
                     QStringLiteral("Enter the download limit as a whole number of KiB/s from 0 to 10000000; 0 means "
                                    "unlimited."));
        }
    }

    void storage_folder_data()
    {
        QTest::addColumn<QString>("path");    // "@" stands for a fresh scratch folder (see make_scratch)
        QTest::addColumn<QString>("problem"); // part of the message; empty when accepted

        const QString long_name = QStringLiteral("long-") + QString(250, u'n'); // 255 bytes
        const QString too_long = long_name + u'n';                              // 256 bytes
        const QString two_byte_letters = QString(128, QChar(0x00E9));           // 256 bytes, 128 letters
        const QString over_limit = QStringLiteral("longer than 255 bytes");
        QTest::newRow("existing folder") << QStringLiteral("@") << QString();
        QTest::newRow("missing folders to create") << QStringLiteral("@/new/deeper") << QString();
        QTest::newRow("empty") << QString() << QStringLiteral("Choose the folder");
        QTest::newRow("relative path") << QStringLiteral("versions") << QStringLiteral("full path");
        QTest::newRow("a file, not a folder")
            << QStringLiteral("@/a-file") << QStringLiteral("is a file, not a folder");
        QTest::newRow("below a file") << QStringLiteral("@/a-file/versions") << QStringLiteral("cannot be created: ");
        QTest::newRow("symbolic link loop") << QStringLiteral("@/loop") << QStringLiteral("back to itself (a loop)");
        QTest::newRow("below a symbolic link loop")
            << QStringLiteral("@/loop/versions") << QStringLiteral("back to itself (a loop)");
        QTest::newRow("symbolic link to nothing") << QStringLiteral("@/dangling") << QStringLiteral("leads nowhere");
        QTest::newRow("a name of 255 bytes") << QStringLiteral("@/") + long_name << QString();
        QTest::newRow("a name of 256 bytes") << QStringLiteral("@/") + too_long + QStringLiteral("/x") << over_limit;
        QTest::newRow("128 two-byte letters are 256 bytes") << QStringLiteral("@/") + two_byte_letters << over_limit;
#ifndef Q_OS_WIN
        QTest::newRow("/proc") << QStringLiteral("/proc") << QStringLiteral("under /proc");
        QTest::newRow("below /proc") << QStringLiteral("/proc/self/versions") << QStringLiteral("under /proc");
        QTest::newRow("below /sys") << QStringLiteral("/sys/kernel/versions") << QStringLiteral("under /sys");
        QTest::newRow("/dev itself") << QStringLiteral("/dev") << QStringLiteral("under /dev");
        QTest::newRow("writable memory below /dev")
            << QStringLiteral("/dev/shm/versions") << QStringLiteral("under /dev");
        QTest::newRow("not fooled by dots")
            << QStringLiteral("/tmp/../dev/shm/versions") << QStringLiteral("under /dev");
        QTest::newRow("a link that leads below /dev")
            << QStringLiteral("@/to-dev-shm/versions") << QStringLiteral("under /dev");
        QTest::newRow("a name that only starts like /dev") << QStringLiteral("@/dev/versions") << QString();
#endif
    }

    // Checking creates nothing, refused or not; the save's preparation creates an accepted folder
    // and leaves no probe file in it.
    void storage_folder()
    {
        QFETCH(QString, path);
        QFETCH(QString, problem);
        QTemporaryDir scratch;
        make_scratch(scratch.path());
        path.replace(QStringLiteral("@"), scratch.path());
        const QStringList before = entries_below(scratch.path());

        EnteredSettings entered;
        entered.local_path = path;
        const SettingsVerdict verdict = SettingsValidator::check(entered);
        QCOMPARE(entries_below(scratch.path()), before);
        QCOMPARE(verdict.accepted(), problem.isEmpty());
        if (!verdict.accepted()) {
            QCOMPARE(verdict.problems.first().field, SettingsProblem::Field::LocalPath);
            QVERIFY2(verdict.problems.first().message.contains(problem), qPrintable(verdict.problems.first().message));
            return;
        }
        const QString prepared = SettingsValidator::prepare_storage_folder(path);
        QVERIFY2(prepared.isEmpty(), qPrintable(prepared));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QDir(path).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("write-check")).size(), 0);
    }

    // What cannot be created is not left half-made: the folders made on the way are removed again.
    void failed_preparation_removes_what_it_created()
    {
        QTemporaryDir scratch;
        // A name the check lets through but no file system takes: creating it fails half-way.
        const QString path = scratch.filePath(QStringLiteral("made/") + QString(300, u'x'));
        QVERIFY(!SettingsValidator::prepare_storage_folder(path).isEmpty());
        QCOMPARE(entries_below(scratch.path()), QStringList());
    }

    // A certificates file must hold at least one certificate a TLS library can use; anything else
    // is refused when saved, with a reason. The certificate here is a real one (made by openssl).
    void trusted_certificates_data()
    {
        QTest::addColumn<QString>("file");     // in the scratch folder; "" for no setting
        QTest::addColumn<QByteArray>("bytes"); // written to it first unless it is "<certificate>"
        QTest::addColumn<QString>("message");  // part of the problem; empty when accepted

        const QString none = QStringLiteral("holds no PEM certificate");
        QTest::newRow("no setting") << QString() << QByteArray() << QString();
        QTest::newRow("a PEM certificate") << "cert.pem" << QByteArray("<certificate>") << QString();
        QTest::newRow("a certificate among notes and a key")
            << "bundle.pem"
            << QByteArray("notes\n-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n<certificate>")
            << QString();
        QTest::newRow("empty file") << "empty.pem" << QByteArray() << none;
        QTest::newRow("plain text") << "notes.txt" << QByteArray("not a certificate\n") << none;
        QTest::newRow("a key only")
            << "key.pem"
            << QByteArray("-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n")
            << none;
        QTest::newRow("a block that is not base64")
            << "broken.pem" << QByteArray("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n") << none;
        QTest::newRow("base64 of something else")
            << "hello.pem" << QByteArray("-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n")
            << none;
        QTest::newRow("DER instead of PEM") << "cert.der" << QByteArray("<der>") << none;
        QTest::newRow("a folder") << "a-folder" << QByteArray("<folder>") << QStringLiteral("is a folder");
        QTest::newRow("missing") << "missing.pem" << QByteArray("<none>") << QStringLiteral("There is no file");
        QTest::newRow("relative path") << "<relative>" << QByteArray() << QStringLiteral("full path");
    }

    void trusted_certificates()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir scratch;
        const standin::CertificateFiles made =
            standin::make_self_signed_certificate(scratch.filePath(QStringLiteral("tls")));
        QFile made_file(made.certificate);
        QVERIFY(made_file.open(QIODevice::ReadOnly));
        const QByteArray certificate = made_file.readAll();

        QString path = file.isEmpty() ? QString() : scratch.filePath(file);
        if (file == u"<relative>") {
            path = QStringLiteral("company-ca.pem");
        } else if (bytes == "<folder>") {
            QVERIFY(QDir(scratch.path()).mkdir(file));
        } else if (bytes == "<der>") {
            const QList<QByteArray> blocks = pem_certificates_in(certificate);
            QCOMPARE(blocks.size(), 1);
            QFile der(path);
            QVERIFY(der.open(QIODevice::WriteOnly));
            der.write(blocks.first());
        } else if (!file.isEmpty() && bytes != "<none>") {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(bytes).replace("<certificate>", certificate));
        }

        EnteredSettings entered;
        entered.trusted_certificates_file = path;
        const SettingsVerdict found = SettingsValidator::check(entered);
        QCOMPARE(found.accepted(), message.isEmpty());
        if (!message.isEmpty()) {
            QCOMPARE(found.problems.first().field, SettingsProblem::Field::TrustedCertificates);
            QVERIFY2(found.problems.first().message.contains(message), qPrintable(found.problems.first().message));
        }
    }

    // Only a manual proxy is checked: an http:// address with host and port, nothing the settings
    // file should not hold, and a password only with a user name.
    void proxy_data()
    {
        QTest::addColumn<ProxyMode>("mode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString example = QStringLiteral("http://host:port");
        QTest::newRow("system needs nothing") << ProxyMode::System << ""
                                              << ""
                                              << ""
                                              << "";
        QTest::newRow("none needs nothing, whatever was typed") << ProxyMode::None << "junk"
                                                                << ""
                                                                << "pw"
                                                                << "";
        QTest::newRow("manual with host and port") << ProxyMode::Manual << "http://proxy.example.com:8080"
                                                   << ""
                                                   << ""
                                                   << "";
        QTest::newRow("manual with a sign-in") << ProxyMode::Manual << " http://10.1.2.3:3128/ "
                                               << "bob"
                                               << "pw"
                                               << "";
        QTest::newRow("manual without address") << ProxyMode::Manual << ""
                                                << ""
                                                << "" << example;
        QTest::newRow("no port") << ProxyMode::Manual << "http://proxy.example.com"
                                 << ""
                                 << ""
                                 << "needs its port";
        QTest::newRow("no scheme") << ProxyMode::Manual << "proxy.example.com:8080"
                                   << ""
                                   << ""
                                   << "Only an http://";
        QTest::newRow("https proxy") << ProxyMode::Manual << "https://proxy.example.com:443"
                                     << ""
                                     << ""
                                     << "Only an http://";
        QTest::newRow("socks proxy") << ProxyMode::Manual << "socks5://proxy:1080"
                                     << ""
                                     << ""
                                     << "Only an http://";
        QTest::newRow("password in the address") << ProxyMode::Manual << "http://bob:pw@proxy:8080"
                                                 << ""
                                                 << ""
                                                 << "must not carry a user name or password";
        QTest::newRow("a path") << ProxyMode::Manual << "http://proxy:8080/pac"
                                << ""
                                << ""
                                << "only its host and port";
        QTest::newRow("password without user") << ProxyMode::Manual << "http://proxy:8080"
                                               << ""
                                               << "pw"
                                               << "needs a proxy user name";
        QTest::newRow("blank user") << ProxyMode::Manual << "http://proxy:8080"
                                    << "  "
                                    << "pw"
                                    << "only spaces";
    }

    void proxy()
    {
        QFETCH(ProxyMode, mode);
        QFETCH(QString, address);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, message);
        EnteredSettings entered;
        entered.proxy = NetworkOptions{mode, address, username, password, {}};
        const SettingsVerdict found = SettingsValidator::check(entered);
        QCOMPARE(found.accepted(), message.isEmpty());
        if (!message.isEmpty()) {
            QCOMPARE(found.problems.size(), 1);
            QVERIFY2(found.problems.first().message.contains(message), qPrintable(found.problems.first().message));
        }
    }

    // Every refused value is reported against its own field, in field order; a value that was not
    // entered is not checked.
    void settings_report_each_field()
    {
        SyncSettings settings;
        settings.username = QStringLiteral(" ");
        settings.password = QStringLiteral("pw");
        settings.api_url = QStringLiteral("https://cloud.example.com#x");
        settings.local_path = QStringLiteral("relative");
        settings.sync_interval = 0;
        const SettingsVerdict verdict = SettingsValidator::check(EnteredSettings::all_of(settings));
        QList<SettingsProblem::Field> fields;
        for (const SettingsProblem &problem : verdict.problems)
            fields.append(problem.field);
        QCOMPARE(fields, (QList<SettingsProblem::Field>{
                             SettingsProblem::Field::Username, SettingsProblem::Field::ApiUrl,
                             SettingsProblem::Field::LocalPath, SettingsProblem::Field::SyncInterval}));

        settings.username = QStringLiteral("alice");
        settings.api_url.clear();
        settings.local_path = dir_.path();
        settings.sync_interval = 30;
        QVERIFY(SettingsValidator::check(EnteredSettings::all_of(settings)).accepted());
        QVERIFY(SettingsValidator::check(EnteredSettings{}).accepted());
    }
};

QTEST_GUILESS_MAIN(TestSettingsValidation)
#include "test_settings_validation.moc"

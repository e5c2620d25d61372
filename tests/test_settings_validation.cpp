#include "ui/client_mvp/presenter/settings_validation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace nolvar;

// The checks shared by the Settings window and the command line: a refused value has a message
// that says what to do, an accepted one none.
class TestSettingsValidation : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QFile file(dir_.filePath(QStringLiteral("a-file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void cloud_address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty means the default endpoint") << QString() << true;
        QTest::newRow("only spaces means the default endpoint") << QStringLiteral("   ") << true;
        QTest::newRow("https address") << QStringLiteral("https://cloud.example.com") << true;
        QTest::newRow("http with port and path") << QStringLiteral("http://127.0.0.1:8080/base/") << true;
        QTest::newRow("spaces around are trimmed") << QStringLiteral("  https://cloud.example.com  ") << true;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://cloud.example.com") << true;
        QTest::newRow("other scheme") << QStringLiteral("ftp://cloud.example.com") << false;
        QTest::newRow("no scheme") << QStringLiteral("cloud.example.com") << false;
        QTest::newRow("no host") << QStringLiteral("https://") << false;
        QTest::newRow("query") << QStringLiteral("https://cloud.example.com/?tenant=1") << false;
        QTest::newRow("empty query") << QStringLiteral("https://cloud.example.com/?") << false;
        QTest::newRow("fragment") << QStringLiteral("https://cloud.example.com/#top") << false;
        QTest::newRow("not an address") << QStringLiteral("http://exa mple.com") << false;
    }

    void cloud_address()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QCOMPARE(api_url_problem(address).isEmpty(), accepted);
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
        const QString problem = blank_value_problem(value, QStringLiteral("password"));
        QCOMPARE(problem.isEmpty(), accepted);
        if (!accepted)
            QVERIFY(problem.contains(QStringLiteral("password")));
    }

    void storage_folder_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("existing folder") << QStringLiteral(".") << true << true;
        QTest::newRow("missing folders are created") << QStringLiteral("new/deeper") << true << true;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("relative path") << QStringLiteral("versions") << false << false;
        QTest::newRow("a file, not a folder") << QStringLiteral("a-file") << true << false;
        QTest::newRow("below a file: cannot be created") << QStringLiteral("a-file/versions") << true << false;
    }

    void storage_folder()
    {
        QFETCH(QString, relative);
        QFETCH(bool, absolute);
        QFETCH(bool, accepted);
        const QString path = absolute ? QDir::cleanPath(dir_.filePath(relative)) : relative;
        const QString problem = storage_folder_problem(path);
        QVERIFY2(problem.isEmpty() == accepted, qPrintable(problem));
        if (accepted) {
            QVERIFY(QFileInfo(path).isDir());
            // The write check leaves nothing behind in the user's folder.
            QCOMPARE(QDir(path).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("write-check")).size(), 0);
        }
    }

    // Every refused value is reported against its own field, in field order.
    void settings_report_each_field()
    {
        SyncSettings settings;
        settings.username = QStringLiteral(" ");
        settings.password = QStringLiteral("pw");
        settings.api_url = QStringLiteral("https://cloud.example.com#x");
        settings.local_path = QStringLiteral("relative");
        const QList<SettingsProblem> problems = validate_settings(settings);
        QList<SettingsProblem::Field> fields;
        for (const SettingsProblem &problem : problems)
            fields.append(problem.field);
        QCOMPARE(fields,
                 (QList<SettingsProblem::Field>{SettingsProblem::Field::Username, SettingsProblem::Field::ApiUrl,
                                                SettingsProblem::Field::LocalPath}));

        settings.username = QStringLiteral("alice");
        settings.api_url.clear();
        settings.local_path = dir_.path();
        QVERIFY(validate_settings(settings).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSettingsValidation)
#include "test_settings_validation.moc"

#include "graphql_api_manager.h"
#include "helpers/http_client.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "support/test_paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace nolvar;
using nolvar::standin::StandInCloud;
using nolvar::standin::StandInFixture;

namespace {

QString program_path()
{
    return QStandardPaths::findExecutable(QStringLiteral("nolvar-stand-in-cloud"),
                                          {test::binary_dir() + QStringLiteral("/tools/stand_in_cloud")});
}

// Runs the stand-in program until the test ends.
class RunningProgram {
public:
    explicit RunningProgram(const QStringList &arguments)
    {
        process_.setProgram(program_path());
        process_.setArguments(arguments);
        process_.start();
    }
    ~RunningProgram()
    {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    // The address it printed, empty when it did not start.
    QString url()
    {
        while (process_.waitForReadyRead(10000) || process_.canReadLine()) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("STAND_IN_CLOUD_URL=")))
                    return line.section(u'=', 1);
            }
        }
        return {};
    }

private:
    QProcess process_;
};

} // namespace

class TestStandInCloud : public QObject {
    Q_OBJECT

private:
    QTemporaryDir scratch_;

private slots:
    void initTestCase()
    {
        HttpClient::initialise_library();
        QVERIFY(scratch_.isValid());
        QVERIFY2(!program_path().isEmpty(), "build the nolvar-stand-in-cloud target first");
    }

    void program_serves_a_generated_fixture()
    {
        const QString files = scratch_.filePath(QStringLiteral("served"));
        RunningProgram program({QStringLiteral("--generate"), QStringLiteral("3,4,5000"), QStringLiteral("--user"),
                                QStringLiteral("demo"), QStringLiteral("--password"), QStringLiteral("demo-pass"),
                                QStringLiteral("--write-files"), files});
        const QString url = program.url();
        QVERIFY(!url.isEmpty());

        GraphQLManager client(QStringLiteral("demo"), QStringLiteral("demo-pass"), {}, url);
        QVERIFY(!client.access_token().isEmpty());
        const Listing<ProjectData> projects = client.get_all_projects(QString());
        QCOMPARE(projects.items.size(), 3);
        const Listing<ProjectVersion> versions = client.get_all_versions(projects.items.first().id, QString());
        QCOMPARE(versions.items.size(), 4);
        const ProjectVersion &version = versions.items.last();
        QCOMPARE(version.file_size, 5000);
        QVERIFY(version.download_url.startsWith(url + QStringLiteral("/files/")));

        const std::optional<QByteArray> content = client.download_content(APIRequestData{version.download_url, {}, {}});
        QVERIFY(content);
        QCOMPARE(*content, standin::file_content(version.id, 5000));
        QFile written(files + QStringLiteral("/files/") + version.id);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), *content);
    }

    void program_reads_a_fixture_file_and_download_base()
    {
        const QString path = scratch_.filePath(QStringLiteral("fixture.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(StandInFixture::default_fixture()).toJson());
        file.close();
        RunningProgram program({QStringLiteral("--fixture"), path, QStringLiteral("--download-base"),
                                QStringLiteral("http://files.example:8080/")});
        const QString url = program.url();
        QVERIFY(!url.isEmpty());

        GraphQLManager client(QString::fromLatin1(StandInCloud::kUsername),
                              QString::fromLatin1(StandInCloud::kPassword), {}, url);
        const Listing<ProjectVersion> versions = client.get_all_versions(QStringLiteral("proj-beta"), std::nullopt);
        QCOMPARE(versions.items.size(), 1);
        QCOMPARE(versions.items.first().download_url, QStringLiteral("http://files.example:8080/files/beta-v1"));
    }

    void new_versions_show_in_incremental_listings()
    {
        StandInCloud cloud;
        cloud.start();
        GraphQLManager client(QString::fromLatin1(StandInCloud::kUsername),
                              QString::fromLatin1(StandInCloud::kPassword), {}, cloud.url());
        const QString checkpoint = QStringLiteral("2024-02-01T10:00:00Z");
        QVERIFY(client.get_all_projects(checkpoint).items.isEmpty());

        QVERIFY(cloud.fixture().add_version(QStringLiteral("proj-beta"),
                                            StandInFixture::make_version(QStringLiteral("beta-v2"), QStringLiteral("2"),
                                                                         QStringLiteral("2024-05-01T00:00:00Z"), 64)));
        const Listing<ProjectData> changed = client.get_all_projects(checkpoint);
        QCOMPARE(changed.items.size(), 1);
        QCOMPARE(changed.items.first().id, QStringLiteral("proj-beta"));
        QCOMPARE(changed.items.first().updated_time, QStringLiteral("2024-05-01T00:00:00Z"));
        const Listing<ProjectVersion> added = client.get_all_versions(QStringLiteral("proj-beta"), checkpoint);
        QCOMPARE(added.items.size(), 1);
        QCOMPARE(added.items.first().id, QStringLiteral("beta-v2"));
        const std::optional<QByteArray> content =
            client.download_content(APIRequestData{added.items.first().download_url, {}, {}});
        QVERIFY(content);
        QCOMPARE(*content, standin::file_content(QStringLiteral("beta-v2"), 64));
    }
};

QTEST_GUILESS_MAIN(TestStandInCloud)
#include "test_stand_in_cloud.moc"

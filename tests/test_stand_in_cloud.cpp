#include "graphql_api_manager.h"
#include "helpers/http_client.h"
#include "stand_in_cloud/control_endpoint.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "support/test_paths.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace nolvar;
using nolvar::standin::StandInCloud;
using nolvar::standin::StandInFixture;

namespace {

// Searches only the build's tools/stand_in_cloud directory, so a program found elsewhere on PATH
// is not used; the result is empty when the target was not built, which initTestCase turns into a
// clear failure.
QString program_path()
{
    return QStandardPaths::findExecutable(QStringLiteral("nolvar-stand-in-cloud"),
                                          {test::binary_dir() + QStringLiteral("/tools/stand_in_cloud")});
}

// Runs the stand-in program until the test ends.
class RunningProgram {
public:
    // start() returns at once without waiting for the program to come up; url() is what blocks
    // until the address is printed.
    explicit RunningProgram(const QStringList &arguments)
    {
        process_.setProgram(program_path());
        process_.setArguments(arguments);
        process_.start();
    }
    // terminate() asks the program to stop and kill() follows if it has not ended within 10
    // seconds; the last wait lets the process be reaped before the QProcess member is destroyed.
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
        // Reached when the program exits or stays silent for 10 seconds without announcing an
        // address.
        return {};
    }

private:
    QProcess process_;
};

// Shared by raw_get and raw_post; raw_post fills only status and body, so its headers stay empty
// and complete stays false.
struct RawAnswer {
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    bool complete = false;                // ended without a network error
};

// One plain GET over loopback, headers as given: the stand-in's own answer, no client logic between.
RawAnswer raw_get(const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks until the reply finishes; the local loop keeps the rest of the test from running
    // while the request is in flight.
    loop.exec();
    RawAnswer answer;
    // Stays 0 when no HTTP status line arrived at all.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.insert(name.toLower(), value);
    // Codes below ContentAccessDenied are connection-level failures, such as
    // RemoteHostClosedError. They mark the body as cut short, while a 416 or 503 still counts as
    // complete; cuts_a_ranged_download_after_its_bytes relies on this split.
    answer.complete = reply->error() == QNetworkReply::NoError ||
                      reply->error() >= QNetworkReply::ContentAccessDenied; // an HTTP status, not a broken body
    reply->deleteLater();
    return answer;
}

// One JSON POST to the stand-in's control endpoint: the status and the answer.
RawAnswer raw_post(const QString &url, const QByteArray &body)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    // The JSON content type is sent even with an empty body, as the clear command uses.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    RawAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    reply->deleteLater();
    return answer;
}

// Passing no checkpoint asks for the full listing, so the ids are every version the project
// currently has.
QStringList version_ids(GraphQLManager &client, const QString &project_id)
{
    QStringList ids;
    for (const ProjectVersion &version : client.get_all_versions(project_id, std::nullopt).items)
        ids.append(version.id);
    return ids;
}

} // namespace

class TestStandInCloud : public QObject {
    Q_OBJECT

private:
    // One scratch directory serves every case and is removed with the test object.
    QTemporaryDir scratch_;

private slots:
    void initTestCase()
    {
        // Done once, before any GraphQLManager or HttpClient is built in the cases below.
        HttpClient::initialise_library();
        QVERIFY(scratch_.isValid());
        QVERIFY2(!program_path().isEmpty(), "build the nolvar-stand-in-cloud target first");
    }

    void program_serves_a_generated_fixture()
    {
        const QString files = scratch_.filePath(QStringLiteral("served"));
        // The test reads "3,4,5000" as three projects, four versions in the first project and
        // files of 5000 bytes. The program also writes each file under files/<id> in the given
        // directory.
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
        // Download addresses are built on the program's own address, so they must share its
        // prefix.
        QVERIFY(version.download_url.startsWith(url + QStringLiteral("/files/")));

        const std::optional<QByteArray> content = client.download_content(APIRequestData{version.download_url, {}, {}});
        QVERIFY(content);
        // file_content derives the bytes from the version id and size alone. The same bytes must
        // come back over HTTP and from the copy written to disk.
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
        // The base is given with a trailing slash, and the expected address has none before
        // files/, so one slash is dropped when the two are joined.
        RunningProgram program({QStringLiteral("--fixture"), path, QStringLiteral("--download-base"),
                                QStringLiteral("http://files.example:8080/")});
        const QString url = program.url();
        QVERIFY(!url.isEmpty());

        // The default fixture is served, so the default credentials from StandInCloud are the ones
        // that log in.
        GraphQLManager client(QString::fromLatin1(StandInCloud::kUsername),
                              QString::fromLatin1(StandInCloud::kPassword), {}, url);
        const Listing<ProjectVersion> versions = client.get_all_versions(QStringLiteral("proj-beta"), std::nullopt);
        QCOMPARE(versions.items.size(), 1);
        QCOMPARE(versions.items.first().download_url, QStringLiteral("http://files.example:8080/files/beta-v1"));
    }

    void answers_ranges_of_a_file_data()
    {
        // The rows expect alpha-v1 to be 1000 bytes, so each range below resolves against a total
        // of 1000.
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QString>("if_range"); // "etag": the file's own; "" none; else sent as it is
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("content_range");
        QTest::newRow("no range: the whole file")
            << QByteArray() << "" << 200 << qint64(0) << qint64(1000) << QByteArray();
        QTest::newRow("from an offset to the end")
            << QByteArray("bytes=400-") << "" << 206 << qint64(400) << qint64(600) << QByteArray("bytes 400-999/1000");
        QTest::newRow("a closed range") << QByteArray("bytes=10-19") << "" << 206 << qint64(10) << qint64(10)
                                        << QByteArray("bytes 10-19/1000");
        // A suffix range counts back from the end: with 1000 bytes, -100 starts at 1000 - 100 =
        // 900, runs 100 bytes and ends at 999.
        QTest::newRow("the last bytes") << QByteArray("bytes=-100") << "" << 206 << qint64(900) << qint64(100)
                                        << QByteArray("bytes 900-999/1000");
        QTest::newRow("If-Range with the file's ETag: the range")
            << QByteArray("bytes=400-") << "etag" << 206 << qint64(400) << qint64(600)
            << QByteArray("bytes 400-999/1000");
        // An If-Range value that does not match the file's ETag cancels the Range, and the whole
        // file comes back with 200 and no Content-Range.
        QTest::newRow("If-Range with another ETag: the whole file")
            << QByteArray("bytes=400-") << "\"changed\"" << 200 << qint64(0) << qint64(1000) << QByteArray();
        // The date equals the file's Last-Modified (see below), yet the whole file is still
        // served: only an ETag in If-Range keeps the range honoured.
        QTest::newRow("If-Range with a date: the whole file")
            << QByteArray("bytes=400-") << "Mon, 01 Jan 2024 10:00:00 GMT" << 200 << qint64(0) << qint64(1000)
            << QByteArray();
        QTest::newRow("past the end: 416")
            << QByteArray("bytes=1000-") << "" << 416 << qint64(0) << qint64(0) << QByteArray("bytes */1000");
    }

    void answers_ranges_of_a_file()
    {
        QFETCH(QByteArray, range);
        QFETCH(QString, if_range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        QFETCH(QByteArray, content_range);
        StandInCloud cloud;
        cloud.start();
        const QString url = cloud.download_url(QStringLiteral("alpha-v1"));
        // A plain GET first learns the file's ETag, so the "etag" row can send the real value; it
        // must be a quoted tag.
        const QByteArray etag = raw_get(url).headers.value("etag");
        QVERIFY(etag.startsWith('"') && etag.endsWith('"'));

        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({"Range", range});
        if (!if_range.isEmpty())
            headers.append({"If-Range", if_range == u"etag" ? etag : if_range.toUtf8()});
        const RawAnswer answer = raw_get(url, headers);

        QCOMPARE(answer.status, status);
        QCOMPARE(answer.headers.value("content-range"), content_range);
        // A 416 answer carries no slice to compare, so the checks stop after its status and
        // Content-Range.
        if (status == 416)
            return;
        // content_range(id, first, length) gives the expected slice of the same deterministic
        // content, e.g. 400 and 600 for "bytes=400-".
        QCOMPARE(answer.body, standin::content_range(QStringLiteral("alpha-v1"), first, length));
        QCOMPARE(answer.headers.value("etag"), etag);
        QCOMPARE(answer.headers.value("last-modified"), QByteArray("Mon, 01 Jan 2024 10:00:00 GMT"));
    }

    void cuts_a_ranged_download_after_its_bytes()
    {
        StandInCloud cloud;
        cloud.start();
        cloud.drop_download(QStringLiteral("beta-v1"), 5000, 1);
        const QString url = cloud.download_url(QStringLiteral("beta-v1"));
        // The range starts at 30000, so a body matching the slice from 30000 proves the cut counts
        // from the range start, not from offset 0.
        const RawAnswer ranged = raw_get(url, {{"Range", "bytes=30000-"}});
        QCOMPARE(ranged.status, 206);
        // The connection closes before the range ends, which raw_get reports as incomplete.
        QVERIFY(!ranged.complete);
        // What arrived is the range's start, never more than the cut.
        QVERIFY(ranged.body.size() <= 5000);
        QCOMPARE(ranged.body, standin::content_range(QStringLiteral("beta-v1"), 30000, ranged.body.size()));
        // The fault was for one answer: the next is whole.
        const RawAnswer whole = raw_get(url);
        QVERIFY(whole.complete);
        QCOMPARE(whole.body, standin::file_content(QStringLiteral("beta-v1"), 70000));
    }

    void new_versions_show_in_incremental_listings()
    {
        StandInCloud cloud;
        cloud.start();
        GraphQLManager client(QString::fromLatin1(StandInCloud::kUsername),
                              QString::fromLatin1(StandInCloud::kPassword), {}, cloud.url());
        // The checkpoint is later than everything in the default fixture, so the first incremental
        // listing must be empty.
        const QString checkpoint = QStringLiteral("2024-02-01T10:00:00Z");
        QVERIFY(client.get_all_projects(checkpoint).items.isEmpty());

        // add_version reports success as a bool. The new version's time lies after the checkpoint,
        // so the project shows up as changed, and its updated_time becomes that time.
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

    // A driver outside the process changes the running stand-in through its control endpoint:
    // versions come and go, faults switch on and off, and what is served can be read back.
    void control_endpoint_changes_the_running_stand_in()
    {
        StandInCloud cloud;
        cloud.start();
        standin::ControlEndpoint control(cloud);
        control.start();
        // The control endpoint listens on its own port, apart from the port the cloud serves on.
        QVERIFY(control.port() > 0 && control.port() != cloud.port());
        const QString base = control.url() + QStringLiteral("/control/");
        GraphQLManager client(QString::fromLatin1(StandInCloud::kUsername),
                              QString::fromLatin1(StandInCloud::kPassword), {}, cloud.url());

        // Adds a 300-byte version through the control endpoint; it must then appear in the
        // client's listing and be served under /files/alpha-new.
        QCOMPARE(raw_post(base + QStringLiteral("version"),
                          R"({"projectId": "proj-alpha", "versionId": "alpha-new", "versionNumber": "9",
                              "creationTimestamp": "2024-06-01T00:00:00Z", "size": 300})")
                     .status,
                 200);
        QVERIFY(version_ids(client, QStringLiteral("proj-alpha")).contains(QStringLiteral("alpha-new")));
        QCOMPARE(raw_get(cloud.url() + QStringLiteral("/files/alpha-new")).body,
                 standin::file_content(QStringLiteral("alpha-new"), 300));

        QCOMPARE(raw_post(base + QStringLiteral("fault"),
                          R"({"target": "/files/alpha-new", "kind": "status", "status": 503})")
                     .status,
                 200);
        // The 503 fault is asked for twice and holds both times: unlike drop_download, it lasts
        // until the clear command removes it.
        QCOMPARE(raw_get(cloud.url() + QStringLiteral("/files/alpha-new")).status, 503);
        QCOMPARE(raw_get(cloud.url() + QStringLiteral("/files/alpha-new")).status, 503);
        // clear takes an empty body and switches off every fault, so the same file answers 200
        // again.
        QCOMPARE(raw_post(base + QStringLiteral("clear"), {}).status, 200);
        QCOMPARE(raw_get(cloud.url() + QStringLiteral("/files/alpha-new")).status, 200);

        QCOMPARE(raw_post(base + QStringLiteral("delete-version"),
                          R"({"projectId": "proj-alpha", "versionId": "alpha-new"})")
                     .status,
                 200);
        QVERIFY(!version_ids(client, QStringLiteral("proj-alpha")).contains(QStringLiteral("alpha-new")));
        // Deleting the version also removes its file, so the download address answers 404.
        QCOMPARE(raw_get(cloud.url() + QStringLiteral("/files/alpha-new")).status, 404);

        // GET /control/fixture returns the served state as JSON; its project count must match the
        // in-process snapshot.
        const QJsonObject served = QJsonDocument::fromJson(raw_get(base + QStringLiteral("fixture")).body).object();
        QCOMPARE(served.value(QStringLiteral("projects")).toArray().size(),
                 cloud.fixture().snapshot().value(QStringLiteral("projects")).toArray().size());
        control.stop();
    }

    // Each row is a command the endpoint cannot carry out: unknown name, malformed body, unknown
    // kind, missing field, or an unknown project or version.
    void control_endpoint_refuses_what_it_cannot_do_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("unknown command") << QStringLiteral("reboot") << QByteArray("{}");
        QTest::newRow("body not JSON") << QStringLiteral("fault") << QByteArray("target=*");
        QTest::newRow("unknown fault kind") << QStringLiteral("fault") << QByteArray(R"({"target": "*", "kind": "x"})");
        QTest::newRow("fault without target") << QStringLiteral("fault") << QByteArray(R"({"kind": "status"})");
        QTest::newRow("version of no project")
            << QStringLiteral("version") << QByteArray(R"({"projectId": "none", "versionId": "v", "versionNumber": "1",
                              "creationTimestamp": "2024-06-01T00:00:00Z", "size": 1})");
        QTest::newRow("deleting a version it never had")
            << QStringLiteral("delete-version") << QByteArray(R"({"projectId": "proj-alpha", "versionId": "nope"})");
    }

    void control_endpoint_refuses_what_it_cannot_do()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, body);
        StandInCloud cloud;
        cloud.start();
        standin::ControlEndpoint control(cloud);
        control.start();
        // The snapshot is taken before the request, so any change made by a refused command would
        // show up in the comparison.
        const QJsonObject before = cloud.fixture().snapshot();

        const RawAnswer answer = raw_post(control.url() + QStringLiteral("/control/") + command, body);

        QCOMPARE(answer.status, 400);
        // A refusal must name its reason in a non-empty "error" string of a JSON object.
        QVERIFY(!QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("error")).toString().isEmpty());
        QCOMPARE(cloud.fixture().snapshot(), before);
        // The file still answers 200, so a refused fault command left no fault behind.
        QCOMPARE(raw_get(cloud.url() + QStringLiteral("/files/alpha-v1")).status, 200);
    }
};

// Runs the cases under a QCoreApplication without a GUI; the .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestStandInCloud)
#include "test_stand_in_cloud.moc"

/*
 * Exercises GraphQLManager against a StandInCloud HTTP server that init starts afresh for each
 * test function and each data row. The tests check the requests the client sends: paths, query
 * texts, variables, Authorization and Cookie headers, and redirect handling. They also check how
 * the client turns answers into listings, filter options, errors, exceptions and log lines. A test
 * first makes the server inject a fault: a failure status, missing data, a null field beside
 * errors, a canned answer, trickling, an expired token, a redirect or TLS. It then compares the
 * server's recorded requests and the TestLog lines with the expected outcome. The scratch
 * directory and the self-signed certificate are made once in initTestCase and shared, while the
 * server and the log are replaced for every test.
 */
#include "graphql_api_manager.h"
#include "helpers/http_client.h"
#include "helpers/logger.h"
#include "stand_in_cloud/stand_in_cloud.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

using namespace nolvar;
using nolvar::standin::RecordedRequest;
using nolvar::standin::StandInCloud;
using nolvar::standin::StandInFixture;

namespace {

// The three endpoint paths whose requests the tests count: sign-in goes to the public identity
// path, project and version listings go to the assets path, and filter options go to the identity
// path. calls_base_address_without_trailing_slashes checks this order request by request.
const QString kSignIn = QStringLiteral("/ident/v1/public/graphql");
const QString kIdentity = QStringLiteral("/ident/v1/graphql");
const QString kAssets = QStringLiteral("/assets/v1/graphql");
// The credentials the server accepts; sends_variables expects them inside the sign-in input, and
// sign_in_failures replaces the password to get a rejection.
const QString kUser = QString::fromLatin1(StandInCloud::kUsername);
const QString kPassword = QString::fromLatin1(StandInCloud::kPassword);

// QJsonDocument::object yields an empty object when the text is not valid JSON or is not an
// object, so a mistyped literal in a data table shows up as an empty expectation rather than as an
// error.
QJsonObject parse_object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A log of its own per test, read back as "LEVEL | message" lines.
class TestLog {
public:
    // Every instance takes the next value of a process-wide counter for its logger name, so no two
    // TestLog objects in one run ask LoggingManager for the same name, even though all of them
    // write into the same logs folder.
    explicit TestLog(const QString &folder)
    {
        static std::atomic<int> counter{0};
        manager_ = std::make_unique<LoggingManager>(QStringLiteral("graphql_client_test_%1").arg(counter++), folder,
                                                    LogLevel::Debug);
    }
    LoggingManager *manager() const { return manager_.get(); }

    // Rereads the whole file on each call, so a count reflects everything logged up to that
    // moment. A file that cannot be opened reads as no lines. Each line is split on " | ": the
    // time part is dropped, the padded level is trimmed, and the rest is joined again so that
    // messages containing " | " survive. For example, "<time> | WARNING   | a | b" becomes
    // "WARNING | a | b". Lines with fewer than three parts are skipped.
    QStringList lines() const
    {
        QFile file(manager_->get_log_file_path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            // "date time,ms | LEVEL   | message"
            const QStringList parts = line.split(QStringLiteral(" | "));
            if (parts.size() >= 3)
                result << parts.at(1).trimmed() + QStringLiteral(" | ") + parts.mid(2).join(QStringLiteral(" | "));
        }
        return result;
    }
    QString text() const { return lines().join(u'\n'); }
    // Counts only lines that equal the text exactly, so callers include the level prefix; the
    // tests use lines().filter when they need a substring match.
    int count(const QString &line) const { return static_cast<int>(lines().count(line)); }

private:
    std::unique_ptr<LoggingManager> manager_;
};

// Keeps the rest of the default fixture but replaces its projects with one project whose id and
// vendorId are numbers and whose ideConfigId is null. Each of its eight versions carries one odd
// value: projectFile null or without a size, a size that is null, zero, text, fractional or beyond
// 32 bits, numeric ids, and a version with almost nothing but an id. maps_versions_data addresses
// the versions by position, so the array order is part of the contract.
QJsonObject odd_values_fixture()
{
    QJsonObject fixture = StandInFixture::default_fixture();
    auto version = [](const char *json) { return parse_object(json); };
    QJsonArray versions{
        version(R"({"versionId": "v-null-file", "versionNumber": "1", "projectFile": null,
                    "downloadUrl": "https://files.example/1", "creationTimestamp": "2024-01-01T00:00:01Z"})"),
        version(R"({"versionId": "v-missing-size", "versionNumber": "2",
                    "projectFile": {"fileName": "a.zip", "fileExtension": ".zip"},
                    "downloadUrl": "/files/v-missing-size", "creationTimestamp": "2024-01-01T00:00:02Z"})"),
        version(R"({"versionId": "v-null-size", "versionNumber": "3",
                    "projectFile": {"fileName": "b.zip", "fileExtension": "zip", "fileSize": null},
                    "downloadUrl": "", "creationTimestamp": "2024-01-01T00:00:03Z"})"),
        version(R"({"versionId": "v-zero-size", "versionNumber": "4",
                    "projectFile": {"fileName": "c", "fileExtension": null, "fileSize": 0},
                    "downloadUrl": "x", "creationTimestamp": "2024-01-01T00:00:04Z"})"),
        version(R"({"versionId": "v-text-size", "versionNumber": "5",
                    "projectFile": {"fileName": "d.bin", "fileExtension": ".bin", "fileSize": "2048"},
                    "downloadUrl": "x", "creationTimestamp": "2024-01-01T00:00:05Z"})"),
        version(R"({"versionId": "v-fraction-size", "versionNumber": "6",
                    "projectFile": {"fileName": "e.bin", "fileExtension": ".bin", "fileSize": 12.7},
                    "downloadUrl": "x", "creationTimestamp": "2024-01-01T00:00:06Z"})"),
        version(R"({"versionId": 1001, "versionNumber": 7, "commitMessage": null,
                    "projectFile": {"fileName": "f.bin", "fileExtension": ".bin", "fileSize": 5000000000},
                    "downloadUrl": "x", "creationTimestamp": "2024-01-01T00:00:07Z"})"),
        version(R"({"versionId": "v-bare", "downloadUrl": null})"),
    };
    QJsonObject project = parse_object(R"({"projectId": 42, "name": "Numbers", "vendorId": 7,
                                           "ideConfigId": null, "updateTimestamp": "2024-03-01T00:00:00Z"})");
    project.insert(QStringLiteral("versions"), versions);
    fixture.insert(QStringLiteral("projects"), QJsonArray{project});
    return fixture;
}

} // namespace

// QTest::addColumn and QFETCH need the type known to the meta-type system before ProjectVersion
// can be a column of maps_versions_data.
Q_DECLARE_METATYPE(ProjectVersion)

class TestGraphQLClient : public QObject {
    Q_OBJECT

private:
    // Holds the TLS files and the logs folder for the whole test case; Qt removes the directory
    // when the test object goes away.
    QTemporaryDir scratch_;
    // Made once in initTestCase. The HTTPS servers present it, and a client trusts it only when it
    // is passed in through HttpClientOptions.
    standin::CertificateFiles certificate_;
    // Replaced in every init, so each row starts with no recorded requests, no pending faults and
    // the default fixture; cleanup destroys it.
    std::unique_ptr<StandInCloud> cloud_;
    // Replaced in init but not reset in cleanup: the assignment in the next init destroys the
    // previous log.
    std::unique_ptr<TestLog> log_;

    // Without a token, the GraphQLManager constructor signs in at once, as
    // signs_in_when_constructed_without_token shows with one sign-in request; with a token it
    // sends nothing. The client uses the current server and log, so it may only be called after
    // init.
    std::unique_ptr<GraphQLManager> make_client(const QString &token = {})
    {
        return std::make_unique<GraphQLManager>(kUser, kPassword, token, cloud_->url(), log_->manager());
    }

    // Runs one operation by name; the since-value is absent unless `has_since`.
    static void run(GraphQLManager &client, const QString &operation, bool has_since, const QString &since)
    {
        // No since-value and an empty since text are different requests: sends_variables_data
        // expects no filter at all for the first and a gt filter on "" for the second, so the
        // optional is built from has_since and not from since.isEmpty().
        const std::optional<QString> value = has_since ? std::optional<QString>(since) : std::nullopt;
        // versions-after always takes the text, and sign-in and vendors ignore both arguments.
        // QFAIL leaves this helper and marks the calling test as failed.
        if (operation == u"projects")
            client.get_all_projects(value);
        else if (operation == u"versions")
            client.get_all_versions(QStringLiteral("proj-alpha"), value);
        else if (operation == u"versions-after")
            client.get_all_versions_after(since);
        else if (operation == u"vendors")
            client.get_vendors_filters_list();
        else if (operation == u"sign-in")
            client.authenticate();
        else
            QFAIL("unknown operation");
    }

    // Runs one listing by name and reports whether it failed and with what.
    static std::pair<bool, QString> run_listing(GraphQLManager &client, const QString &operation)
    {
        // Passes an empty since string, not nullopt, so the request carries a gt filter on the
        // empty text. The first value is true only when the listing is flagged failed and holds no
        // items; partial_answer_fails_the_listing compares it with its expected flag.
        if (operation == u"projects") {
            const auto listing = client.get_all_projects(QString());
            return {listing.failed && listing.items.isEmpty(), listing.error};
        }
        if (operation == u"versions") {
            const auto listing = client.get_all_versions(QStringLiteral("proj-alpha"), QString());
            return {listing.failed && listing.items.isEmpty(), listing.error};
        }
        // Any other name, versions-after included, runs this call with a fixed early time.
        const auto listing = client.get_all_versions_after(QStringLiteral("2000-01-01T00:00:00Z"));
        return {listing.failed && listing.items.isEmpty(), listing.error};
    }

private slots:
    // Runs once for the whole class. The certificate files go into the tls folder of the scratch
    // directory and are reused by every HTTPS test.
    void initTestCase()
    {
        HttpClient::initialise_library();
        QVERIFY(scratch_.isValid());
        certificate_ = standin::make_self_signed_certificate(scratch_.filePath(QStringLiteral("tls")));
    }

    // Runs before every test function and every data row, so a fault injected by one row never
    // leaks into the next one.
    void init()
    {
        cloud_ = std::make_unique<StandInCloud>();
        cloud_->start();
        log_ = std::make_unique<TestLog>(scratch_.filePath(QStringLiteral("logs")));
    }

    // Destroying the server stops it; the clients made in each test are locals and are already
    // gone by then.
    void cleanup() { cloud_.reset(); }

    // A fresh sign-in yields the first token the server hands out and exactly two INFO lines.
    void signs_in_when_constructed_without_token()
    {
        auto client = make_client();
        QCOMPARE(client->access_token(), QStringLiteral("standin-token-1"));
        QCOMPARE(cloud_->requests_to(kSignIn).size(), 1);
        QCOMPARE(log_->lines(), (QStringList{QStringLiteral("INFO | Authenticating against NOLVAR GraphQL"),
                                             QStringLiteral("INFO | GraphQL authentication succeeded")}));

        // A client given a token sends nothing: the sign-in count stays at one, and it holds
        // neither a decoded answer nor an error.
        auto given = make_client(QStringLiteral("token-from-before"));
        QCOMPARE(given->access_token(), QStringLiteral("token-from-before"));
        QCOMPARE(cloud_->requests_to(kSignIn).size(), 1);
        QVERIFY(!given->last_response().has_value());
        QVERIFY(given->last_error().isEmpty());
    }

    void calls_base_address_without_trailing_slashes_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("no slash") << QString();
        QTest::newRow("one slash") << QStringLiteral("/");
        QTest::newRow("three slashes") << QStringLiteral("///");
    }

    // Whatever number of trailing slashes the base address has, api_url comes out equal to the
    // server's url, and each call reaches its exact path.
    void calls_base_address_without_trailing_slashes()
    {
        QFETCH(QString, suffix);
        GraphQLManager client(kUser, kPassword, {}, cloud_->url() + suffix, log_->manager());
        QCOMPARE(client.api_url(), cloud_->url());
        QVERIFY(!client.get_all_projects(std::nullopt).failed);
        QVERIFY(!client.get_all_versions(QStringLiteral("proj-alpha"), std::nullopt).failed);
        QVERIFY(!client.get_all_versions_after(QStringLiteral("2000")).failed);
        QVERIFY(client.get_vendors_filters_list().contains(QStringLiteral("vendor_ids")));
        // The recorded order is one sign-in, three asset queries (projects, versions,
        // versions-after) and one identity query for the filter options.
        QStringList paths;
        for (const RecordedRequest &request : cloud_->requests())
            paths << request.method + u' ' + request.path;
        QCOMPARE(paths, (QStringList{u"POST " + kSignIn, u"POST " + kAssets, u"POST " + kAssets, u"POST " + kAssets,
                                     u"POST " + kIdentity}));
    }

    // Each row holds the complete query text for one operation, field by field, so adding or
    // dropping a field in a query fails the row.
    void sends_operation_texts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("text");
        QTest::newRow("sign-in") << "sign-in"
                                 << "mutation LoginUser($input: LoginUserInput!) { loginUser(input: $input) { "
                                    "idToken } }";
        QTest::newRow("projects") << "projects"
                                  << "query ReadAllProjects($filter: ProjectFilterInput) { readAllProjects(filter: "
                                     "$filter) { items { projectId projectType groupId name description vendorId "
                                     "ideConfigId updateTimestamp } itemCount } }";
        QTest::newRow("vendors") << "vendors"
                                 << "query ReadSupportedVendorIdes { readTenant { vendors { name vendorId ides { "
                                    "name ideConfigId } } } }";
        QTest::newRow("versions")
            << "versions"
            << "query ReadProjectVersionsForProject($projectId: String!, $filter: ProjectVersionFilterInput) { "
               "readProjectVersionsForProject(projectId: $projectId, filter: $filter) { items { versionId "
               "versionNumber commitMessage projectFile { fileName fileExtension fileSize } downloadUrl "
               "creationTimestamp } } }";
        QTest::newRow("versions-after")
            << "versions-after"
            << "query ReadProjectVersionsCreatedAfter($creationTimestamp: DateTime!) { "
               "readProjectVersionsCreatedAfter(creationTimestamp: $creationTimestamp) { items { projectId "
               "versionId versionNumber commitMessage vendorId ideConfigId projectFile { fileName fileExtension "
               "fileSize } downloadUrl creationTimestamp } } }";
    }

    // clear_requests drops the sign-in made by the constructor, leaving only the operation's own
    // request. Its JSON body must contain exactly the query and variables keys.
    void sends_operation_texts()
    {
        QFETCH(QString, operation);
        QFETCH(QString, text);
        auto client = make_client();
        cloud_->clear_requests();
        run(*client, operation, false, QStringLiteral("2000"));
        const QList<RecordedRequest> requests = cloud_->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().normalised_query(), text);
        QCOMPARE(requests.first().header(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(requests.first().json.keys(), (QStringList{QStringLiteral("query"), QStringLiteral("variables")}));
    }

    // Each row gives the variables object expected for one operation, as built by run from
    // has_since and since.
    void sends_variables_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("has_since");
        QTest::addColumn<QString>("since");
        QTest::addColumn<QJsonObject>("variables");
        QTest::newRow("projects without since-value: empty object") << "projects" << false << "" << QJsonObject();
        QTest::newRow("projects with empty since-value: gt of empty text")
            << "projects" << true << "" << parse_object(R"({"filter": {"updateTimestamp": {"gt": ""}}})");
        QTest::newRow("projects with since-value")
            << "projects" << true << "2024-01-20T00:00:00Z"
            << parse_object(R"({"filter": {"updateTimestamp": {"gt": "2024-01-20T00:00:00Z"}}})");
        QTest::newRow("versions without since-value: only the project")
            << "versions" << false << "" << parse_object(R"({"projectId": "proj-alpha"})");
        QTest::newRow("versions with empty since-value")
            << "versions" << true << ""
            << parse_object(R"({"projectId": "proj-alpha", "filter": {"creationTimestamp": {"gt": ""}}})");
        QTest::newRow("versions after a time") << "versions-after" << true << "2024-01-10T00:00:00Z"
                                               << parse_object(R"({"creationTimestamp": "2024-01-10T00:00:00Z"})");
        QTest::newRow("vendors: empty object") << "vendors" << false << "" << QJsonObject();
        QTest::newRow("sign-in: the stored credentials")
            << "sign-in" << false << ""
            << parse_object(R"({"input": {"username": "sync-user", "password": "sync-pass"}})");
    }

    // Beyond matching the variables, a 200 status shows the server accepted the request as sent,
    // including the sign-in with the stored credentials.
    void sends_variables()
    {
        QFETCH(QString, operation);
        QFETCH(bool, has_since);
        QFETCH(QString, since);
        QFETCH(QJsonObject, variables);
        auto client = make_client();
        cloud_->clear_requests();
        run(*client, operation, has_since, since);
        const QList<RecordedRequest> requests = cloud_->requests();
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests.first().has_variables);
        QCOMPARE(requests.first().variables, variables);
        QCOMPARE(requests.first().status, 200);
    }

    // The server applies the gt filters itself: with the since-time, only newer items come back
    // (one project, one version); without it, all come back (two of each).
    void filters_reach_the_service()
    {
        auto client = make_client();
        QCOMPARE(client->get_all_projects(QStringLiteral("2024-01-20T00:00:00Z")).items.size(), 1);
        QCOMPARE(client->get_all_projects(QString()).items.size(), 2);
        QCOMPARE(
            client->get_all_versions(QStringLiteral("proj-alpha"), QStringLiteral("2024-01-20T00:00:00Z")).items.size(),
            1);
        QCOMPARE(client->get_all_versions(QStringLiteral("proj-alpha"), std::nullopt).items.size(), 2);
    }

    // Requests are compared by position: sign-in, project listing, filter options, then two
    // downloads. Listings carry the sign-in token. A download carries only the token in its
    // APIRequestData, and no Authorization header when that token is empty.
    void sends_authorization_only_where_due()
    {
        auto client = make_client();
        client->get_all_projects(std::nullopt);
        client->get_vendors_filters_list();
        const QString alpha = cloud_->download_url(QStringLiteral("alpha-v1"));
        QVERIFY(client->download_content(APIRequestData{alpha, QString(), QString()}));
        QVERIFY(client->download_content(APIRequestData{alpha, QStringLiteral("file-token"), QString()}));

        const QList<RecordedRequest> requests = cloud_->requests();
        QCOMPARE(requests.size(), 5);
        QVERIFY2(!requests[0].has_header(QStringLiteral("Authorization")), "sign-in carries no token");
        QCOMPARE(requests[1].header(QStringLiteral("Authorization")), QStringLiteral("Bearer standin-token-1"));
        QCOMPARE(requests[2].header(QStringLiteral("Authorization")), QStringLiteral("Bearer standin-token-1"));
        QVERIFY2(!requests[3].has_header(QStringLiteral("Authorization")), "download without token");
        QCOMPARE(requests[4].header(QStringLiteral("Authorization")), QStringLiteral("Bearer file-token"));
    }

    void repeats_once_after_auth_failure_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }

    // The server fails only the first assets request. The client signs in again, repeats the same
    // variables with the second token, keeps that token afterwards and logs one warning naming the
    // status.
    void repeats_once_after_auth_failure()
    {
        QFETCH(int, status);
        auto client = make_client();
        cloud_->fail_with_status(kAssets, status, 1);
        const Listing<ProjectData> listing = client->get_all_projects(std::nullopt);
        QVERIFY(!listing.failed);
        QCOMPARE(listing.items.size(), 2);

        const QList<RecordedRequest> assets = cloud_->requests_to(kAssets);
        QCOMPARE(cloud_->requests_to(kSignIn).size(), 2);
        QCOMPARE(assets.size(), 2);
        QCOMPARE(assets[1].header(QStringLiteral("Authorization")), QStringLiteral("Bearer standin-token-2"));
        QCOMPARE(assets[0].variables, assets[1].variables);
        QCOMPARE(log_->count(QStringLiteral("WARNING | GraphQL request received auth failure status %1, retrying "
                                            "with fresh token")
                                 .arg(status)),
                 1);
        QCOMPARE(client->access_token(), QStringLiteral("standin-token-2"));
    }

    // With tokens expiring after one use, the filter-options call needs a renewal. Two sign-ins
    // and two identity requests show that the client signed in again and repeated the call, and
    // that call still returns both vendors.
    void renews_an_expired_token()
    {
        cloud_->expire_tokens_after(1);
        auto client = make_client();
        QCOMPARE(client->get_all_projects(std::nullopt).items.size(), 2);
        QCOMPARE(client->get_vendors_filters_list().value(QStringLiteral("vendors")).toStringList().size(), 2);
        QCOMPARE(cloud_->requests_to(kSignIn).size(), 2);
        QCOMPARE(cloud_->requests_to(kIdentity).size(), 2);
    }

    // Both assets requests fail with 401. The client repeats only once; the second failure ends in
    // an empty, failed listing whose message is also stored in last_error, after one warning and
    // one error line.
    void second_auth_failure_fails_the_listing()
    {
        auto client = make_client();
        cloud_->fail_with_status(kAssets, 401, 2);
        const Listing<ProjectData> listing = client->get_all_projects(std::nullopt);
        QVERIFY(listing.failed);
        QVERIFY(listing.items.isEmpty());
        QCOMPARE(listing.error, QStringLiteral("Project fetch failed with status 401"));
        QCOMPARE(client->last_error(), listing.error);
        QCOMPARE(cloud_->requests_to(kSignIn).size(), 2);
        QCOMPARE(cloud_->requests_to(kAssets).size(), 2);
        QCOMPARE(log_->count(QStringLiteral(
                     "WARNING | GraphQL request received auth failure status 401, retrying with fresh token")),
                 1);
        QCOMPARE(log_->count(QStringLiteral("ERROR | Project fetch failed with status 401")), 1);
    }

    void failure_status_fails_the_listing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("projects") << "projects"
                                  << "readAllProjects"
                                  << "Project fetch failed with status 500";
        QTest::newRow("versions") << "versions"
                                  << "readProjectVersionsForProject"
                                  << "Project version fetch failed with status 500";
        QTest::newRow("versions after") << "versions-after"
                                        << "readProjectVersionsCreatedAfter"
                                        << "Project versions-after fetch failed with status 500";
    }

    // A 500 is not an auth failure, so exactly one assets request is sent and there is no second
    // sign-in. The message names the listing that failed.
    void failure_status_fails_the_listing()
    {
        QFETCH(QString, operation);
        QFETCH(QString, target);
        QFETCH(QString, message);
        auto client = make_client();
        cloud_->fail_with_status(target, 500);
        const auto [failed, error] = run_listing(*client, operation);
        QVERIFY(failed);
        QCOMPARE(error, message);
        QCOMPARE(client->last_error(), message);
        QCOMPARE(log_->count(u"ERROR | " + message), 1);
        QCOMPARE(cloud_->requests_to(kAssets).size(), 1);
    }

    // A failure status gives just the ides and vendors keys, both empty. A good answer, or one
    // without data, gives four keys, as the tests further down show.
    void failure_status_empties_the_filter_options()
    {
        auto client = make_client();
        cloud_->fail_with_status(kIdentity, 502);
        const QVariantMap options = client->get_vendors_filters_list();
        QCOMPARE(options,
                 (QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}}));
        QCOMPARE(log_->count(QStringLiteral("ERROR | Supported filter options fetch failed with status 502")), 1);
    }

    // Each line is the logged message. The listing's error is the part after the first ": ", so
    // "GraphQL project query returned no data: Project response returned empty data" yields
    // "Project response returned empty data".
    void answer_without_data_fails_the_listing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("with_errors");
        QTest::addColumn<QString>("line");
        const QString errors = QStringLiteral(R"([{"message":"Injected error"}])");
        QTest::newRow("projects, errors only")
            << "projects" << true << QString(QStringLiteral("GraphQL project query returned no data: ") + errors);
        QTest::newRow("projects, empty answer")
            << "projects" << false << "GraphQL project query returned no data: Project response returned empty data";
        QTest::newRow("versions, errors only")
            << "versions" << true
            << QString(QStringLiteral("GraphQL project versions query returned no data: ") + errors);
        QTest::newRow("versions, empty answer")
            << "versions" << false
            << "GraphQL project versions query returned no data: Project version response returned empty data";
        QTest::newRow("versions after, errors only")
            << "versions-after" << true
            << QString(QStringLiteral("GraphQL versions-after query returned no data: ") + errors);
        QTest::newRow("versions after, empty answer")
            << "versions-after" << false
            << "GraphQL versions-after query returned no data: Project versions-after response returned empty data";
    }

    void answer_without_data_fails_the_listing()
    {
        QFETCH(QString, operation);
        QFETCH(bool, with_errors);
        QFETCH(QString, line);
        auto client = make_client();
        // answer_errors with false sends errors and no data; answer_without_data sends neither,
        // and the client reports that with its own empty-data message.
        if (with_errors)
            cloud_->answer_errors(kAssets, false);
        else
            cloud_->answer_without_data(kAssets);
        const auto [failed, error] = run_listing(*client, operation);
        QVERIFY(failed);
        // QString::section with a start of 1 and no end keeps everything after the first
        // separator.
        QCOMPARE(error, line.section(QStringLiteral(": "), 1));
        QCOMPARE(client->last_error(), error);
        QCOMPARE(log_->count(u"ERROR | " + line), 1);
    }

    void failed_resolver_fails_the_listing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("line");
        QTest::newRow("projects") << "projects"
                                  << "GraphQL project query returned no data: ";
        QTest::newRow("versions") << "versions"
                                  << "GraphQL project versions query returned no data: ";
        QTest::newRow("versions after") << "versions-after"
                                        << "GraphQL versions-after query returned no data: ";
    }

    // The fault covers one request: the listing field comes back null beside resolver errors, and
    // the error text must contain the injected message. The call after it gets a whole answer and
    // succeeds.
    void failed_resolver_fails_the_listing()
    {
        QFETCH(QString, operation);
        QFETCH(QString, line);
        auto client = make_client();
        cloud_->answer_null_field_with_errors(kAssets, 1);
        const auto [failed, error] = run_listing(*client, operation);
        QVERIFY(failed);
        QVERIFY2(error.contains(QStringLiteral("Injected resolver failure")), qPrintable(error));
        QCOMPARE(log_->count(u"ERROR | " + line + error), 1);
        // The next answer is whole again.
        QVERIFY(!run_listing(*client, operation).first);
    }

    // The same one-off fault on the identity path collapses the options to two empty lists and
    // logs one matching line. The next call returns all four keys.
    void failed_resolver_empties_the_filter_options()
    {
        auto client = make_client();
        cloud_->answer_null_field_with_errors(kIdentity, 1);
        QCOMPARE(client->get_vendors_filters_list(),
                 (QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}}));
        QCOMPARE(
            log_->lines().filter(QStringLiteral("GraphQL supported filter options query returned no data: ")).size(),
            1);
        QCOMPARE(client->get_vendors_filters_list().size(), 4);
    }

    // with wraps a data object into a whole answer and can add the errors array beside it. Beside
    // errors, a listing fails when its list is null or missing, or when an item is null or lacks
    // its id. Without errors, a null list is an empty success and a version without an id is kept.
    // A project without an id, or a versions-after item without its project, fails even then.
    void partial_answer_fails_the_listing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("failed");
        const QString errors = QStringLiteral(R"("errors": [{"message": "Injected partial failure"}])");
        auto with = [&](const char *data, bool errors_beside) {
            return QStringLiteral(R"({"data": %1%2})")
                .arg(QString::fromUtf8(data), errors_beside ? QString(u", " + errors) : QString());
        };
        QTest::newRow("projects: list null beside errors")
            << "projects" << with(R"({"readAllProjects": {"items": null}})", true) << true;
        QTest::newRow("projects: list missing beside errors")
            << "projects" << with(R"({"readAllProjects": {"itemCount": 3}})", true) << true;
        QTest::newRow("projects: a project with a null id beside errors")
            << "projects"
            << with(R"({"readAllProjects": {"items": [{"projectId": "p-1", "name": "One"},
                                                      {"projectId": null, "updateTimestamp": "2030-01-01T00:00:00Z"}]}})",
                    true)
            << true;
        QTest::newRow("projects: a project without an id, no errors")
            << "projects"
            << with(
                   R"({"readAllProjects": {"items": [{"name": "Nameless", "updateTimestamp": "2030-01-01T00:00:00Z"}]}})",
                   false)
            << true;
        QTest::newRow("projects: a whole list beside errors is used")
            << "projects" << with(R"({"readAllProjects": {"items": [{"projectId": "p-1"}]}})", true) << false;
        QTest::newRow("projects: list null without errors is empty")
            << "projects" << with(R"({"readAllProjects": {"items": null}})", false) << false;
        QTest::newRow("versions: list null beside errors")
            << "versions" << with(R"({"readProjectVersionsForProject": {"items": null}})", true) << true;
        QTest::newRow("versions: a version with a null id beside errors")
            << "versions"
            << with(R"({"readProjectVersionsForProject": {"items": [{"versionId": "v-1"}, {"versionId": null}]}})",
                    true)
            << true;
        QTest::newRow("versions: a null item beside errors")
            << "versions" << with(R"({"readProjectVersionsForProject": {"items": [null]}})", true) << true;
        QTest::newRow("versions: a version without an id, no errors, is kept")
            << "versions" << with(R"({"readProjectVersionsForProject": {"items": [{"versionNumber": "3"}]}})", false)
            << false;
        QTest::newRow("versions after: list null beside errors")
            << "versions-after" << with(R"({"readProjectVersionsCreatedAfter": {"items": null}})", true) << true;
        QTest::newRow("versions after: a version without its project, no errors")
            << "versions-after"
            << with(R"({"readProjectVersionsCreatedAfter": {"items": [{"versionId": "v-1"}]}})", false) << true;
    }

    void partial_answer_fails_the_listing()
    {
        QFETCH(QString, operation);
        QFETCH(QString, answer);
        QFETCH(bool, failed);
        auto client = make_client();
        QJsonParseError parse_error{};
        const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &parse_error);
        QVERIFY2(parse_error.error == QJsonParseError::NoError, qPrintable(parse_error.errorString()));
        // The canned answer replaces the reply to one assets request only, so the repeat at the
        // end gets the fixture's own answer.
        cloud_->answer_with(kAssets, document.object(), 1);

        const auto [listing_failed, error] = run_listing(*client, operation);

        QCOMPARE(listing_failed, failed);
        if (!failed) {
            QVERIFY(error.isEmpty());
            return;
        }
        QVERIFY(!error.isEmpty());
        QCOMPARE(client->last_error(), error);
        // Only rows whose answer carried an errors array can expect the injected message inside
        // the error; the others fail on the client's own checks.
        if (answer.contains(QStringLiteral("\"errors\"")))
            QVERIFY2(error.contains(QStringLiteral("Injected partial failure")), qPrintable(error));
        // Each failed listing writes exactly one GraphQL error line.
        QCOMPARE(log_->lines().filter(QStringLiteral("ERROR | GraphQL ")).size(), 1);
        // The next, whole answer lists again.
        QVERIFY(!run_listing(*client, operation).first);
    }

    void answer_past_the_size_cap_fails_the_listing_data()
    {
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("failed");
        // A description of 2 MiB of one letter: the answer is compressed to a few kilobytes on the
        // wire, so only the decoded size can tell it apart.
        QTest::newRow("decoded answer above the cap") << qint64(1024 * 1024) << true;
        QTest::newRow("decoded answer below the cap") << qint64(4 * 1024 * 1024) << false;
    }

    void answer_past_the_size_cap_fails_the_listing()
    {
        QFETCH(qint64, cap);
        QFETCH(bool, failed);
        QJsonObject fixture = StandInFixture::default_fixture();
        QJsonArray projects = fixture.value(QStringLiteral("projects")).toArray();
        QJsonObject first = projects.at(0).toObject();
        // Puts 2 MiB of a single letter into the first project's description; replace swaps the
        // whole fixture the server answers from.
        first.insert(QStringLiteral("description"), QString(2 * 1024 * 1024, u'x'));
        projects.replace(0, first);
        fixture.insert(QStringLiteral("projects"), projects);
        cloud_->fixture().replace(fixture);
        HttpClientOptions options;
        // The cap reaches the client through HttpClientOptions. The sign-in answer is small, so
        // the client still gets a token.
        options.max_answer_bytes = cap;
        GraphQLManager client(kUser, kPassword, {}, cloud_->url(), log_->manager(), options);
        QVERIFY(!client.access_token().isEmpty());

        const Listing<ProjectData> listing = client.get_all_projects(std::nullopt);

        QCOMPARE(listing.failed, failed);
        const RecordedRequest asked = cloud_->requests_to(kAssets).last();
        // Confirms the client asked for gzip, which the row depends on to make the wire size
        // differ from the decoded size.
        QVERIFY(asked.header(QStringLiteral("Accept-Encoding")).contains(QStringLiteral("gzip")));
        if (!failed) {
            QCOMPARE(listing.items.size(), 2);
            return;
        }
        // The error gives the cap in MiB: a cap of 1024 * 1024 bytes reads as 1 MiB.
        QCOMPARE(listing.error, QStringLiteral("The answer is larger than the 1 MiB this client accepts"));
        QCOMPARE(log_->count(u"ERROR | " + listing.error), 1);
        // The oversized answer is not kept as the last one decoded.
        QVERIFY(!client.last_response()->toObject().contains(QStringLiteral("data")) ||
                !client.last_response()
                     ->toObject()
                     .value(QStringLiteral("data"))
                     .toObject()
                     .contains(QStringLiteral("readAllProjects")));
    }

    void trickling_answer_is_abandoned()
    {
        HttpClientOptions options;
        // A two-second window for the minimum-speed check, short enough for the test to wait it
        // out.
        options.minimum_speed_window = std::chrono::seconds(2);
        GraphQLManager client(kUser, kPassword, {}, cloud_->url(), log_->manager(), options);
        // Ten bytes a second: never idle for the 30 s a GraphQL call waits, far below 1 KiB/s.
        cloud_->trickle(QStringLiteral("readAllProjects"), std::chrono::milliseconds(100), 1);
        QElapsedTimer timer;
        timer.start();
        // Abandoning the answer raises a TimeoutError whose message names the speed; it does not
        // return a failed listing.
        try {
            client.get_all_projects(std::nullopt);
            QFAIL("a trickling answer must be abandoned");
        } catch (const TimeoutError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("bytes per second")), qPrintable(error.message()));
        }
        // The lower bound of 1900 ms leaves timer slack below the two-second window. The upper
        // bound of 15 s stays far below the 30 s idle wait, so the speed check is what ended the
        // call.
        QVERIFY2(timer.elapsed() >= 1900 && timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        // The client is fine for the next call.
        QCOMPARE(client.get_all_projects(std::nullopt).items.size(), 2);
    }

    void sign_in_is_never_posted_to_another_origin_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("signed_in");
        QTest::newRow("same origin, other path is followed") << "same" << true;
        QTest::newRow("other port is refused") << "other port" << false;
        QTest::newRow("other host name is refused") << "localhost" << false;
    }

    void sign_in_is_never_posted_to_another_origin()
    {
        QFETCH(QString, target);
        QFETCH(bool, signed_in);
        StandInCloud other;
        other.start();
        // The client's base address is the server url plus /old, so its sign-in goes to /old plus
        // the sign-in path, which the server answers with a 307 to the destination.
        const QString moved = QStringLiteral("/old") + kSignIn;
        QString destination = cloud_->url() + kSignIn;
        if (target == u"other port")
            destination = other.url() + kSignIn;
        else if (target == u"localhost")
            destination = QStringLiteral("http://localhost:%1%2").arg(cloud_->port()).arg(kSignIn);
        // 307 keeps the method and the body: followed blindly, the password would travel along.
        cloud_->redirect(moved, destination, 307);

        GraphQLManager client(kUser, kPassword, {}, cloud_->url() + QStringLiteral("/old"), log_->manager());

        // Only the same-origin redirect is followed and yields a token. Another port, or localhost
        // in place of the server's own host, gets no request on either server and one error line
        // naming the refusal.
        QCOMPARE(!client.access_token().isEmpty(), signed_in);
        QCOMPARE(cloud_->requests_to(kSignIn).size(), signed_in ? 1 : 0);
        QCOMPARE(other.requests().size(), 0);
        if (!signed_in)
            QCOMPARE(log_->lines()
                         .filter(QStringLiteral("ERROR | Authentication request failed: Refusing a redirect to another "
                                                "origin: "))
                         .size(),
                     1);
    }

    void tells_origins_apart_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("paths do not count") << "https://c.test/a"
                                            << "https://c.test/b?x=1" << true;
        QTest::newRow("default port written out") << "https://c.test/"
                                                  << "https://c.test:443/x" << true;
        QTest::newRow("letter case of host and scheme") << "HTTPS://C.Test/a"
                                                        << "https://c.test/a" << true;
        QTest::newRow("scheme differs") << "https://c.test/"
                                        << "http://c.test/" << false;
        QTest::newRow("port differs") << "http://c.test:8080/"
                                      << "http://c.test/" << false;
        QTest::newRow("host differs") << "https://c.test/"
                                      << "https://c.test.evil/" << false;
        QTest::newRow("user info hides another host") << "https://c.test/"
                                                      << "https://c.test@evil.test/" << false;
    }

    void tells_origins_apart()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Checked both ways, so every row also requires same_origin to give the same answer with
        // its arguments swapped.
        QCOMPARE(HttpClient::same_origin(a, b), same);
        QCOMPARE(HttpClient::same_origin(b, a), same);
    }

    // An answer without data gives four keys, each an empty list, unlike a failure status, which
    // gives two.
    void answer_without_data_gives_empty_filter_options()
    {
        auto client = make_client();
        cloud_->answer_without_data(kIdentity);
        const QVariantMap options = client->get_vendors_filters_list();
        QCOMPARE(options.size(), 4);
        for (const QVariant &list : options)
            QVERIFY(list.toStringList().isEmpty());
    }

    // Errors beside a full data object don't fail the listing; the partial_answer rows fail only
    // when the data itself is incomplete.
    void errors_beside_data_are_ignored()
    {
        auto client = make_client();
        cloud_->answer_errors(kAssets, true);
        const Listing<ProjectData> listing = client->get_all_projects(std::nullopt);
        QVERIFY(!listing.failed);
        QCOMPARE(listing.items.size(), 2);
    }

    // An answer that cannot be decoded raises NetworkError rather than returning a failed result,
    // both for a listing and for the sign-in the constructor runs.
    void answer_that_is_not_json_is_an_error()
    {
        auto client = make_client();
        cloud_->answer_not_json(kAssets);
        QVERIFY_THROWS_EXCEPTION(NetworkError, client->get_all_projects(std::nullopt));
        cloud_->answer_not_json(kSignIn);
        QVERIFY_THROWS_EXCEPTION(NetworkError, make_client());
    }

    void sign_in_failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        const QString rejected = QStringLiteral(R"([{"message":"Invalid username or password"}])");
        QTest::newRow("wrong password")
            << "wrong password" << rejected
            << QString(QStringLiteral("ERROR | GraphQL authentication did not return a token: ") + rejected);
        QTest::newRow("answer without token")
            << "empty answer"
            << "Authentication response missing token"
            << "ERROR | GraphQL authentication did not return a token: Authentication response missing token";
        QTest::newRow("failure status") << "status"
                                        << "Authentication failed with status 500"
                                        << "ERROR | Authentication failed with status 500";
        QTest::newRow("no server") << "no server"
                                   << "Authentication request failed: "
                                   << "ERROR | Authentication request failed: ";
    }

    void sign_in_failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(QString, line);
        QString password = kPassword;
        // The fault is set up before the client exists, because its constructor signs in at once.
        if (fault == u"wrong password")
            password = QStringLiteral("not-the-password");
        else if (fault == u"empty answer")
            cloud_->answer_without_data(kSignIn);
        else if (fault == u"status")
            cloud_->fail_with_status(kSignIn, 500);
        else
            cloud_->stop();

        GraphQLManager client(kUser, password, {}, cloud_->url(), log_->manager());
        QVERIFY(client.access_token().isEmpty());
        QVERIFY(!client.authenticate());
        QVERIFY(client.last_error().startsWith(error));
        // Two matching lines: one from the constructor's sign-in and one from the explicit
        // authenticate.
        QCOMPARE(log_->lines().filter(line).size(), 2);
        QVERIFY2(!log_->text().contains(password), "the password never reaches the log");

        // Every listing that needs a token tries once more to sign in, then fails without asking.
        const Listing<ProjectData> listing = client.get_all_projects(std::nullopt);
        QVERIFY(listing.failed);
        QCOMPARE(listing.error, client.last_error());
        // The listing's own sign-in attempt adds the third line, and its error equals last_error.
        QCOMPARE(log_->lines().filter(line).size(), 3);
        // The assets count is skipped for the stopped server; otherwise no listing request may be
        // sent without a token.
        if (fault != u"no server")
            QCOMPARE(cloud_->requests_to(kAssets).size(), 0);
    }

    void missing_settings_skip_every_call_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("has_url");
        QTest::newRow("no user name") << ""
                                      << "sync-pass" << true;
        QTest::newRow("no password") << "sync-user"
                                     << "" << true;
        QTest::newRow("no base address") << "sync-user"
                                         << "sync-pass" << false;
    }

    void missing_settings_skip_every_call()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, has_url);
        // An empty user name, password or base address makes every call skip the network.
        GraphQLManager client(username, password, {}, has_url ? cloud_->url() : QString(), log_->manager());
        QVERIFY(!client.authenticate());
        QVERIFY(client.get_all_projects(std::nullopt).failed);
        QVERIFY(client.get_all_versions(QStringLiteral("proj-alpha"), std::nullopt).failed);
        QVERIFY(client.get_all_versions_after(QStringLiteral("2000")).failed);
        QCOMPARE(client.get_vendors_filters_list(),
                 (QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}}));
        // Nothing is recorded, and at least two skip warnings are logged, the first from the
        // constructor and the next from authenticate.
        QVERIFY(cloud_->requests().isEmpty());
        QVERIFY(log_->count(QStringLiteral(
                    "WARNING | GraphQL authentication skipped due to missing credentials or api_url")) >= 2);
    }

    // An empty project id or an empty since-time gives an empty listing that is not flagged as
    // failed, and sends no request at all.
    void missing_argument_asks_nothing()
    {
        auto client = make_client();
        cloud_->clear_requests();
        const Listing<ProjectVersion> versions = client->get_all_versions(QString(), QString());
        QVERIFY(versions.items.isEmpty());
        QVERIFY(!versions.failed);
        const Listing<ProjectVersionsBatch> after = client->get_all_versions_after(QString());
        QVERIFY(after.items.isEmpty());
        QVERIFY(!after.failed);
        QVERIFY(cloud_->requests().isEmpty());
    }

    void maps_projects()
    {
        cloud_->fixture().replace(odd_values_fixture());
        auto client = make_client();
        const Listing<ProjectData> listing = client->get_all_projects(std::nullopt);
        QCOMPARE(listing.items.size(), 1);
        // The numeric projectId and vendorId come out as text, the null ideConfigId as empty text.
        // The fields are in the order id, name, vendor, IDE, update time.
        QCOMPARE(listing.items.first(),
                 (ProjectData{QStringLiteral("42"), QStringLiteral("Numbers"), QStringLiteral("7"), QString(),
                              QStringLiteral("2024-03-01T00:00:00Z")}));
        QCOMPARE(log_->count(QStringLiteral("INFO | Fetched 1 projects from NOLVAR")), 1);
    }

    void maps_versions_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<ProjectVersion>("expected");
        // Builds a ProjectVersion in field order: id, number, file name, size, download address,
        // creation time, extension.
        auto v = [](const char *id, const char *number, const char *name, qint64 size, const char *url,
                    const char *created, const char *extension) {
            return ProjectVersion{QString::fromUtf8(id),  QString::fromUtf8(number),  QString::fromUtf8(name),     size,
                                  QString::fromUtf8(url), QString::fromUtf8(created), QString::fromUtf8(extension)};
        };
        // The rows give the mapping rules. Missing or null values become empty text or size 0, a
        // size given as text is parsed, a fractional size is cut to 12, numbers where text is
        // expected become their decimal text, and 5000000000 needs a 64-bit size.
        QTest::newRow("null projectFile: empty name and extension, size 0")
            << 0 << v("v-null-file", "1", "", 0, "https://files.example/1", "2024-01-01T00:00:01Z", "");
        QTest::newRow("missing fileSize: 0")
            << 1 << v("v-missing-size", "2", "a.zip", 0, "/files/v-missing-size", "2024-01-01T00:00:02Z", ".zip");
        QTest::newRow("null fileSize: 0") << 2 << v("v-null-size", "3", "b.zip", 0, "", "2024-01-01T00:00:03Z", "zip");
        QTest::newRow("fileSize 0, null extension")
            << 3 << v("v-zero-size", "4", "c", 0, "x", "2024-01-01T00:00:04Z", "");
        QTest::newRow("fileSize as text")
            << 4 << v("v-text-size", "5", "d.bin", 2048, "x", "2024-01-01T00:00:05Z", ".bin");
        QTest::newRow("fileSize with a fraction")
            << 5 << v("v-fraction-size", "6", "e.bin", 12, "x", "2024-01-01T00:00:06Z", ".bin");
        QTest::newRow("numbers where texts are expected, size beyond 32 bits")
            << 6 << v("1001", "7", "f.bin", 5000000000LL, "x", "2024-01-01T00:00:07Z", ".bin");
        QTest::newRow("members missing or null") << 7 << v("v-bare", "", "", 0, "", "", "");
    }

    void maps_versions()
    {
        QFETCH(int, index);
        QFETCH(ProjectVersion, expected);
        cloud_->fixture().replace(odd_values_fixture());
        auto client = make_client();
        // All eight versions are mapped, none dropped, even the one that has only an id; index
        // picks one by its position in odd_values_fixture.
        const Listing<ProjectVersion> listing = client->get_all_versions(QStringLiteral("42"), std::nullopt);
        QCOMPARE(listing.items.size(), 8);
        QCOMPARE(listing.items.at(index), expected);
        QCOMPARE(log_->count(QStringLiteral("INFO | Fetched 8 versions for project 42")), 1);
    }

    void groups_versions_after_by_project()
    {
        auto client = make_client();
        const Listing<ProjectVersionsBatch> listing =
            client->get_all_versions_after(QStringLiteral("2023-12-31T00:00:00Z"));
        QVERIFY(!listing.failed);
        QCOMPARE(listing.items.size(), 2);
        // The service lists alpha-v1, beta-v1, alpha-v2 by creation time.
        const ProjectVersionsBatch &alpha = listing.items.at(0);
        // The batch's project takes its id, vendor and IDE from the version items; its name stays
        // empty because the versions-after query doesn't ask for one.
        QCOMPARE(alpha.project,
                 (ProjectData{QStringLiteral("proj-alpha"), QString(), QStringLiteral("vendor-acme"),
                              QStringLiteral("ide-acme-studio"), QStringLiteral("2024-01-01T10:00:00Z")}));
        QCOMPARE(alpha.versions.size(), 2);
        QCOMPARE(alpha.versions.at(0).id, QStringLiteral("alpha-v1"));
        QCOMPARE(alpha.versions.at(1).id, QStringLiteral("alpha-v2"));
        QCOMPARE(alpha.versions.at(1).file_size, 2500);
        const ProjectVersionsBatch &beta = listing.items.at(1);
        QCOMPARE(beta.project.id, QStringLiteral("proj-beta"));
        QCOMPARE(beta.versions.size(), 1);

        // A later time leaves a single batch.
        QCOMPARE(client->get_all_versions_after(QStringLiteral("2024-01-20T00:00:00Z")).items.size(), 1);
    }

    void builds_filter_options()
    {
        QJsonObject fixture = StandInFixture::default_fixture();
        // The vendor list mixes padded names and ids, an id that differs only in case, repeated
        // ids, an empty id, a numeric id, and null or missing ides.
        fixture.insert(QStringLiteral("vendors"), QJsonDocument::fromJson(R"([
            {"vendorId": "v-beta", "name": "beta", "ides": [
                {"ideConfigId": "ide-shared", "name": "Shared IDE"},
                {"ideConfigId": " ide-z ", "name": " Zed "}]},
            {"vendorId": " v-Alpha ", "name": " Alpha ", "ides": [
                {"ideConfigId": "ide-shared", "name": "Renamed elsewhere"},
                {"ideConfigId": "", "name": "No id"}]},
            {"vendorId": "v-alpha", "name": "alpha", "ides": null},
            {"vendorId": "v-beta", "name": "beta again"},
            {"vendorId": "", "name": "No id vendor"},
            {"vendorId": 17, "name": "Apple"}
        ])")
                                                      .array());
        cloud_->fixture().replace(fixture);
        auto client = make_client();
        const QVariantMap options = client->get_vendors_filters_list();
        // Names and ids are trimmed and entries with empty ids are dropped. Each id is kept once
        // with the first name seen, so v-beta stays "beta" and ide-shared stays "Shared IDE". 17
        // becomes "17", and null or missing ides add nothing. Names follow a case-sensitive sort
        // (Alpha, Apple, alpha, beta), and the ids are listed in their names' order.
        QCOMPARE(options.value(QStringLiteral("vendors")).toStringList(),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("Apple"), QStringLiteral("alpha"),
                              QStringLiteral("beta")}));
        QCOMPARE(options.value(QStringLiteral("vendor_ids")).toStringList(),
                 (QStringList{QStringLiteral("v-Alpha"), QStringLiteral("17"), QStringLiteral("v-alpha"),
                              QStringLiteral("v-beta")}));
        QCOMPARE(options.value(QStringLiteral("ides")).toStringList(),
                 (QStringList{QStringLiteral("Shared IDE"), QStringLiteral("Zed")}));
        QCOMPARE(options.value(QStringLiteral("ide_config_ids")).toStringList(),
                 (QStringList{QStringLiteral("ide-shared"), QStringLiteral("ide-z")}));
    }

    void returns_cookies_the_service_set()
    {
        // The first request carries no cookie. The listing and the download both send back the
        // session cookie the server set in between.
        auto client = make_client();
        client->get_all_projects(std::nullopt);
        client->download_content(APIRequestData{cloud_->download_url(QStringLiteral("alpha-v1")), {}, {}});
        const QList<RecordedRequest> requests = cloud_->requests();
        QCOMPARE(requests.size(), 3);
        QVERIFY(!requests[0].has_header(QStringLiteral("Cookie")));
        QCOMPARE(requests[1].header(QStringLiteral("Cookie")), QStringLiteral("standin_session=s1"));
        QCOMPARE(requests[2].header(QStringLiteral("Cookie")), QStringLiteral("standin_session=s1"));
    }

    // last_response holds the decoded JSON of the latest answer, here the project listing with an
    // itemCount of 2.
    void keeps_the_last_decoded_answer()
    {
        auto client = make_client();
        client->get_all_projects(std::nullopt);
        const std::optional<QJsonValue> answer = client->last_response();
        QVERIFY(answer.has_value());
        QCOMPARE(answer->toObject()
                     .value(QStringLiteral("data"))
                     .toObject()
                     .value(QStringLiteral("readAllProjects"))
                     .toObject()
                     .value(QStringLiteral("itemCount"))
                     .toInt(),
                 2);
    }

    void transport_failure_of_a_listing_is_an_error()
    {
        // Given a token, the client skips sign-in, so once the server is stopped the listing
        // itself meets a refused connection. It must raise NetworkError, and the order of the
        // catches tells a timeout apart from other network errors.
        auto client = make_client(QStringLiteral("token"));
        cloud_->stop();
        try {
            client->get_all_projects(std::nullopt);
            QFAIL("a listing without a server must raise");
        } catch (const TimeoutError &) {
            QFAIL("a refused connection is no time-out");
        } catch (const NetworkError &error) {
            QVERIFY(!error.message().isEmpty());
        }
    }

    void refuses_a_certificate_the_system_does_not_trust()
    {
        // This server presents the self-signed certificate, which the client is not told to trust.
        // Sign-in fails with a request error, a listing with a token raises NetworkError, and the
        // server records no request.
        StandInCloud secure(StandInFixture::default_fixture(), StandInCloud::Options{0, true, certificate_, {}});
        secure.start();
        GraphQLManager client(kUser, kPassword, {}, secure.url(), log_->manager());
        QVERIFY(client.access_token().isEmpty());
        QVERIFY(client.last_error().startsWith(QStringLiteral("Authentication request failed: ")));
        GraphQLManager with_token(kUser, kPassword, QStringLiteral("token"), secure.url(), log_->manager());
        QVERIFY_THROWS_EXCEPTION(NetworkError, with_token.get_all_projects(std::nullopt));
        QVERIFY(secure.requests().isEmpty());
    }

    void speaks_https_to_a_trusted_server()
    {
        StandInCloud secure(StandInFixture::default_fixture(), StandInCloud::Options{0, true, certificate_, {}});
        secure.start();
        // Passing the certificate through HttpClientOptions makes the same kind of server usable:
        // sign-in, listing and the 70000-byte download all succeed over HTTPS.
        GraphQLManager client(kUser, kPassword, {}, secure.url(), log_->manager(),
                              HttpClientOptions{certificate_.certificate});
        QCOMPARE(client.access_token(), QStringLiteral("standin-token-1"));
        QCOMPARE(client.get_all_projects(std::nullopt).items.size(), 2);
        const std::optional<QByteArray> content =
            client.download_content(APIRequestData{secure.download_url(QStringLiteral("beta-v1")), {}, {}});
        QVERIFY(content);
        QCOMPARE(*content, standin::file_content(QStringLiteral("beta-v1"), 70000));
    }

    void redirects_keep_the_token_with_its_host_data()
    {
        QTest::addColumn<QString>("target_host");
        QTest::addColumn<bool>("token_expected");
        QTest::newRow("same host keeps it") << "127.0.0.1" << true;
        QTest::newRow("other host name drops it") << "localhost" << false;
        QTest::newRow("other port drops it") << "other port" << false;
    }

    void redirects_keep_the_token_with_its_host()
    {
        QFETCH(QString, target_host);
        QFETCH(bool, token_expected);
        StandInCloud other;
        other.start();
        // For the other-port row the file is served by a second server, so the target differs in
        // port only; the other rows redirect to the same server under the host name given.
        StandInCloud &target_server = target_host == u"other port" ? other : *cloud_;
        const QString host = target_host == u"other port" ? QStringLiteral("127.0.0.1") : target_host;
        cloud_->redirect(QStringLiteral("/moved/alpha"),
                         QStringLiteral("http://%1:%2/files/alpha-v1").arg(host).arg(target_server.port()));
        auto client = make_client(QStringLiteral("unused"));

        const std::optional<QByteArray> content = client->download_content(
            APIRequestData{cloud_->url() + QStringLiteral("/moved/alpha"), QStringLiteral("secret-token"), {}});
        // The download succeeds in every row. Only the Authorization header on the redirected
        // request depends on whether host and port stayed the same.
        QVERIFY(content);
        QCOMPARE(*content, standin::file_content(QStringLiteral("alpha-v1"), 1000));
        const QList<RecordedRequest> moved = cloud_->requests_to(QStringLiteral("/moved/alpha"));
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved.first().header(QStringLiteral("Authorization")), QStringLiteral("Bearer secret-token"));
        const QList<RecordedRequest> landed = target_server.requests_to(QStringLiteral("/files/alpha-v1"));
        QCOMPARE(landed.size(), 1);
        QCOMPARE(landed.first().has_header(QStringLiteral("Authorization")), token_expected);
    }

    void refuses_a_redirect_from_https_to_http()
    {
        // The HTTPS server redirects to the plain-HTTP server's download. The client raises
        // NetworkError after the first request, and the HTTP server records nothing.
        StandInCloud secure(StandInFixture::default_fixture(), StandInCloud::Options{0, true, certificate_, {}});
        secure.start();
        secure.redirect(QStringLiteral("/moved/alpha"), cloud_->download_url(QStringLiteral("alpha-v1")));
        GraphQLManager client(kUser, kPassword, QStringLiteral("token"), secure.url(), log_->manager(),
                              HttpClientOptions{certificate_.certificate});
        QVERIFY_THROWS_EXCEPTION(
            NetworkError, client.download_content(APIRequestData{
                              secure.url() + QStringLiteral("/moved/alpha"), QStringLiteral("secret-token"), {}}));
        QCOMPARE(secure.requests_to(QStringLiteral("/moved/alpha")).size(), 1);
        QVERIFY(cloud_->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGraphQLClient)
#include "test_graphql_client.moc"

#include "project_manager.h"
#include "support/fake_sync_services.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// Raw settings, passed to the constructor untouched so the manager's own trimming is what gets
// tested.
struct Config {
    QString api_url;
    QString username;
    QString password;
    QString storage_path;
};

// A manager built from the given settings over a fresh factory.
struct ConfiguredManager {
    // The fake database is handed to the factory before the manager is built, because construction
    // already asks the factory for its parts.
    explicit ConfiguredManager(const Config &config)
    {
        factory->database = database;
        manager = std::make_unique<ProjectManager>(factory, home.path(), config.api_url, config.username,
                                                   config.password, config.storage_path, log.logger());
    }

    // manager is declared last, so it is destroyed before the factory, database and home folder it
    // uses.
    QTemporaryDir home;
    SyncLogCapture log;
    std::shared_ptr<FakeProjectDatabase> database = std::make_shared<FakeProjectDatabase>();
    std::shared_ptr<FakeServiceFactory> factory = std::make_shared<FakeServiceFactory>();
    std::unique_ptr<ProjectManager> manager;
};

} // namespace

class TestProjectManagerConfig : public QObject {
    Q_OBJECT

private slots:
    void history_database_lives_in_the_home_folder()
    {
        // Construction asks for exactly one database, at .nolvar_sync/data/project_sync.db under
        // the home folder.
        ProjectManagerFixture fixture;
        QCOMPARE(fixture.factory->database_requests,
                 QStringList{QDir(fixture.home.path()).filePath(QStringLiteral(".nolvar_sync/data/project_sync.db"))});
    }

    void settings_are_trimmed_before_use()
    {
        QTemporaryDir storage;
        // Leading and trailing spaces, tabs and line ends surround every field; inner whitespace
        // such as the space in "pass word" must survive the trim.
        ConfiguredManager built(Config{QStringLiteral(" https://cloud.test/\t"), QStringLiteral("\n engineer "),
                                       QStringLiteral("  pass word \r\n"),
                                       QStringLiteral(" ") + storage.path() + u'\t'});

        QCOMPARE(built.factory->client_requests.size(), 1);
        const auto &request = built.factory->client_requests[0];
        QCOMPARE(request.username, QStringLiteral("engineer"));
        QCOMPARE(request.password, QStringLiteral("pass word"));
        QCOMPARE(request.api_url, QStringLiteral("https://cloud.test/"));
        // The client is asked for a 20-second download idle timeout, a value this test does not
        // configure.
        QCOMPARE(request.download_idle_timeout_seconds, 20);
        // The client gets the same logger object, so its lines land in this capture.
        QCOMPARE(request.logger, built.log.logger());
        QCOMPARE(built.factory->storage_requests, QStringList{storage.path()});
        QCOMPARE(built.manager->api_url(), QStringLiteral("https://cloud.test/"));
        QCOMPARE(built.manager->username(), QStringLiteral("engineer"));
        QCOMPARE(built.manager->storage_path(), storage.path());
        QVERIFY(built.manager->can_sync());
    }

    void unchanged_settings_build_nothing()
    {
        ProjectManagerFixture fixture;
        // This differs only by whitespace and names the fixture's own address; the next call
        // leaves the address out, which keeps the current one. Neither call builds anything.
        fixture.manager->update_config(QStringLiteral(" engineer"), QStringLiteral("secret "),
                                       fixture.storage_path() + u' ', QStringLiteral("https://cloud.test "));
        fixture.manager->update_config(QStringLiteral("engineer"), QStringLiteral("secret"), fixture.storage_path());
        QCOMPARE(fixture.factory->client_requests.size(), 1);
        QCOMPARE(fixture.factory->storage_requests.size(), 1);
        QCOMPARE(fixture.manager->api_url(), QStringLiteral("https://cloud.test"));
    }

    void each_part_is_rebuilt_only_when_it_changed_data()
    {
        // Rows vary one input at a time; a change to user name, password or address rebuilds the
        // client, and a change of folder rebuilds the storage.
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("storage");
        QTest::addColumn<QString>("api_url");
        QTest::addColumn<int>("client_requests");
        QTest::addColumn<int>("storage_requests");
        // "same" keeps the fixture's value; "(absent)" leaves the address out.
        QTest::newRow("storage folder alone keeps the client") << "engineer"
                                                               << "secret"
                                                               << "other"
                                                               << "(absent)" << 1 << 2;
        QTest::newRow("password builds a new client") << "engineer"
                                                      << "new-secret"
                                                      << "same"
                                                      << "(absent)" << 2 << 1;
        QTest::newRow("user name builds a new client") << "someone"
                                                       << "secret"
                                                       << "same"
                                                       << "(absent)" << 2 << 1;
        QTest::newRow("address builds a new client") << "engineer"
                                                     << "secret"
                                                     << "same"
                                                     << "https://other.test" << 2 << 1;
        QTest::newRow("both parts") << "someone"
                                    << "secret"
                                    << "other"
                                    << "(absent)" << 2 << 2;
    }

    void each_part_is_rebuilt_only_when_it_changed()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, storage);
        QFETCH(QString, api_url);
        QFETCH(int, client_requests);
        QFETCH(int, storage_requests);

        ProjectManagerFixture fixture;
        QTemporaryDir other;
        // "same" reuses the fixture's folder; any other value switches to a new temporary folder.
        const QString storage_path = storage == u"same" ? fixture.storage_path() : other.path();
        // "(absent)" becomes nullopt, so update_config is called without an address.
        const std::optional<QString> address = api_url == u"(absent)" ? std::nullopt : std::optional<QString>(api_url);
        fixture.manager->update_config(username, password, storage_path, address);

        QCOMPARE(fixture.factory->client_requests.size(), client_requests);
        QCOMPARE(fixture.factory->storage_requests.size(), storage_requests);
        // value_or shows that an absent address keeps the fixture's.
        QCOMPARE(fixture.manager->api_url(), address.value_or(QStringLiteral("https://cloud.test")));
        QCOMPARE(fixture.manager->storage_path(), storage_path);
        QVERIFY(fixture.manager->can_sync());
    }

    void failed_build_keeps_everything_and_is_retried_data()
    {
        QTest::addColumn<bool>("client_fails");
        QTest::addColumn<bool>("storage_fails");
        QTest::newRow("client cannot be built") << true << false;
        QTest::newRow("store cannot be built") << false << true;
    }

    void failed_build_keeps_everything_and_is_retried()
    {
        QFETCH(bool, client_fails);
        QFETCH(bool, storage_fails);

        ProjectManagerFixture fixture;
        // The project is added to the fixture's client before it is detached, so only the old
        // client can list it.
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()), {});
        fixture.factory->api = nullptr; // later requests get fresh clients
        // Kept so the test can check later that a new storage replaced it.
        const std::shared_ptr<FakeStorage> first_storage = fixture.storage();
        fixture.factory->fail_client = client_fails;
        fixture.factory->fail_storage = storage_fails;
        QTemporaryDir other;

        // Only one part fails in each row, yet neither part may change: user name and folder stay
        // as they were.
        QVERIFY_THROWS_EXCEPTION(SyncError, fixture.manager->update_config(QStringLiteral("someone"),
                                                                           QStringLiteral("secret"), other.path()));

        QCOMPARE(fixture.manager->username(), QStringLiteral("engineer"));
        QCOMPARE(fixture.manager->storage_path(), fixture.storage_path());
        QVERIFY(fixture.manager->can_sync());
        // The old client and store still serve.
        fixture.manager->sync_now();
        // The sync used the old client, whose listing log now has one entry.
        QCOMPARE(fixture.api->project_listing_since().size(), 1);

        fixture.factory->fail_client = false;
        fixture.factory->fail_storage = false;
        const qsizetype clients_before = fixture.factory->client_requests.size();
        // With failures cleared, the same update succeeds and asks for exactly one new client, as
        // the user name changed in both rows.
        fixture.manager->update_config(QStringLiteral("someone"), QStringLiteral("secret"), other.path());
        QCOMPARE(fixture.factory->client_requests.size(), clients_before + 1);
        QCOMPARE(fixture.manager->username(), QStringLiteral("someone"));
        QCOMPARE(fixture.manager->storage_path(), other.path());
        fixture.manager->sync_now();
        QCOMPARE(fixture.api->project_listing_since().size(), 1);
        // The old client's log still has one entry and the new client's has one, so the second
        // sync went through the new client.
        QCOMPARE(fixture.factory->last_api->project_listing_since().size(), 1);
        QVERIFY(fixture.storage() != first_storage);
    }

    void readiness_data()
    {
        QTest::addColumn<QString>("api_url");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("with_storage");
        QTest::addColumn<bool>("with_database");
        QTest::addColumn<bool>("ready");
        QTest::newRow("everything set") << "https://cloud.test"
                                        << "engineer"
                                        << "secret" << true << true << true;
        QTest::newRow("no address") << ""
                                    << "engineer"
                                    << "secret" << true << true << false;
        QTest::newRow("no user name") << "https://cloud.test"
                                      << " "
                                      << "secret" << true << true << false;
        QTest::newRow("no password") << "https://cloud.test"
                                     << "engineer"
                                     << "\t" << true << true << false;
        QTest::newRow("no storage folder") << "https://cloud.test"
                                           << "engineer"
                                           << "secret" << false << true << false;
        QTest::newRow("no database") << "https://cloud.test"
                                     << "engineer"
                                     << "secret" << true << false << false;
    }

    void readiness()
    {
        QFETCH(QString, api_url);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, with_storage);
        QFETCH(bool, with_database);
        QFETCH(bool, ready);

        QTemporaryDir storage;
        QTemporaryDir home;
        SyncLogCapture log;
        auto factory = std::make_shared<FakeServiceFactory>();
        auto database = std::make_shared<FakeProjectDatabase>();
        factory->database = database;
        // With no_database the factory provides no database, which alone keeps the manager from
        // being ready.
        factory->no_database = !with_database;
        ProjectManager manager(factory, home.path(), api_url, username, password,
                               with_storage ? storage.path() : QString(), log.logger());

        // Two rows build a client and still are not ready: no storage folder, or no database.
        QCOMPARE(manager.can_sync(), ready);
        // An incomplete sign-in part builds no client at all.
        QCOMPARE(factory->client_requests.size(),
                 api_url.isEmpty() || username.trimmed().isEmpty() || password.trimmed().isEmpty() ? 0 : 1);
        // Returns whether a startup sync ran; a ready manager lists projects once through the
        // client it built.
        QCOMPARE(manager.startup_sync_if_ready(), ready);
        if (ready) {
            QCOMPARE(factory->last_api->project_listing_since().size(), 1);
            return;
        }
        // Not ready: sync_now returns 0 and reports that it did not run. This call and the startup
        // attempt each log the same warning, giving the two lines below.
        QCOMPARE(manager.sync_now(), 0);
        QVERIFY(!manager.sync_now_report().ran);
        QCOMPARE(log.lines(),
                 QStringList(2, QStringLiteral("WARNING | Skipping sync because project manager configuration is "
                                               "incomplete")));
        // An incomplete manager never touches the database.
        QCOMPARE(database->call_count(), 0);
    }

    void history_rows_come_from_the_database()
    {
        ProjectManagerFixture fixture;
        fixture.database->history = {QVariantMap{{QStringLiteral("version_id"), QStringLiteral("v2")}},
                                     QVariantMap{{QStringLiteral("version_id"), QStringLiteral("v1")}}};
        // Rows are returned as the database gave them, order kept.
        QCOMPARE(fixture.manager->get_history(), fixture.database->history);

        QTemporaryDir home;
        auto factory = std::make_shared<FakeServiceFactory>();
        factory->no_database = true;
        // Without a database the history is empty rather than an error; this constructor call also
        // leaves out the logger.
        ProjectManager without_database(factory, home.path(), QString(), QString(), QString(), QString());
        QVERIFY(without_database.get_history().isEmpty());
    }

    void filter_options_are_cleaned_data()
    {
        QTest::addColumn<QVariantMap>("raw");
        QTest::addColumn<QVariantMap>("expected");
        // Builds a map with all four keys, ids paired by index with names.
        const auto options = [](const QStringList &vendor_ids, const QStringList &vendors, const QStringList &ide_ids,
                                const QStringList &ides) {
            return QVariantMap{{QStringLiteral("vendor_ids"), vendor_ids},
                               {QStringLiteral("vendors"), vendors},
                               {QStringLiteral("ide_config_ids"), ide_ids},
                               {QStringLiteral("ides"), ides}};
        };
        QTest::newRow("pairs pass through")
            << options(strings({"v1", "v2"}), strings({"Acme", "Zeta"}), strings({"i1"}), strings({"Studio"}))
            << options(strings({"v1", "v2"}), strings({"Acme", "Zeta"}), strings({"i1"}), strings({"Studio"}));
        QTest::newRow("texts are trimmed")
            << options(strings({" v1 "}), strings({"\tAcme "}), strings({"i1\n"}), strings({" Studio"}))
            << options(strings({"v1"}), strings({"Acme"}), strings({"i1"}), strings({"Studio"}));
        // A blank or whitespace-only id drops its pair, name included: "Nobody" and "Blank" go
        // with their ids.
        QTest::newRow("pairs without id are dropped")
            << options(strings({"", "v2", "  "}), strings({"Nobody", "Zeta", "Blank"}), {}, {})
            << options(strings({"v2"}), strings({"Zeta"}), {}, {});
        // Pairs are counted by the shorter list: 3 vendor ids with 1 name give 1 pair; 1 IDE id
        // with 2 names gives 1.
        QTest::newRow("longer list is cut to the shorter")
            << options(strings({"v1", "v2", "v3"}), strings({"Acme"}), strings({"i1"}), strings({"A", "B"}))
            << options(strings({"v1"}), strings({"Acme"}), strings({"i1"}), strings({"A"}));
        // The missing id keys come back as empty lists, so all four keys are always present in the
        // cleaned result.
        QTest::newRow("missing keys are empty lists")
            << QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}}
            << options({}, {}, {}, {});
    }

    void filter_options_are_cleaned()
    {
        QFETCH(QVariantMap, raw);
        QFETCH(QVariantMap, expected);
        ProjectManagerFixture fixture;
        fixture.api->filters = raw;
        QCOMPARE(fixture.manager->get_vendors_filters_list(), expected);
    }

    void filter_queries_never_throw()
    {
        ProjectManagerFixture fixture;
        const QVariantMap empty{{QStringLiteral("ides"), QStringList()},
                                {QStringLiteral("vendors"), QStringList()},
                                {QStringLiteral("vendor_ids"), QStringList()},
                                {QStringLiteral("ide_config_ids"), QStringList()}};
        // One hook throws this program's NetworkError and the other a plain std::runtime_error, to
        // compare how each is logged.
        fixture.api->before_filters = [] { throw NetworkError(QStringLiteral("identity service unreachable")); };
        fixture.api->before_project_listing = [] { throw std::runtime_error("answer could not be decoded"); };

        // Both queries return empty results instead of passing the exceptions on.
        QCOMPARE(fixture.manager->get_vendors_filters_list(), empty);
        QVERIFY(fixture.manager->get_all_projects_list().isEmpty());

        const QStringList lines = fixture.log.lines();
        // Our own error names where it was raised; a library's cannot.
        QCOMPARE(lines.size(), 5);
        // Each failure logs a heading and its message; only NetworkError adds a third line with
        // where it was raised, giving five lines.
        QCOMPARE(lines[0], QStringLiteral("ERROR | Failed to fetch supported filter options"));
        QVERIFY2(lines[1].contains(QStringLiteral("identity service unreachable")), qPrintable(lines[1]));
        // The NetworkError is constructed in this file, so its location line names this file.
        QVERIFY2(lines[2].contains(QStringLiteral("raised at test_project_manager_config.cpp:")), qPrintable(lines[2]));
        // A failed project listing is logged under "project filter options".
        QCOMPARE(lines[3], QStringLiteral("ERROR | Failed to fetch project filter options"));
        QVERIFY2(lines[4].contains(QStringLiteral("answer could not be decoded")), qPrintable(lines[4]));

        // Cleared credentials leave the manager with no client; the queries must still return
        // empty and not throw.
        ProjectManagerFixture unsigned_in;
        unsigned_in.manager->update_config(QString(), QString(), unsigned_in.storage_path());
        QCOMPARE(unsigned_in.manager->get_vendors_filters_list(), empty);
        QVERIFY(unsigned_in.manager->get_all_projects_list().isEmpty());
    }

    void project_list_asks_without_filter()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()), {});
        fixture.api->add_project(make_project(QStringLiteral("p2"), QStringLiteral("Two"), QString()), {});
        const QList<ProjectData> projects = fixture.manager->get_all_projects_list();
        QCOMPARE(projects.size(), 2);
        QCOMPARE(projects[1].id, QStringLiteral("p2"));
        // The listing is asked for once with no "since" value, so every project comes back, not
        // only changed ones.
        QCOMPARE(fixture.api->project_listing_since(), (QList<std::optional<QString>>{std::nullopt}));
    }
};

QTEST_GUILESS_MAIN(TestProjectManagerConfig)
#include "test_project_manager_config.moc"

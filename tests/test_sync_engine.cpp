/*
 * Tests the sync engine from outside: how it resolves the cloud address, the storage folder and
 * readiness from saved settings, and how it runs a sync and turns history rows into display rows,
 * sizes and local times. It also covers the history gateway, the presenter's grouping and
 * refreshes made from two threads. Each test gets a fresh settings file, credential service name,
 * history home, storage folder, log capture and EngineFactory from init(). The engine is built
 * through that factory, so a test can fake the cloud, seed the history database or make a build
 * throw. The process runs with a fixed TZ so that local-time strings can be checked exactly.
 */
#include "default_service_factory.h"
#include "support/fake_sync_services.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"
#include "ui/client_mvp/presenter/data_sources/sync_readiness.h"
#include "ui/client_mvp/presenter/history_presenter.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

// Registers MissingSetting with Qt's meta-type system, which the QList<MissingSetting> column in
// readiness_rule_data needs in order to hold and compare row values.
Q_DECLARE_METATYPE(nolvar::MissingSetting)

using namespace nolvar;
using namespace nolvar::test;

namespace nolvar {
// Lets QCOMPARE print a HistoryEntry when two of them differ. It reuses the entry's QDebug stream
// operator and hands the text to QTest::toString, which returns the char buffer QTest expects to
// receive and free.
char *toString(const HistoryEntry &entry)
{
    QString text;
    // QDebug writes into the string through its pointer, so all text is in place once this
    // temporary is destroyed at the end of the statement.
    QDebug(&text) << entry;
    return QTest::toString(text);
}
} // namespace nolvar

namespace {

// Central European time with its summer rule, written out so that no time zone database is needed.
constexpr char kCentralEuropeanTime[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Builds the manager's dependencies: the in-memory cloud and version store, and a real SQLite
// history database (or a seeded in-memory one). It can refuse to build, so that tests can put the
// engine into disconnected mode and take it out again. Safe to call from several threads.
class EngineFactory : public ServiceFactory {
public:
    // One fake cloud client for the whole factory: every successful make_api_manager returns this
    // same instance, so projects added before or after the engine is built are all visible to it.
    std::shared_ptr<FakeApiManager> api = std::make_shared<FakeApiManager>();
    std::shared_ptr<FakeProjectDatabase> seeded_database; // handed out instead of SQLite when set
    // When set, make_storage records the path and then throws StorageError, which leaves the
    // engine disconnected until a later refresh succeeds.
    std::atomic<bool> fail_storage{false};
    // When set, make_api_manager records the address and then throws NetworkError, as a sign-in
    // failure would.
    std::atomic<bool> fail_client{false};
    // Counts calls to make_database, including calls whose storage or client build then fails.
    // Tests use it to check how many managers were attempted.
    std::atomic<int> database_builds{0};
    // Delay in milliseconds before each database build; zero by default, so only the concurrency
    // test slows builds down.
    std::atomic<int> database_delay_ms{0};

    // Returns a copy under the lock, so the test thread can read it while another thread appends.
    QStringList client_urls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return client_urls_;
    }
    QStringList storage_paths() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return storage_paths_;
    }

    // Records every requested cloud address, in call order, before deciding whether to fail. Index
    // 0 is therefore the address used when the engine was constructed, and later entries come from
    // refreshes.
    std::shared_ptr<APIManager> make_api_manager(const QString &, const QString &, const QString &api_url, int,
                                                 LoggingManager *) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            client_urls_.append(api_url);
        }
        // The address stays recorded even when this throws, so tests can see what a failed refresh
        // tried.
        if (fail_client)
            throw NetworkError(QStringLiteral("sign-in answer could not be decoded"));
        return api;
    }

    // Storage is never real: each call builds a FakeStorage rooted at the requested folder, after
    // recording the folder whether or not the build then fails.
    std::shared_ptr<StorageStrategy> make_storage(const QString &storage_path, LoggingManager *) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            storage_paths_.append(storage_path);
        }
        if (fail_storage)
            throw StorageError(QStringLiteral("cannot create folder ") + storage_path);
        return std::make_shared<FakeStorage>(storage_path);
    }

    // Hands out the seeded fake when one is set, so tests can script history rows or inject
    // failures. Otherwise it delegates to the default factory for an on-disk database under the
    // given path.
    std::shared_ptr<ProjectDatabase> make_database(const QString &db_path, LoggingManager *logger) override
    {
        // A slow first build widens the window in which two callers could both decide to build.
        std::this_thread::sleep_for(std::chrono::milliseconds(database_delay_ms.load()));
        // Counted after the delay, so a slow build is counted only once it finishes waiting.
        ++database_builds;
        // The same seeded instance is returned on every build, so its rows and before_call hook
        // survive a rebuilt manager.
        if (seeded_database)
            return seeded_database;
        return DefaultServiceFactory().make_database(db_path, logger);
    }

private:
    // Guards the two recording lists; the counters and flags are atomics and need no lock.
    mutable std::mutex mutex_;
    QStringList client_urls_;
    QStringList storage_paths_;
};

// Builds the display row the engine is expected to produce, with exactly these eight keys. Tests
// also call it with empty values just to compare key sets.
QVariantMap display_row(const QString &project, const QString &version, const QString &commit_message,
                        const QString &timestamp, const QString &size, const QString &ide_type,
                        const QString &ide_version, const QString &path)
{
    return {{QStringLiteral("project"), project},
            {QStringLiteral("version"), version},
            {QStringLiteral("commit_message"), commit_message},
            {QStringLiteral("timestamp"), timestamp},
            {QStringLiteral("size"), size},
            {QStringLiteral("ide_type"), ide_type},
            {QStringLiteral("ide_version"), ide_version},
            {QStringLiteral("path"), path}};
}

// Builds a row in the shape the history database returns. version_id joins project id and version,
// so p1 and 1.2 give "p1-1.2", and the commit message is "commit of " plus the version.
QVariantMap history_row(const QString &project_id, const QString &project_name, const QString &version,
                        const QString &updated_time, const QVariant &file_size, const QString &location)
{
    QVariantMap row{{QStringLiteral("project_id"), project_id},
                    {QStringLiteral("project_name"), project_name},
                    {QStringLiteral("version_id"), QString(project_id + u'-' + version)},
                    {QStringLiteral("version"), version},
                    {QStringLiteral("commit_message"), QString(QStringLiteral("commit of ") + version)},
                    {QStringLiteral("ide_type"), QStringLiteral("vendor-acme")},
                    {QStringLiteral("ide_version"), QStringLiteral("ide-acme-studio")},
                    {QStringLiteral("updated_time"), updated_time},
                    {QStringLiteral("location"), location}};
    // An invalid QVariant leaves file_size out altogether, so a test can cover a row that has no
    // size key rather than an empty one.
    if (file_size.isValid())
        row.insert(QStringLiteral("file_size"), file_size);
    return row;
}

// Returns the index of the first log message that contains the text, or -1 when none does.
// Comparing these indices checks the order in which log lines were written.
int index_of_message(const QStringList &messages, const QString &text)
{
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (messages[i].contains(text))
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Each test function, and each data row, runs between init() and cleanup(), so the members below
// are rebuilt for every row and nothing carries over between rows.
class TestSyncEngine : public QObject {
    Q_OBJECT

private:
    // Holds the numbered settings files for the whole run; it is created once and deleted when the
    // test object goes.
    QTemporaryDir dir_;
    // Bumped in init() so each row writes a settings file of its own: settings-1.ini,
    // settings-2.ini and so on.
    int fixture_counter_ = 0;
    // Saved value and presence of TZ, so cleanupTestCase can restore the variable or unset it if
    // it was never set.
    QByteArray saved_tz_;
    bool had_tz_ = false;
    // Same for NOLVAR_API_URL, restored after every test by cleanup().
    QByteArray saved_api_url_;
    bool had_api_url_ = false;

    // Per test: a settings file, a credential-store service, a home for the history database,
    // a storage folder, a log and a factory of their own.
    std::unique_ptr<QtSettingsStore> store_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QTemporaryDir> storage_;
    std::unique_ptr<SyncLogCapture> log_;
    std::shared_ptr<EngineFactory> factory_;

    // Complete settings that pass the readiness rule: a user name, a password, an address and the
    // fixture's local folder, with the storage type left at its default.
    SyncSettings configured_settings() const
    {
        SyncSettings settings;
        settings.username = QStringLiteral("engineer");
        settings.password = QStringLiteral("s3cret");
        // Same text as the "saved" column in cloud_address_resolution_data, so the address checks
        // and these settings agree.
        settings.api_url = QStringLiteral("http://saved.test");
        settings.local_path = storage_->path();
        return settings;
    }

    // Builds a new engine over the fixture's settings store, log, factory and history home. The
    // engine resolves settings and tries to build its manager at construction, so settings must be
    // saved before this call.
    std::unique_ptr<SyncEngine> make_engine() const
    {
        return std::make_unique<SyncEngine>(*store_, log_->logger(), factory_, home_->path());
    }

    // Adds a cloud project with two versions: v1 of 10 bytes in January and v2 of 2048 bytes in
    // February. v2 is the newest version and formats as "2 KB".
    void add_cloud_project(const QString &id, const QString &name)
    {
        factory_->api->add_project(
            make_project(id, name, QStringLiteral("2024-02-01T10:00:00Z")),
            {make_version(id + QStringLiteral("-v1"), QStringLiteral("2024-01-01T10:00:00Z"), 10),
             make_version(id + QStringLiteral("-v2"), QStringLiteral("2024-02-01T10:00:00Z"), 2048)});
    }

private slots:
    // Pins the time zone and makes sure the credential store works before any test runs, so a
    // locked keyring fails the run once with a clear message.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        had_tz_ = qEnvironmentVariableIsSet("TZ");
        saved_tz_ = qgetenv("TZ");
        had_api_url_ = qEnvironmentVariableIsSet("NOLVAR_API_URL");
        saved_api_url_ = qgetenv("NOLVAR_API_URL");
        // tzset makes the C library reread TZ; without it, local-time conversion could still use
        // the zone the process started with.
        qputenv("TZ", kCentralEuropeanTime);
        tzset();

        // A random service name keeps this probe from touching any real stored password.
        const CredentialStore probe(QStringLiteral("NOLVAR-test-probe/") + QUuid::createUuid().toString());
        try {
            probe.write_password(QStringLiteral("probe"), QStringLiteral("probe"));
        } catch (const CredentialStoreError &error) {
            QFAIL(qPrintable(QStringLiteral("These tests need an unlocked Secret Service; run them through "
                                            "scripts/test. ") +
                             error.message()));
        }
    }

    // Restores TZ for the rest of the process. NOLVAR_API_URL is restored per test in cleanup()
    // instead.
    void cleanupTestCase()
    {
        if (had_tz_)
            qputenv("TZ", saved_tz_);
        else
            qunsetenv("TZ");
        tzset();
    }

    // Builds the per-test fixture in dependency order: the settings store comes before the
    // factory, and make_engine needs all of them.
    void init()
    {
        ++fixture_counter_;
        // Starts every test with no address override; only tests that set the variable see one.
        qunsetenv("NOLVAR_API_URL");
        // The credential service name includes a fresh 128-bit UUID, so passwords saved by one
        // test are never read by another.
        store_ = std::make_unique<QtSettingsStore>(
            dir_.filePath(QStringLiteral("settings-%1.ini").arg(fixture_counter_)), QSettings::IniFormat,
            QStringLiteral("NOLVAR-test-%1/NOLVAR Sync").arg(QUuid::createUuid().toString(QUuid::Id128)));
        // A new history home per test means the on-disk database starts empty each time.
        home_ = std::make_unique<QTemporaryDir>();
        storage_ = std::make_unique<QTemporaryDir>();
        log_ = std::make_unique<SyncLogCapture>();
        factory_ = std::make_shared<EngineFactory>();
    }

    // Puts back the NOLVAR_API_URL the process had before the tests, undoing anything a test set.
    void cleanup()
    {
        if (had_api_url_)
            qputenv("NOLVAR_API_URL", saved_api_url_);
        else
            qunsetenv("NOLVAR_API_URL");
    }

    // Covers the precedence for the cloud address: a non-blank environment value wins over the
    // saved one, then a non-blank saved value, then the default. Blanks are trimmed at each step.
    void cloud_address_resolution_data()
    {
        QTest::addColumn<bool>("environment_set");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("expected");

        const QString saved = QStringLiteral("http://saved.test");
        // The environment value is padded with spaces and the expected address is trimmed, so the
        // chosen value is trimmed before it is used.
        QTest::newRow("environment overrides the saved address")
            << true << QStringLiteral(" http://env.test ") << saved << QStringLiteral("http://env.test");
        QTest::newRow("environment used when nothing is saved")
            << true << QStringLiteral("http://env.test") << QString() << QStringLiteral("http://env.test");
        QTest::newRow("blank environment ignored, saved address trimmed")
            << true << QStringLiteral(" \t ") << QStringLiteral("  http://saved.test ") << saved;
        // A value of spaces counts as unset, so the code falls through to the saved address and,
        // with none saved, to the default.
        QTest::newRow("blank environment and nothing saved gives the default")
            << true << QStringLiteral("   ") << QString() << DEFAULT_NOLVAR_API_URL;
        QTest::newRow("no environment, saved address") << false << QString() << saved << saved;
        QTest::newRow("no environment and nothing saved gives the default")
            << false << QString() << QString() << DEFAULT_NOLVAR_API_URL;
        QTest::newRow("no environment and a blank saved address gives the default")
            << false << QString() << QStringLiteral("  ") << DEFAULT_NOLVAR_API_URL;
    }

    // Sets the variable only for rows that ask for it; the other rows rely on init() having
    // removed it.
    void cloud_address_resolution()
    {
        QFETCH(bool, environment_set);
        QFETCH(QString, environment);
        QFETCH(QString, saved);
        QFETCH(QString, expected);

        if (environment_set)
            qputenv("NOLVAR_API_URL", environment.toUtf8());
        SyncSettings settings = configured_settings();
        settings.api_url = saved;
        store_->save(settings);

        const auto engine = make_engine();
        QVERIFY(engine->is_connected());
        // The first recorded address is the one the client was built with when the engine was
        // constructed.
        QCOMPARE(factory_->client_urls().value(0), expected);
    }

    // Shows the environment is read on each refresh rather than once at construction: a value set
    // later reaches the next client built.
    void environment_is_read_at_every_refresh()
    {
        store_->save(configured_settings());
        const auto engine = make_engine();
        QCOMPARE(factory_->client_urls(), QStringList{QStringLiteral("http://saved.test")});

        qputenv("NOLVAR_API_URL", "http://later.test");
        // Refreshing builds a new client, so the newest address appears at the end of the recorded
        // list.
        engine->update_from_settings();
        QCOMPARE(factory_->client_urls().constLast(), QStringLiteral("http://later.test"));
    }

    // Storage type 0 selects the local folder and 1 the network folder; 2 and -1 select none, so
    // no sync can run.
    void storage_folder_resolution_data()
    {
        QTest::addColumn<int>("storage_type");
        QTest::addColumn<bool>("has_folder");
        QTest::addColumn<bool>("network_folder");

        QTest::newRow("0 takes the local folder") << 0 << true << false;
        QTest::newRow("1 takes the network share") << 1 << true << true;
        QTest::newRow("2 takes no folder and cannot sync") << 2 << false << false;
        QTest::newRow("-1 takes no folder and cannot sync") << -1 << false << false;
    }

    // Both folders are set for every row, so the chosen type alone decides which one is used.
    void storage_folder_resolution()
    {
        QFETCH(int, storage_type);
        QFETCH(bool, has_folder);
        QFETCH(bool, network_folder);

        QTemporaryDir network;
        SyncSettings settings = configured_settings();
        settings.storage_type = storage_type;
        // Blanks around both paths are trimmed before use: the expected folder is compared without
        // them.
        settings.local_path = QStringLiteral("  ") + storage_->path() + QStringLiteral(" ");
        settings.network_path = QStringLiteral("\t") + network.path() + QStringLiteral("  ");
        store_->save(settings);

        const auto engine = make_engine();
        const QVariantMap row = engine->sync_now();
        if (has_folder) {
            // Only the folder picked by the type reaches make_storage.
            QCOMPARE(factory_->storage_paths().value(0), network_folder ? network.path() : storage_->path());
            // Configured, an empty cloud and an empty history database.
            QCOMPARE(row.value(QStringLiteral("project")).toString(), QStringLiteral("No Synced Projects"));
        } else {
            // With no folder the engine never asks for storage, and sync_now returns the "not
            // configured" summary row instead of running.
            QVERIFY(factory_->storage_paths().isEmpty());
            QCOMPARE(row.value(QStringLiteral("project")).toString(), QStringLiteral("Sync Not Configured"));
        }
    }

    // The one rule for "configured", and the engine agrees with it: a sync runs exactly when the
    // rule finds nothing missing.
    void readiness_rule_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("storage_type");
        QTest::addColumn<QString>("local_path");
        QTest::addColumn<QString>("network_path");
        QTest::addColumn<QList<MissingSetting>>("missing");

        // "@" stands for the current fixture's storage folder. It is replaced in the test body,
        // where storage_ belongs to the row being run.
        const QString folder = QStringLiteral("@");
        QTest::newRow("complete") << QStringLiteral("u") << QStringLiteral("p") << 0 << folder << QString()
                                  << QList<MissingSetting>{};
        QTest::newRow("blank user name") << QStringLiteral(" \t") << QStringLiteral("p") << 0 << folder << QString()
                                         << QList<MissingSetting>{MissingSetting::Username};
        QTest::newRow("password of spaces only") << QStringLiteral("u") << QStringLiteral("   ") << 0 << folder
                                                 << QString() << QList<MissingSetting>{MissingSetting::Password};
        QTest::newRow("storage type 2 names no folder, a local path or not")
            << QStringLiteral("u") << QStringLiteral("p") << 2 << folder << folder
            << QList<MissingSetting>{MissingSetting::StorageType};
        QTest::newRow("network share without its path, a local path or not")
            << QStringLiteral("u") << QStringLiteral("p") << 1 << folder << QString()
            << QList<MissingSetting>{MissingSetting::StorageFolder};
        QTest::newRow("network share with its path")
            << QStringLiteral("u") << QStringLiteral("p") << 1 << QString() << folder << QList<MissingSetting>{};
        // Order matters: QCOMPARE on the lists compares element by element, so the rule must
        // report user name, then password, then folder.
        QTest::newRow("nothing at all") << QString() << QString() << 0 << QString() << QString()
                                        << QList<MissingSetting>{MissingSetting::Username, MissingSetting::Password,
                                                                 MissingSetting::StorageFolder};
    }

    // Checks the rule three ways on the same settings: the list of missing settings, the boolean
    // form of it, and whether a real sync runs.
    void readiness_rule()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(int, storage_type);
        QFETCH(QString, local_path);
        QFETCH(QString, network_path);
        QFETCH(QList<MissingSetting>, missing);

        SyncSettings settings = configured_settings();
        settings.username = username;
        settings.password = password;
        settings.storage_type = storage_type;
        // replace edits the fetched local copy in place and returns it, so the row's stored data
        // keeps its "@".
        settings.local_path = local_path.replace(QStringLiteral("@"), storage_->path());
        settings.network_path = network_path.replace(QStringLiteral("@"), storage_->path());
        QCOMPARE(missing_sync_settings(settings), missing);
        QCOMPARE(sync_settings_complete(settings), missing.isEmpty());

        // Saved before the engine is made, since the engine reads the store when it is built and
        // before every sync.
        store_->save(settings);
        SyncReport report;
        make_engine()->sync_now(&report);
        QCOMPARE(report.ran, missing.isEmpty());
    }

    void summary_rows_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("project");

        QTest::newRow("nothing saved") << false << QStringLiteral("Sync Not Configured");
        QTest::newRow("configured, nothing to store") << true << QStringLiteral("No Synced Projects");
    }

    // Whether or not a sync runs, the summary row has exactly the eight display keys, a project
    // label, a current timestamp and empty values elsewhere.
    void summary_rows()
    {
        QFETCH(bool, configured);
        QFETCH(QString, project);

        if (configured)
            store_->save(configured_settings());
        const auto engine = make_engine();
        SyncReport report;
        // One second of slack on each side allows for the engine's stamp being taken a little
        // before or after these reads.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QVariantMap row = engine->sync_now(&report);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        QCOMPARE(report.ran, configured);
        // Only the key set is compared here; the empty-valued helper row supplies the expected
        // keys.
        QCOMPARE(row.keys(), display_row({}, {}, {}, {}, {}, {}, {}, {}).keys());
        QCOMPARE(row.value(QStringLiteral("project")).toString(), project);
        const QDateTime stamp = QDateTime::fromString(row.value(QStringLiteral("timestamp")).toString(),
                                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(stamp.isValid(), qPrintable(row.value(QStringLiteral("timestamp")).toString()));
        // The stamp has whole seconds, so the lower bound drops its milliseconds. For example,
        // 10:00:04.700 becomes 10:00:04.000, and a stamp of 10:00:04 still passes.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        for (const QString &key : row.keys())
            if (key != QStringLiteral("project") && key != QStringLiteral("timestamp"))
                QCOMPARE(row.value(key).toString(), QString());

        // The warning is written once when the sync is skipped for missing settings and never when
        // it runs.
        const int skipped =
            log_->count_containing(QStringLiteral("WARNING | Skipping sync because required UI settings are missing"));
        QCOMPARE(skipped, configured ? 0 : 1);
    }

    // With both projects in the cloud, the saved policy selects p2 and " p9 ", keeps only the last
    // version and gives a cut-off time. Only p2 is listed and one version is stored.
    void sync_runs_with_the_saved_policy_and_returns_the_newest_version()
    {
        store_->save(configured_settings());
        add_cloud_project(QStringLiteral("p1"), QStringLiteral("Alpha"));
        add_cloud_project(QStringLiteral("p2"), QStringLiteral("Beta"));
        // The blanks around " p9 " and the cut-off time are trimmed by the time the policy is
        // logged. p9 is absent from the cloud, so it is counted in the log but never listed.
        store_->save_history_sync_policy({QStringLiteral("p2"), QStringLiteral(" p9 ")}, QStringLiteral("last_n"), 1,
                                         true, QStringLiteral(" 2024-01-01T00:00:00Z "));
        const auto engine = make_engine();

        SyncReport report;
        const QVariantMap row = engine->sync_now(&report);

        QVERIFY(report.ran);
        QCOMPARE(report.saved_versions, 1);
        // Versions are listed only for selected projects that exist in the cloud: p2 alone.
        QCOMPARE(factory_->api->version_listing_order(), QStringList{QStringLiteral("p2")});
        QCOMPARE(row.value(QStringLiteral("project")).toString(), QStringLiteral("Beta"));
        QCOMPARE(row.value(QStringLiteral("version")).toString(), QStringLiteral("p2-v2"));
        // 2048 bytes divided by 1024 gives 2, hence "2 KB".
        QCOMPARE(row.value(QStringLiteral("size")).toString(), QStringLiteral("2 KB"));
        // 10:00 UTC on 1 February is 11:00 in winter Central European time, shown month first with
        // AM/PM.
        QCOMPARE(row.value(QStringLiteral("timestamp")).toString(), QStringLiteral("02/01/2024 11:00 AM"));
        QVERIFY(QFileInfo::exists(row.value(QStringLiteral("path")).toString()));

        const QStringList messages = log_->messages();
        // The policy line must show two selected ids, the trimmed cut-off and the flags in this
        // exact form.
        const int policy_line = index_of_message(
            messages, QStringLiteral("SyncFlow [Engine -> Policy]: selected_project_ids=2 version_policy=last_n "
                                     "last_n_versions=1 delete_older_versions=True "
                                     "updated_after_time_utc=2024-01-01T00:00:00Z."));
        const int started = index_of_message(messages, QStringLiteral("PROJECT SYNC STARTED"));
        const int finished = index_of_message(messages, QStringLiteral("PROJECT SYNC FINISHED"));
        const int returned =
            index_of_message(messages, QStringLiteral("SyncFlow [Engine -> ProjectManager]: sync_now call returned."));
        // On failure the whole log is printed, so the wrong order can be seen.
        QVERIFY2(policy_line >= 0 && policy_line < started && started < finished && finished < returned,
                 qPrintable(messages.join(u'\n')));
    }

    // Refusing p1-v1's download twice makes that version fail while p1-v2 is stored. Each outcome
    // reaches the progress callback as its own event.
    void sync_reports_each_version_as_it_lands()
    {
        store_->save(configured_settings());
        add_cloud_project(QStringLiteral("p1"), QStringLiteral("Alpha"));
        // Two Refuse faults queued for the one URL are consumed by the download attempts for
        // p1-v1.
        factory_->api->downloads_by_url[download_url_for(QStringLiteral("p1-v1"))].faults = {DownloadFault::Refuse,
                                                                                             DownloadFault::Refuse};
        const auto engine = make_engine();
        QList<SyncProgressEvent> events;
        // The callback records whether each call arrived on the thread that called sync_now; the
        // test asserts that all of them did.
        const std::thread::id test_thread = std::this_thread::get_id();
        bool all_on_cycle_thread = true;
        engine->set_sync_progress_callback([&](const SyncProgressEvent &event) {
            all_on_cycle_thread = all_on_cycle_thread && std::this_thread::get_id() == test_thread;
            events.append(event);
        });

        SyncReport report;
        engine->sync_now(&report);

        QVERIFY(all_on_cycle_thread);
        QCOMPARE(events.size(), 2);
        // Events are sorted by version name because the test does not depend on the order in which
        // they were delivered.
        std::sort(events.begin(), events.end(),
                  [](const SyncProgressEvent &a, const SyncProgressEvent &b) { return a.version < b.version; });
        QCOMPARE(events[0].kind, SyncProgressEvent::Kind::VersionFailed);
        QCOMPARE(events[0].version, QStringLiteral("p1-v1"));
        QVERIFY(!events[0].error.isEmpty());
        QCOMPARE(events[1].kind, SyncProgressEvent::Kind::VersionStored);
        QCOMPARE(events[1].project_name, QStringLiteral("Alpha"));
        QVERIFY(QFileInfo::exists(events[1].location));
        // The version that failed is set aside, which is no failure of the sync.
        QCOMPARE(report.set_aside_versions, 1);
        QVERIFY(!report.had_failures());
    }

    // A factory that throws at construction leaves the engine disconnected. Every query then
    // answers empty and sync_now reports "not configured" even though the settings are complete.
    // Saving a working folder and refreshing connects it.
    void disconnected_until_saved_settings_let_the_manager_be_built()
    {
        factory_->fail_storage = true;
        store_->save(configured_settings());
        add_cloud_project(QStringLiteral("p1"), QStringLiteral("Alpha"));
        const auto engine = make_engine();

        // The failure is caught and logged; the constructor does not throw.
        QVERIFY(!engine->is_connected());
        QCOMPARE(log_->count_containing(
                     QStringLiteral("ERROR | Failed to initialize sync runtime; app will start in disconnected mode")),
                 1);
        QVERIFY(log_->count_containing(QStringLiteral("cannot create folder")) >= 1); // the trace names the cause
        // Without a manager the history is empty and the reason is logged once.
        QCOMPARE(engine->get_history(), QList<QVariantMap>{});
        QCOMPARE(log_->count_containing(QStringLiteral("SyncEngine.get_history: project manager not initialized")), 1);
        // Complete settings are not enough: with no manager, the summary row says sync is not
        // configured.
        QCOMPARE(engine->sync_now().value(QStringLiteral("project")).toString(), QStringLiteral("Sync Not Configured"));
        QCOMPARE(engine->get_vendors_filters_list(),
                 (QVariantMap{{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}}));
        QVERIFY(engine->get_all_projects_list().isEmpty());
        // No cloud call was made while disconnected.
        QVERIFY(factory_->api->version_listing_order().isEmpty());

        // The user picks a folder that works and saves; the settings worker refreshes the engine.
        factory_->fail_storage = false;
        QTemporaryDir other_folder;
        SyncSettings fixed = configured_settings();
        fixed.local_path = other_folder.path();
        store_->save(fixed);
        // The refresh returns the settings it applied, equal here to the ones passed in.
        QCOMPARE(engine->update_from_settings(fixed), fixed);

        QVERIFY(engine->is_connected());
        const QVariantMap row = engine->sync_now();
        QCOMPARE(row.value(QStringLiteral("project")).toString(), QStringLiteral("Alpha"));
        // The stored file lies under the newly chosen folder, so the refresh replaced the storage
        // built earlier.
        QVERIFY(row.value(QStringLiteral("path")).toString().startsWith(other_folder.path()));
        QCOMPARE(engine->get_history().size(), 2);
    }

    // A client build that throws during a refresh is logged, and the engine keeps the manager it
    // already had. The refresh still reports the newly loaded settings.
    void failed_refresh_keeps_the_previous_client()
    {
        store_->save(configured_settings());
        add_cloud_project(QStringLiteral("p1"), QStringLiteral("Alpha"));
        const auto engine = make_engine();

        factory_->fail_client = true;
        SyncSettings changed = configured_settings();
        changed.password = QStringLiteral("new-password");
        store_->save(changed);
        // The returned settings carry the new password even though no client could be built with
        // it.
        QCOMPARE(engine->update_from_settings(), changed);
        QCOMPARE(log_->count_containing(
                     QStringLiteral("ERROR | Failed to refresh runtime from settings; keeping previous state")),
                 1);

        // Every sync refreshes first, which fails again and is logged again; the cycle still runs
        // with the client that worked.
        SyncReport report;
        const QVariantMap row = engine->sync_now(&report);
        QVERIFY(report.ran);
        // No policy was saved, so both versions of p1 are stored by the cycle that still runs.
        QCOMPARE(report.saved_versions, 2);
        QCOMPARE(row.value(QStringLiteral("project")).toString(), QStringLiteral("Alpha"));
    }

    // An exception thrown inside the sync cycle is not turned into a summary row: sync_now passes
    // the DatabaseError on to its caller.
    void failure_inside_the_cycle_reaches_the_caller()
    {
        store_->save(configured_settings());
        factory_->seeded_database = std::make_shared<FakeProjectDatabase>();
        // The hook runs before each database call and throws only for the last-sync timestamp
        // lookup.
        factory_->seeded_database->before_call = [](const QString &operation) {
            if (operation == QStringLiteral("get_last_sync_timestamp"))
                throw DatabaseError(QStringLiteral("database is locked"));
        };
        const auto engine = make_engine();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, engine->sync_now());
    }

    // The engine reads the settings before every sync, but asks the credential store for the
    // password only when the one it has may be stale: a few minutes after a failed sync, since a
    // password changed elsewhere (another keyring tool) makes the sign-in fail. Not at once: a
    // service failing for hours must not have the store asked at every sync.
    void a_failed_sync_makes_the_next_one_ask_for_the_password_again_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("asks_again");
        QTest::newRow("clean sync") << QString() << false;
        QTest::newRow("listing refused") << QStringLiteral("listing") << true;
        QTest::newRow("cycle fails") << QStringLiteral("cycle") << true;
    }

    // Uses an injected clock to step past PasswordCache::kDoubtedLifetime without waiting. A
    // password changed in the credential store reaches load() after that interval only when the
    // sync before it failed.
    void a_failed_sync_makes_the_next_one_ask_for_the_password_again()
    {
        QFETCH(QString, failure);
        QFETCH(bool, asks_again);
        const SyncSettings saved = configured_settings();
        store_->save(saved);
        add_cloud_project(QStringLiteral("p1"), QStringLiteral("Alpha"));
        // Shared with the database hook so a failure can be switched on after the first, clean
        // sync.
        const auto cycle_fails = std::make_shared<std::atomic<bool>>(false);
        factory_->seeded_database = std::make_shared<FakeProjectDatabase>();
        factory_->seeded_database->before_call = [cycle_fails](const QString &operation) {
            if (*cycle_fails && operation == QStringLiteral("get_last_sync_timestamp"))
                throw DatabaseError(QStringLiteral("database is locked"));
        };
        auto now = std::chrono::steady_clock::now();
        // The store reads time from this lambda, so moving `now` ahead moves the cache's clock.
        store_->set_password_cache_clock([&now] { return now; });
        const auto engine = make_engine();
        engine->sync_now();
        // Writes a new password under the store's own service name, as another tool would,
        // bypassing the settings store.
        CredentialStore(store_->credential_service_name())
            .write_password(saved.username, QStringLiteral("changed elsewhere"));
        // Right after the change, load() still returns the cached password.
        QCOMPARE(store_->load().password, saved.password);

        if (failure == QStringLiteral("listing"))
            factory_->api->before_project_listing = [] { throw NetworkError(QStringLiteral("sign-in refused")); };
        *cycle_fails = failure == QStringLiteral("cycle");
        // A SyncError is accepted only when a failure was injected; in the clean row the QVERIFY
        // would fail.
        try {
            engine->sync_now();
        } catch (const SyncError &) {
            QVERIFY(!failure.isEmpty());
        }
        // Straight after the failure the cached password is still returned; the store is not asked
        // at once.
        QCOMPARE(store_->load().password, saved.password);

        // Moving forward by exactly the doubted lifetime is enough for the store to be asked again
        // after a failure, but not after a clean sync.
        now += PasswordCache::kDoubtedLifetime;
        QCOMPARE(store_->load().password, asks_again ? QStringLiteral("changed elsewhere") : saved.password);
    }

    // Seeds three database rows that cover a complete row, a missing project name with an unparsed
    // time and a zero size, and a row with nearly every field empty. Each must map to its display
    // row.
    void history_rows_become_display_rows()
    {
        factory_->seeded_database = std::make_shared<FakeProjectDatabase>();
        // 5000 bytes floors to 4 KB. 14:07 UTC on 5 March is 15:07 local, so "03:07 PM".
        factory_->seeded_database->history = {
            history_row(QStringLiteral("p1"), QStringLiteral("Alpha"), QStringLiteral("1.2"),
                        QStringLiteral("2024-03-05T14:07:00Z"), qint64(5000), QStringLiteral("/s/Alpha/1.2/a.zip")),
            history_row(QStringLiteral("p2"), QString(), QStringLiteral("7"), QStringLiteral(" yesterday "), qint64(0),
                        QStringLiteral("/s/p2/7/b.bin")),
            history_row(QString(), QString(), QStringLiteral("3"), QString(), QVariant(), QString()),
        };
        const auto engine = make_engine();

        // The second row falls back to its project id p2 for a missing name and keeps " yesterday
        // " as given. The third, with neither name nor id, becomes "Unknown Project".
        const QList<QVariantMap> expected{
            display_row(QStringLiteral("Alpha"), QStringLiteral("1.2"), QStringLiteral("commit of 1.2"),
                        QStringLiteral("03/05/2024 03:07 PM"), QStringLiteral("4 KB"), QStringLiteral("vendor-acme"),
                        QStringLiteral("ide-acme-studio"), QStringLiteral("/s/Alpha/1.2/a.zip")),
            display_row(QStringLiteral("p2"), QStringLiteral("7"), QStringLiteral("commit of 7"),
                        QStringLiteral(" yesterday "), QString(), QStringLiteral("vendor-acme"),
                        QStringLiteral("ide-acme-studio"), QStringLiteral("/s/p2/7/b.bin")),
            display_row(QStringLiteral("Unknown Project"), QStringLiteral("3"), QStringLiteral("commit of 3"),
                        QString(), QString(), QStringLiteral("vendor-acme"), QStringLiteral("ide-acme-studio"),
                        QString()),
        };
        QCOMPARE(engine->get_history(), expected);
        QCOMPARE(log_->count_containing(QStringLiteral("SyncEngine.get_history: db_rows=3")), 1);
        QCOMPARE(log_->count_containing(QStringLiteral("SyncEngine.get_history: ui_entries=3")), 1);

        // Keys the database did not give come out empty.
        QCOMPARE(SyncEngine::to_display_row({}),
                 display_row(QStringLiteral("Unknown Project"), {}, {}, {}, {}, {}, {}, {}));
    }

    // Sizes are floored to whole units, bytes to KB to MB, and MB is the largest unit; zero and
    // negative sizes give an empty string.
    void size_format_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");

        QTest::newRow("negative is empty") << qint64(-5) << QString();
        QTest::newRow("zero is empty") << qint64(0) << QString();
        QTest::newRow("one byte") << qint64(1) << QStringLiteral("1 B");
        QTest::newRow("largest in bytes") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("one kilobyte") << qint64(1024) << QStringLiteral("1 KB");
        // 2047 / 1024 is 1.999, floored to 1 KB.
        QTest::newRow("kilobytes round down") << qint64(2047) << QStringLiteral("1 KB");
        QTest::newRow("largest in kilobytes") << qint64(1048575) << QStringLiteral("1023 KB");
        QTest::newRow("one megabyte") << qint64(1048576) << QStringLiteral("1 MB");
        // 5 × 1024 × 1024 × 1024 bytes is 5120 MB, since no larger unit is used.
        QTest::newRow("5 GiB in megabytes") << qint64(5) * 1024 * 1024 * 1024 << QStringLiteral("5120 MB");
    }

    // format_size is static and is called without an engine.
    void size_format()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(SyncEngine::format_size(bytes), expected);
    }

    // The process runs in Central European time (UTC+01:00 in winter, +02:00 in summer).
    void timestamp_format_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");

        // 14:07 UTC in March is 15:07 under the winter offset of +01:00, shown as "03:07 PM".
        const QString afternoon = QStringLiteral("03/05/2024 03:07 PM");
        QTest::newRow("UTC with Z") << QVariant(QStringLiteral("2024-03-05T14:07:00Z")) << afternoon;
        QTest::newRow("no offset and a space is UTC") << QVariant(QStringLiteral("2024-03-05 14:07:00")) << afternoon;
        QTest::newRow("no offset with T is UTC") << QVariant(QStringLiteral("2024-03-05T14:07:00")) << afternoon;
        // 16:07 at +02:00 is 14:07 UTC, so the same afternoon string.
        QTest::newRow("explicit offset") << QVariant(QStringLiteral("2024-03-05T16:07:00+02:00")) << afternoon;
        // Minutes are not rounded up: 14:07:59.999999 still shows 03:07 PM.
        QTest::newRow("fractional seconds")
            << QVariant(QStringLiteral("2024-03-05T14:07:59.999999+00:00")) << afternoon;
        QTest::newRow("blanks around") << QVariant(QStringLiteral("  2024-03-05T14:07:00Z \n")) << afternoon;
        QTest::newRow("morning") << QVariant(QStringLiteral("2024-03-05T08:05:00Z"))
                                 << QStringLiteral("03/05/2024 09:05 AM");
        // 23:30 UTC plus one hour is 00:30 on the next day, which a 12-hour clock writes as 12:30
        // AM.
        QTest::newRow("after midnight local is the next day")
            << QVariant(QStringLiteral("2024-03-04T23:30:00Z")) << QStringLiteral("03/05/2024 12:30 AM");
        QTest::newRow("noon") << QVariant(QStringLiteral("2024-03-05T11:00:00Z"))
                              << QStringLiteral("03/05/2024 12:00 PM");
        QTest::newRow("summer time") << QVariant(QStringLiteral("2024-07-01T12:00:00Z"))
                                     << QStringLiteral("07/01/2024 02:00 PM");
        // Rows are formatted one after another within a second: a time next to a change of the
        // offset must not take the offset remembered for its neighbour.
        QTest::newRow("last minute of winter time")
            << QVariant(QStringLiteral("2024-03-31T00:59:59Z")) << QStringLiteral("03/31/2024 01:59 AM");
        QTest::newRow("first minute of summer time")
            << QVariant(QStringLiteral("2024-03-31T01:00:00Z")) << QStringLiteral("03/31/2024 03:00 AM");
        QTest::newRow("last minute of summer time")
            << QVariant(QStringLiteral("2024-10-27T00:59:00Z")) << QStringLiteral("10/27/2024 02:59 AM");
        QTest::newRow("first minute of winter time again")
            << QVariant(QStringLiteral("2024-10-27T01:00:00Z")) << QStringLiteral("10/27/2024 02:00 AM");
        // A bare date is read as 00:00 UTC, which is 01:00 local in March.
        QTest::newRow("date alone is midnight UTC")
            << QVariant(QStringLiteral("2024-03-05")) << QStringLiteral("03/05/2024 01:00 AM");
        QTest::newRow("not a date is unchanged")
            << QVariant(QStringLiteral("yesterday")) << QStringLiteral("yesterday");
        QTest::newRow("not a date keeps its blanks")
            << QVariant(QStringLiteral(" yesterday ")) << QStringLiteral(" yesterday ");
        // 30 February does not exist, so the text is returned untouched rather than moved to
        // another day.
        QTest::newRow("impossible date is unchanged")
            << QVariant(QStringLiteral("2024-02-30T10:00:00Z")) << QStringLiteral("2024-02-30T10:00:00Z");
        // Text of blanks only is treated like an empty value and gives an empty string, unlike
        // unparsed text, which keeps its blanks.
        QTest::newRow("blanks only") << QVariant(QStringLiteral("   ")) << QString();
        QTest::newRow("empty") << QVariant(QString()) << QString();
        QTest::newRow("absent") << QVariant() << QString();
    }

    // format_history_timestamp is static; its local time comes from the TZ set in initTestCase.
    void timestamp_format()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(SyncEngine::format_history_timestamp(value), expected);
    }

    // Checks how the gateway maps a display row to a HistoryEntry: absent keys keep the entry's
    // defaults, present keys are copied even when empty, and non-text values arrive in text form.
    void gateway_entry_defaults_data()
    {
        QTest::addColumn<QVariantMap>("row");
        QTest::addColumn<HistoryEntry>("expected");

        // An empty map must give exactly a default-constructed entry.
        QTest::newRow("empty row") << QVariantMap() << HistoryEntry{};

        // Project is set to an empty string on purpose: a present but empty "project" key must not
        // fall back to the entry's default project.
        HistoryEntry empty_project;
        empty_project.project = QString();
        QTest::newRow("a present empty project stays empty")
            << QVariantMap{{QStringLiteral("project"), QString()}} << empty_project;

        HistoryEntry full{QStringLiteral("Alpha"), QStringLiteral("1.2"),
                          QStringLiteral("Fix"),   QStringLiteral("03/05/2024 03:07 PM"),
                          QStringLiteral("4 KB"),  QStringLiteral("vendor-acme"),
                          QStringLiteral("ide-1"), QStringLiteral("/s/a.zip")};
        QTest::newRow("every field copied")
            << display_row(full.project, full.version, full.commit_message, full.timestamp, full.size, full.ide_type,
                           full.ide_version, full.path)
            << full;

        HistoryEntry numbers;
        numbers.version = QStringLiteral("7");
        numbers.size = QStringLiteral("42");
        // The int 7 and the qint64 42 come through as "7" and "42".
        QTest::newRow("values that are not text in their text form")
            << QVariantMap{{QStringLiteral("version"), 7}, {QStringLiteral("size"), qint64(42)}} << numbers;
    }

    // to_entry is static and needs no engine or database.
    void gateway_entry_defaults()
    {
        QFETCH(QVariantMap, row);
        QFETCH(HistoryEntry, expected);
        QCOMPARE(HistoryGateway::to_entry(row), expected);
    }

    // Rows of project B appear first and again third. The presenter groups them by first
    // appearance, B before A, and keeps each group's rows in source order, b2 before b1.
    void presenter_groups_by_first_appearance()
    {
        factory_->seeded_database = std::make_shared<FakeProjectDatabase>();
        factory_->seeded_database->history = {
            history_row(QStringLiteral("pb"), QStringLiteral("B"), QStringLiteral("b2"), QString(), qint64(1), {}),
            history_row(QStringLiteral("pa"), QStringLiteral("A"), QStringLiteral("a1"), QString(), qint64(1), {}),
            history_row(QStringLiteral("pb"), QStringLiteral("B"), QStringLiteral("b1"), QString(), qint64(1), {}),
        };
        const auto engine = make_engine();
        HistoryGateway gateway(*engine);
        HistoryPresenter presenter(&gateway);

        // grouped() goes from the presenter through the gateway to the engine's history, so the
        // seeded rows reach it without a sync.
        const GroupedHistory groups = presenter.grouped();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].first, QStringLiteral("B"));
        QCOMPARE(groups[1].first, QStringLiteral("A"));
        QCOMPARE(groups[0].second.size(), 2);
        QCOMPARE(groups[0].second[0].version, QStringLiteral("b2"));
        QCOMPARE(groups[0].second[1].version, QStringLiteral("b1"));
        QCOMPARE(groups[1].second[0].version, QStringLiteral("a1"));

        HistoryEntry nameless;
        nameless.project = QString();
        // An entry whose project is empty is grouped under "Unknown Project".
        const GroupedHistory with_nameless = HistoryPresenter::group_by_project({nameless});
        QCOMPARE(with_nameless.value(0).first, QStringLiteral("Unknown Project"));
    }

    // Starts disconnected, then refreshes from two threads at once while the build is slowed. Only
    // one more database build may happen, so exactly one manager replaces the missing one.
    void concurrent_refreshes_build_one_manager()
    {
        factory_->fail_storage = true;
        store_->save(configured_settings());
        const auto engine = make_engine();
        QVERIFY(!engine->is_connected());
        // The failed construction already made one database build before storage threw.
        QCOMPARE(factory_->database_builds.load(), 1);

        factory_->fail_storage = false;
        // 200 ms per build gives the second thread time to arrive while the first is still
        // building.
        factory_->database_delay_ms = 200;
        SyncSettings first;
        SyncSettings second;
        // Each thread writes only its own result variable, and both are read only after the joins.
        std::thread settings_worker([&] { first = engine->update_from_settings(); });
        std::thread sync_thread([&] { second = engine->update_from_settings(); });
        settings_worker.join();
        sync_thread.join();

        QVERIFY(engine->is_connected());
        // One build from construction plus exactly one from the two refreshes.
        QCOMPARE(factory_->database_builds.load(), 2);
        QCOMPARE(first, configured_settings());
        QCOMPARE(second, configured_settings());
    }
};

// Runs the tests with a Qt core application and no GUI; the .moc include below supplies the
// meta-object code that Q_OBJECT needs for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSyncEngine)

#include "test_sync_engine.moc"

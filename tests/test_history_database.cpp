/*
 * Tests the SQLite store of synced projects and versions together with its bookkeeping: versions
 * set aside, failed listings, download intents and the sync checkpoint. init() gives every test a
 * fresh temporary folder and a database path three folders deep inside it, so each test starts
 * from no file at all. Tests drive SQLiteProjectDatabase through its public methods and check the
 * results either through the same methods or through RawDatabase, a second plain SQL connection on
 * the same file. That second connection also builds older or damaged files before the database
 * opens them, and holds write locks to test waiting and failure. Each data-driven test pairs a
 * slot ending in _data with the slot that reads its rows, and HistoryQuery and LocationClaims are
 * checked against the database's own answers.
 */
#include "history_query.h"
#include "helpers/location_key.h"
#include "location_claims.h"
#include "sqlite_project_database.h"
#include "support/raw_database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <thread>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace nolvar;
using nolvar::test::RawDatabase;

namespace {

// Every field except the name is derived from the id, so a test can predict it. For example, "p-1"
// gives ide "vendor-p-1" and ide_version "ide-config-p-1", which history_row_carries_every_column
// expects under the keys ide_type and ide_version.
ProjectData make_project(const QString &id, const QString &name)
{
    return {id, name, QStringLiteral("vendor-") + id, QStringLiteral("ide-config-") + id,
            QStringLiteral("2024-05-01T10:00:00Z")};
}

// Only the id and the updated time vary, which lets ordering tests choose the sort order through
// the time alone. The download URL ends in the id, and the fixed commit message is what the
// migration test reads back after it writes to an upgraded file.
ProjectVersion make_version(const QString &id, const QString &updated_time)
{
    ProjectVersion version{id,
                           QStringLiteral("7"),
                           QStringLiteral("station.zip"),
                           4096,
                           QStringLiteral("https://cloud.example/files/") + id,
                           updated_time};
    version.file_extension = QStringLiteral("zip");
    version.commitMessage = QStringLiteral("Pump curve updated");
    return version;
}

// Reduces result rows to their version ids in the order they came, so ordering checks compare a
// plain string list.
QStringList version_ids(const QList<QVariantMap> &rows)
{
    QStringList ids;
    for (const QVariantMap &row : rows)
        ids.append(row.value(QStringLiteral("version_id")).toString());
    return ids;
}

// A file as the application wrote it before commit messages were recorded. `nullable`
// leaves the NOT NULL constraints off, as a damaged or hand-edited file might.
void create_old_file(const QString &path, bool nullable)
{
    // The caller must create the parent folder first, because this opens the file before any
    // SQLiteProjectDatabase could create the folders.
    RawDatabase raw(path);
    // Compared with what the current code writes, the strict file lacks a commit_message column, a
    // location_key column and a sync_state table. Opening it must add all three.
    const char *strict = "CREATE TABLE projects (project_id TEXT PRIMARY KEY, name TEXT NOT NULL,"
                         " ide TEXT NOT NULL, ide_version TEXT NOT NULL, updated_time TEXT NOT NULL);"
                         "CREATE TABLE versions (version_id TEXT PRIMARY KEY, project_id TEXT NOT NULL,"
                         " version TEXT NOT NULL, file_name TEXT NOT NULL, file_size INTEGER NOT NULL,"
                         " download_url TEXT NOT NULL, updated_time TEXT NOT NULL, location TEXT NOT NULL);";
    // The loose form also has sync_state, so reads_null_values_as_empty can store a NULL
    // checkpoint value.
    const char *loose = "CREATE TABLE projects (project_id TEXT PRIMARY KEY, name TEXT, ide TEXT,"
                        " ide_version TEXT, updated_time TEXT);"
                        "CREATE TABLE versions (version_id TEXT PRIMARY KEY, project_id TEXT, version TEXT,"
                        " file_name TEXT, file_size INTEGER, download_url TEXT, updated_time TEXT, location TEXT);"
                        "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT);";
    QVERIFY(raw.exec(nullable ? loose : strict));
}

// Shared updated time for versions whose order does not matter to the test.
const QString kUpdated = QStringLiteral("2024-05-02T08:30:00Z");

// Steps of the sync cycle that reach the recorded locations, as LocationClaims sees them.
enum class ClaimStep { Claim, Record, Forget };

// One step applied to the database and then to LocationClaims in location_claims. The location is
// left empty for Forget, which needs only the id.
struct ClaimAction {
    ClaimStep step;
    QString version_id;
    QString location;
};

// Asks whether `location` counts as taken by some version other than `asked_for`. `taken` is the
// answer the test expects.
struct ClaimQuestion {
    QString location;
    QString asked_for;
    bool taken;
};

// Lines of "EXPLAIN QUERY PLAN" that read a table of versions row by row, without an index.
QStringList full_scans_of_versions(const QStringList &plan)
{
    QStringList scans;
    for (const QString &line : plan) {
        const bool scan = line.startsWith(QStringLiteral("SCAN versions")) || line.startsWith(QStringLiteral("SCAN v"));
        if (scan && !line.contains(QStringLiteral(" USING ")))
            scans.append(line);
    }
    return scans;
}

} // namespace

// Registering both structs lets QList<ClaimAction> and QList<ClaimQuestion> serve as QTest column
// types in location_claims_data.
Q_DECLARE_METATYPE(ClaimAction)
Q_DECLARE_METATYPE(ClaimQuestion)

class TestHistoryDatabase : public QObject {
    Q_OBJECT

private:
    // Replaced in init() before every test. The old QTemporaryDir is destroyed then and removes
    // its folder, so no file survives into the next test.
    std::unique_ptr<QTemporaryDir> scratch_;
    QString db_path_;

private slots:
    // Qt Test runs this before each test function, and before each data row of a data-driven test.
    void init()
    {
        scratch_ = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch_->isValid());
        // None of these folders exist yet. new_file_has_its_tables_empty shows that opening the
        // database creates them.
        db_path_ = scratch_->filePath(QStringLiteral("home/.nolvar_sync/data/project_sync.db"));
    }

    void new_file_has_its_tables_empty()
    {
        SQLiteProjectDatabase database(db_path_);
        QVERIFY(QFileInfo(db_path_).isFile());

        RawDatabase raw(db_path_);
        // The exact, name-sorted list of tables a new file gets. Adding or renaming a table must
        // update this list.
        QCOMPARE(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
                 QStringList({QStringLiteral("download_intents"), QStringLiteral("listing_failures"),
                              QStringLiteral("not_stored_versions"), QStringLiteral("projects"),
                              QStringLiteral("sync_state"), QStringLiteral("versions")}));
        // On a fresh file every list reads empty, and a checkpoint that was never stored reads as
        // an empty string, not as an error.
        QCOMPARE(database.get_not_stored_versions(), QList<NotStoredVersion>());
        QCOMPARE(database.get_listing_failures(), QList<ListingFailure>());
        QCOMPARE(database.get_download_intents(), QList<DownloadIntent>());
        QCOMPARE(database.get_last_sync_timestamp(), QString());
        QCOMPARE(database.get_history(), QList<QVariantMap>());
        QCOMPARE(database.get_versions_for_project(QStringLiteral("p-1")), QList<QVariantMap>());
    }

    // A note of a version set aside is replaced by a later one, and goes when the version is
    // recorded, in the same statement; the windows' query lists the soonest try first.
    void versions_set_aside_are_noted_until_recorded()
    {
        SQLiteProjectDatabase database(db_path_);
        // The fields are positional: version, project, name, version label, file, time, size,
        // reason, one attempt so far, the time it was set aside, and the next attempt at 13:00.
        NotStoredVersion later{QStringLiteral("v-1"), QStringLiteral("p-1"), QStringLiteral("Pump Station"),
                               QStringLiteral("7"), QStringLiteral("station.zip"), kUpdated, 1200,
                               QStringLiteral("download_stream returned no content (HTTP 404)"), 1,
                               QStringLiteral("2026-03-01T12:00:00Z"), QStringLiteral("2026-03-01T13:00:00Z")};
        NotStoredVersion sooner = later;
        sooner.version_id = QStringLiteral("v-2");
        sooner.next_attempt_utc = QStringLiteral("2026-03-01T12:30:00Z");
        // `later` is saved twice under the same id v-1. The second save, with two attempts and a
        // next attempt at 16:00, must replace the first note, leaving two notes in all.
        database.save_not_stored_version(later);
        database.save_not_stored_version(sooner);
        later.attempts = 2;
        later.next_attempt_utc = QStringLiteral("2026-03-01T16:00:00Z");
        database.save_not_stored_version(later);
        QCOMPARE(database.get_not_stored_versions(), (QList<NotStoredVersion>{later, sooner}));
        // HistoryQuery orders by the next attempt: sooner (12:30) comes before later (16:00),
        // though the database's own list gave later first.
        QCOMPARE(HistoryQuery(db_path_).not_stored(), (QList<NotStoredVersion>{sooner, later}));

        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("Pump Station")));
        // Recording v-1 drops its note as part of the save, while the note for v-2, which is still
        // unrecorded, stays.
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/storage/Pump Station/7/station.zip"));
        QCOMPARE(database.get_not_stored_versions(), QList<NotStoredVersion>{sooner});

        // Fields are positional: project, name, failure count, error text, time. A failure is
        // saved and then removed by project id.
        const ListingFailure failure{QStringLiteral("p-2"), QStringLiteral("Boiler"), 3, QStringLiteral("HTTP 500"),
                                     QStringLiteral("2026-03-01T12:00:00Z")};
        database.save_listing_failure(failure);
        QCOMPARE(database.get_listing_failures(), QList<ListingFailure>{failure});
        database.delete_listing_failure(failure.project_id);
        QCOMPARE(database.get_listing_failures(), QList<ListingFailure>());
    }

    void history_row_carries_every_column()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("Pump Station")));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/storage/Pump Station/7/station.zip"));

        // History rows carry exactly these keys, so an added column must be added here too. The
        // download URL is not among them and is checked straight from the table below.
        const QVariantMap expected{
            {QStringLiteral("project_id"), QStringLiteral("p-1")},
            {QStringLiteral("project_name"), QStringLiteral("Pump Station")},
            {QStringLiteral("ide_type"), QStringLiteral("vendor-p-1")},
            {QStringLiteral("ide_version"), QStringLiteral("ide-config-p-1")},
            {QStringLiteral("version_id"), QStringLiteral("v-1")},
            {QStringLiteral("version"), QStringLiteral("7")},
            {QStringLiteral("commit_message"), QStringLiteral("Pump curve updated")},
            {QStringLiteral("file_name"), QStringLiteral("station.zip")},
            {QStringLiteral("file_size"), qint64(4096)},
            {QStringLiteral("updated_time"), kUpdated},
            {QStringLiteral("location"), QStringLiteral("/storage/Pump Station/7/station.zip")},
            {QStringLiteral("sha256"), QString()}, // save_version is given no checksum
        };
        const QList<QVariantMap> history = database.get_history();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first(), expected);
        // file_size must come back as a 64-bit integer. The type is checked on its own because a
        // QVariant comparison alone might let another integer type pass.
        QCOMPARE(history.first().value(QStringLiteral("file_size")).typeId(), QMetaType::LongLong);

        RawDatabase raw(db_path_);
        QCOMPARE(raw.column("SELECT download_url FROM versions"),
                 QStringList{QStringLiteral("https://cloud.example/files/v-1")});
    }

    void migrates_versions_without_commit_message()
    {
        // The folders are made by hand because create_old_file writes the file before any
        // SQLiteProjectDatabase has created them.
        QVERIFY(QDir().mkpath(QFileInfo(db_path_).path()));
        create_old_file(db_path_, false);
        {
            RawDatabase raw(db_path_);
            QVERIFY(
                raw.exec("INSERT INTO projects VALUES ('p-1', 'Pump Station', 'vnd', 'cfg', '2024-01-01T00:00:00Z');"
                         "INSERT INTO versions VALUES ('v-1', 'p-1', '3', 'station.zip', 512, 'https://x/1',"
                         " '2024-01-02T00:00:00Z', '/s/Pump Station/3/station.zip');"));
        }

        // Opening the old file runs its migration. A second open of the same file must find it
        // already current and neither fail nor change rows.
        SQLiteProjectDatabase database(db_path_);
        SQLiteProjectDatabase reopened(db_path_); // a second preparation finds nothing to do

        const QList<QVariantMap> history = database.get_history();
        QCOMPARE(history.size(), 1);
        // The migrated row reads an empty commit message and an empty checksum, while every value
        // stored before the migration comes back unchanged.
        const QVariantMap expected{
            {QStringLiteral("project_id"), QStringLiteral("p-1")},
            {QStringLiteral("project_name"), QStringLiteral("Pump Station")},
            {QStringLiteral("ide_type"), QStringLiteral("vnd")},
            {QStringLiteral("ide_version"), QStringLiteral("cfg")},
            {QStringLiteral("version_id"), QStringLiteral("v-1")},
            {QStringLiteral("version"), QStringLiteral("3")},
            {QStringLiteral("commit_message"), QString()},
            {QStringLiteral("file_name"), QStringLiteral("station.zip")},
            {QStringLiteral("file_size"), qint64(512)},
            {QStringLiteral("updated_time"), QStringLiteral("2024-01-02T00:00:00Z")},
            {QStringLiteral("location"), QStringLiteral("/s/Pump Station/3/station.zip")},
            {QStringLiteral("sha256"), QString()}, // rows of an older file have no checksum
        };
        QCOMPARE(history.first(), expected);

        RawDatabase raw(db_path_);
        QCOMPARE(raw.column("SELECT name FROM pragma_table_info('versions') WHERE name = 'commit_message'"),
                 QStringList{QStringLiteral("commit_message")});
        QCOMPARE(raw.column("SELECT download_url FROM versions"), QStringList{QStringLiteral("https://x/1")});
        // The strict old file had no sync_state table, so this proves opening creates the missing
        // table as well.
        QCOMPARE(raw.column("SELECT name FROM sqlite_master WHERE name = 'sync_state'"),
                 QStringList{QStringLiteral("sync_state")});

        // A version saved after the migration keeps its commit message. Its newer row sorts first
        // in the history, which is why first() is read.
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-2"), kUpdated),
                              QStringLiteral("/l"));
        QCOMPARE(database.get_history().first().value(QStringLiteral("commit_message")).toString(),
                 QStringLiteral("Pump curve updated"));
    }

    void reads_null_values_as_empty()
    {
        QVERIFY(QDir().mkpath(QFileInfo(db_path_).path()));
        // The loose form lets every column except the keys hold NULL, so the reads meet NULL in
        // every field.
        create_old_file(db_path_, true);
        {
            RawDatabase raw(db_path_);
            QVERIFY(raw.exec("INSERT INTO projects VALUES ('p-1', NULL, NULL, NULL, NULL);"
                             "INSERT INTO versions VALUES ('v-1', 'p-1', NULL, NULL, NULL, NULL, NULL, NULL);"
                             "INSERT INTO sync_state VALUES ('last_sync_timestamp', NULL);"));
        }
        SQLiteProjectDatabase database(db_path_);

        const QList<QVariantMap> history = database.get_history();
        QCOMPARE(history.size(), 1);
        // Every key is checked, so a newly added column must also read NULL as empty. Only
        // file_size is numeric, and it reads as 0. Each other field must be an empty QString
        // rather than a null or invalid QVariant. The two id columns hold real values and are
        // skipped.
        for (auto it = history.first().cbegin(); it != history.first().cend(); ++it) {
            if (it.key() == u"file_size") {
                QCOMPARE(it.value(), QVariant(qint64(0)));
            } else if (it.key() != u"project_id" && it.key() != u"version_id") {
                QVERIFY2(it.value().typeId() == QMetaType::QString && it.value().toString().isEmpty(),
                         qPrintable(it.key()));
            }
        }
        const QList<QVariantMap> versions = database.get_versions_for_project(QStringLiteral("p-1"));
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions.first().value(QStringLiteral("updated_time")), QVariant(QString()));
        QCOMPARE(versions.first().value(QStringLiteral("location")), QVariant(QString()));
        // A NULL checkpoint value reads the same as a missing checkpoint.
        QCOMPARE(database.get_last_sync_timestamp(), QString());
    }

    // Saving a project id again updates its row in place. Empty values overwrite what was there,
    // so a blank name replaces "Old name" rather than being skipped, and the row count stays at
    // one.
    void save_project_updates_the_stored_row()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("Old name")));
        ProjectData renamed = make_project(QStringLiteral("p-1"), QString());
        renamed.ide = QStringLiteral("vendor-2");
        database.save_project(renamed);
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/l"));

        const QVariantMap row = database.get_history().first();
        QCOMPARE(row.value(QStringLiteral("project_name")), QVariant(QString()));
        QCOMPARE(row.value(QStringLiteral("ide_type")), QVariant(QStringLiteral("vendor-2")));
        RawDatabase raw(db_path_);
        QCOMPARE(raw.column("SELECT count(*) FROM projects"), QStringList{QStringLiteral("1")});
    }

    // The version id alone identifies a row. Saving v-1 again replaces its location, and saving it
    // under another project moves the row there. Project p-a then lists nothing, and the history
    // shows the version under B.
    void save_version_replaces_and_moves_the_row()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-a"), QStringLiteral("A")));
        database.save_project(make_project(QStringLiteral("p-b"), QStringLiteral("B")));
        database.save_version(QStringLiteral("p-a"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/a/1"));
        database.save_version(QStringLiteral("p-a"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/a/1-again"));
        QCOMPARE(database.get_versions_for_project(QStringLiteral("p-a")).first().value(QStringLiteral("location")),
                 QVariant(QStringLiteral("/a/1-again")));

        database.save_version(QStringLiteral("p-b"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/b/1"));
        QCOMPARE(database.get_versions_for_project(QStringLiteral("p-a")), QList<QVariantMap>());
        // Rows listed for a project hold exactly these three keys, unlike history rows.
        const QVariantMap expected{{QStringLiteral("version_id"), QStringLiteral("v-1")},
                                   {QStringLiteral("updated_time"), kUpdated},
                                   {QStringLiteral("location"), QStringLiteral("/b/1")}};
        QCOMPARE(database.get_versions_for_project(QStringLiteral("p-b")), QList<QVariantMap>{expected});
        const QList<QVariantMap> history = database.get_history();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().value(QStringLiteral("project_name")), QVariant(QStringLiteral("B")));
    }

    void recording_a_version_clears_its_intent_data()
    {
        // `first_time` false means the version was already recorded at the intent's path before
        // the intents were saved. `cleared` says whether the save must remove v-3's intent.
        QTest::addColumn<QString>("recorded_at");
        QTest::addColumn<bool>("first_time");
        QTest::addColumn<bool>("cleared");

        QTest::newRow("recorded at the intent's location") << QStringLiteral("/a/3/f.bin") << true << true;
        QTest::newRow("recorded again at the intent's location") << QStringLiteral("/a/3/f.bin") << false << true;
        // The path differs from the intent's target only in the folder, so the intent is kept. Its
        // leftover files may still need handling.
        QTest::newRow("recorded elsewhere: the intent's leftovers still wait")
            << QStringLiteral("/a/3 [v-3]/f.bin") << true << false;
    }

    // The intent goes in the very statement that records the version, and only when the version is
    // recorded where the intent meant to put it; the other intents stay untouched.
    void recording_a_version_clears_its_intent()
    {
        QFETCH(QString, recorded_at);
        QFETCH(bool, first_time);
        QFETCH(bool, cleared);
        SQLiteProjectDatabase database(db_path_);
        if (!first_time)
            database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-3"), kUpdated),
                                  QStringLiteral("/a/3/f.bin"));
        // Fields by position: version, project, target path, partial download path, a byte count
        // and a validator. v-4 starts with an empty validator.
        const DownloadIntent mine{QStringLiteral("v-3"),
                                  QStringLiteral("p-1"),
                                  QStringLiteral("/a/3/f.bin"),
                                  QStringLiteral("/a/3/ .f.bin.x-resume-1.part"),
                                  300,
                                  QStringLiteral("\"e1\"")};
        const DownloadIntent other{QStringLiteral("v-4"),
                                   QStringLiteral("p-1"),
                                   QStringLiteral("/a/4/f.bin"),
                                   QStringLiteral("/a/4/ .f.bin.x-resume-1.part"),
                                   400,
                                   QString()};
        database.save_download_intents({mine, other});
        // Setting a validator on v-4 changes only that intent. Its expected value is updated next,
        // so the comparisons match what was stored.
        database.set_download_intent_validator(QStringLiteral("v-4"), QStringLiteral("\"e2\""));
        DownloadIntent other_now = other;
        other_now.validator = QStringLiteral("\"e2\"");

        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-3"), kUpdated), recorded_at);

        const QList<DownloadIntent> left = database.get_download_intents();
        // v-3's intent is gone exactly when the version was recorded at its target. v-4's intent,
        // with its new validator, survives in every case.
        QCOMPARE(left.contains(mine), !cleared);
        QVERIFY(left.contains(other_now));
        QCOMPARE(left.size(), cleared ? 1 : 2);
        database.delete_download_intent(QStringLiteral("v-4"));
        // Deleting v-4 by id leaves either nothing or only the kept v-3 intent.
        QCOMPARE(database.get_download_intents().size(), cleared ? 0 : 1);
    }

    // An empty version id is an ordinary key: two saves with it share one row, and the second
    // location wins.
    void versions_with_empty_id_share_one_row()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_version(QStringLiteral("p-1"), make_version(QString(), kUpdated), QStringLiteral("/first"));
        database.save_version(QStringLiteral("p-1"), make_version(QString(), kUpdated), QStringLiteral("/second"));
        const QList<QVariantMap> versions = database.get_versions_for_project(QStringLiteral("p-1"));
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions.first().value(QStringLiteral("location")), QVariant(QStringLiteral("/second")));
    }

    // get_history drops versions whose project has no row, while get_versions_for_project still
    // returns them under the project id they were saved with.
    void history_leaves_out_versions_without_project()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("Known")));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-known"), kUpdated),
                              QStringLiteral("/k"));
        database.save_version(QStringLiteral("p-ghost"), make_version(QStringLiteral("v-ghost"), kUpdated),
                              QStringLiteral("/g"));

        QCOMPARE(version_ids(database.get_history()), QStringList{QStringLiteral("v-known")});
        QCOMPARE(version_ids(database.get_versions_for_project(QStringLiteral("p-ghost"))),
                 QStringList{QStringLiteral("v-ghost")});
    }

    // Versions are saved out of time order, so a match proves the lists sort by updated time,
    // newest first, and do not simply follow insertion. For example, a-new at 00:00:01 sorts above
    // a-mid at 00:00:00. The times compare as text, which matches time order for this fixed
    // format.
    void lists_newest_first()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-a"), QStringLiteral("A")));
        database.save_project(make_project(QStringLiteral("p-b"), QStringLiteral("B")));
        database.save_version(QStringLiteral("p-a"),
                              make_version(QStringLiteral("a-mid"), QStringLiteral("2024-03-01T00:00:00Z")),
                              QStringLiteral("/1"));
        database.save_version(QStringLiteral("p-b"),
                              make_version(QStringLiteral("b-new"), QStringLiteral("2024-04-01T00:00:00Z")),
                              QStringLiteral("/2"));
        database.save_version(QStringLiteral("p-a"),
                              make_version(QStringLiteral("a-old"), QStringLiteral("2023-12-31T23:59:59Z")),
                              QStringLiteral("/3"));
        database.save_version(QStringLiteral("p-a"),
                              make_version(QStringLiteral("a-new"), QStringLiteral("2024-03-01T00:00:01Z")),
                              QStringLiteral("/4"));

        QCOMPARE(version_ids(database.get_history()), QStringList({QStringLiteral("b-new"), QStringLiteral("a-new"),
                                                                   QStringLiteral("a-mid"), QStringLiteral("a-old")}));
        QCOMPARE(version_ids(database.get_versions_for_project(QStringLiteral("p-a"))),
                 QStringList({QStringLiteral("a-new"), QStringLiteral("a-mid"), QStringLiteral("a-old")}));
    }

    // A second checkpoint replaces the first rather than adding to it, and the value survives a
    // new connection.
    void stores_and_replaces_the_sync_checkpoint()
    {
        SQLiteProjectDatabase database(db_path_);
        database.set_last_sync_timestamp(QStringLiteral("2024-05-01T10:00:00Z"));
        database.set_last_sync_timestamp(QStringLiteral("2024-05-02T10:00:00Z"));
        QCOMPARE(database.get_last_sync_timestamp(), QStringLiteral("2024-05-02T10:00:00Z"));
        SQLiteProjectDatabase reopened(db_path_);
        QCOMPARE(reopened.get_last_sync_timestamp(), QStringLiteral("2024-05-02T10:00:00Z"));
    }

    // When times are equal, ids sort in descending order, which gives v-d, v-c, v-b, v-a. v-0
    // comes first because the text "2024-02-01" sorts after "2024-01-01T…", even though the two
    // strings have different lengths.
    void equal_times_come_in_id_order()
    {
        SQLiteProjectDatabase database(db_path_);
        const QString same = QStringLiteral("2024-01-01T00:00:00Z");
        for (const char *id : {"v-b", "v-d", "v-a", "v-c"})
            database.save_version(QStringLiteral("p-1"), make_version(QString::fromLatin1(id), same),
                                  QStringLiteral("/x/") + QString::fromLatin1(id));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-0"), QStringLiteral("2024-02-01")),
                              QStringLiteral("/x/v-0"));
        QCOMPARE(version_ids(database.get_versions_for_project(QStringLiteral("p-1"))),
                 QStringList({QStringLiteral("v-0"), QStringLiteral("v-d"), QStringLiteral("v-c"),
                              QStringLiteral("v-b"), QStringLiteral("v-a")}));
    }

    void file_alone_holds_every_row_after_a_checkpoint()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("Pump Station")));
        for (int k = 0; k < 50; ++k)
            database.save_version(QStringLiteral("p-1"),
                                  make_version(QStringLiteral("v-%1").arg(k), QStringLiteral("2024-01-01")),
                                  QStringLiteral("/x/%1").arg(k));
        database.set_last_sync_timestamp(QStringLiteral("2024-01-01"));
        // After the checkpoint the log must be empty, so every row lives in the main file.
        // QFileInfo also reports size 0 when the log file does not exist.
        QVERIFY(database.checkpoint_write_ahead_log());
        QCOMPARE(QFileInfo(db_path_ + QStringLiteral("-wal")).size(), 0);

        // A backup that copies the database file alone.
        const QString copy = scratch_->filePath(QStringLiteral("backup.db"));
        QVERIFY(QFile::copy(db_path_, copy));
        // The copy is opened with no log beside it, so all 50 versions and the checkpoint must be
        // in the main file.
        SQLiteProjectDatabase restored(copy);
        QCOMPARE(restored.get_versions_for_project(QStringLiteral("p-1")).size(), 50);
        QCOMPARE(restored.get_last_sync_timestamp(), QStringLiteral("2024-01-01"));
    }

    void recorded_locations_and_projects_span_every_project()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("One")));
        database.save_project(make_project(QStringLiteral("p-2"), QStringLiteral("Two")));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), QStringLiteral("2024")),
                              QStringLiteral("/s/A_B/1/f"));
        database.save_version(QStringLiteral("p-2"), make_version(QStringLiteral("v-2"), QStringLiteral("2024")),
                              QStringLiteral("/s/A_B/1 [v-2]/f"));
        // Recorded locations cover every project and come in no promised order, so they are sorted
        // by id before the comparison. The project ids are sorted below for the same reason.
        QList<QVariantMap> locations = database.get_recorded_locations();
        std::sort(locations.begin(), locations.end(), [](const QVariantMap &a, const QVariantMap &b) {
            return a.value(QStringLiteral("version_id")).toString() < b.value(QStringLiteral("version_id")).toString();
        });
        QCOMPARE(locations, (QList<QVariantMap>{{{QStringLiteral("version_id"), QStringLiteral("v-1")},
                                                 {QStringLiteral("location"), QStringLiteral("/s/A_B/1/f")}},
                                                {{QStringLiteral("version_id"), QStringLiteral("v-2")},
                                                 {QStringLiteral("location"), QStringLiteral("/s/A_B/1 [v-2]/f")}}}));
        QStringList projects = database.get_project_ids();
        projects.sort();
        QCOMPARE(projects, QStringList({QStringLiteral("p-1"), QStringLiteral("p-2")}));
    }

    // Every statement of a sync cycle, over a history of a few thousand rows in many projects:
    // none may read the versions table row by row, or the cost of each sync grows with the
    // history. The first row is the whole-table read of locations that cycles used to run.
    void cycle_statements_use_an_index_data()
    {
        // The control row runs a plain read of the whole table and must be reported as a full
        // scan. This proves the detector can fail. Every statement the sync cycle uses must not be
        // reported.
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("full_scan");
        QTest::newRow("control: every recorded location")
            << QByteArray("SELECT version_id, location FROM versions") << true;
        // Each row is named by its SQL text, so a failing row names the statement that scanned.
        for (const char *sql : SQLiteProjectDatabase::cycle_statements())
            QTest::newRow(sql) << QByteArray(sql) << false;
    }

    void cycle_statements_use_an_index()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, full_scan);
        {
            // The database is opened and closed once, only to create the current tables and
            // columns, location_key included, before the raw connection fills them.
            SQLiteProjectDatabase prepared(db_path_);
        }
        RawDatabase raw(db_path_);
        // This fills the tables with 3000 versions spread over projects p-0 to p-49 (i % 50), plus
        // one project row for each, so no statement can be judged on empty tables.
        QVERIFY(raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                         " INSERT INTO versions (version_id, project_id, version, file_name, file_size,"
                         " download_url, updated_time, location, location_key)"
                         " SELECT 'v-' || i, 'p-' || (i % 50), i, 'f.zip', i, 'u', '2024-05-01T10:00:' || i,"
                         " '/s/' || i || '/f.zip', '/s/' || i || '/f.zip' FROM n;"
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49)"
                         " INSERT INTO projects SELECT 'p-' || i, 'P' || i, 'x', 'y', 'z' FROM n"));

        // Column 3 of an EXPLAIN QUERY PLAN row is its detail text, such as "SCAN versions".
        const QStringList plan = raw.column(QByteArray("EXPLAIN QUERY PLAN " + sql).constData(), 3);
        // An insert of values has no plan lines; a statement that does not prepare fails here.
        QVERIFY2(!plan.contains(QStringLiteral("prepare failed")), sql.constData());
        const QStringList scans = full_scans_of_versions(plan);
        // For the control row the list of scans must be non-empty, and for every cycle statement
        // it must be empty. On failure the whole plan is printed.
        QVERIFY2(scans.isEmpty() != full_scan, qPrintable(plan.join(QStringLiteral(" | "))));
    }

    // The storage folders a history names are found one at a time, each look-up skipping those
    // found already; the database's answer and the one read from every row agree.
    void recorded_location_outside_skips_the_given_folders_data()
    {
        // The answer is cut to its first folder, so "/a/P/1/a.zip" becomes "/a". The keys begin
        // /a, /m and /z, and each row skips folders so that the next folder in key order is
        // expected.
        QTest::addColumn<QString>("skipped"); // key prefixes, comma-separated
        QTest::addColumn<QString>("found");   // the storage folder of the answer, empty for none
        QTest::newRow("nothing skipped: the first folder in key order") << ""
                                                                        << "/a";
        QTest::newRow("first folder skipped") << "/a/"
                                              << "/m";
        QTest::newRow("two skipped, given in any order") << "/m/,/a/"
                                                         << "/z";
        // The blank location "  " is never given as an answer. With every real folder skipped, the
        // answer must be empty.
        QTest::newRow("every folder skipped") << "/a/,/m/,/z/"
                                              << "";
    }

    void recorded_location_outside_skips_the_given_folders()
    {
        QFETCH(QString, skipped);
        QFETCH(QString, found);
        const QStringList prefixes = skipped.split(u',', Qt::SkipEmptyParts);
        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("Pump")));
        int n = 0;
        for (const char *location : {"/z/P/1/a.zip", "/m/P/1/a.zip", "/a/P/1/a.zip", "/m/P/2/a.zip", "/a/Q/1/b"})
            database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-%1").arg(++n), kUpdated),
                                  QString::fromLatin1(location));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-blank"), kUpdated),
                              QStringLiteral("  "));

        // SQLiteProjectDatabase's own answer must name exactly the expected folder.
        QCOMPARE(database.recorded_location_outside(prefixes).section(u'/', 0, 1), found);
        // The qualified call runs the ProjectDatabase version rather than the override. It must
        // agree with the override only on whether any location remains, since it may return a
        // different folder.
        QCOMPARE(database.ProjectDatabase::recorded_location_outside(prefixes).section(u'/', 0, 1).isEmpty(),
                 found.isEmpty());
    }

    // The cycle asks the same questions of the claims whether the recorded locations were read
    // whole or are looked up in the database; both must answer alike.
    void location_claims_data()
    {
        QTest::addColumn<bool>("from_database");
        QTest::addColumn<QList<ClaimAction>>("actions");
        QTest::addColumn<QList<ClaimQuestion>>("questions");

        const QString a = QStringLiteral("/s/Pump/1/a.zip");
        const QList<ClaimAction> none;
        // Every case runs twice: once with claims built from a list of recorded locations, and
        // once with claims that look them up in the database.
        for (const bool from_database : {false, true}) {
            const char *mode = from_database ? "database: " : "rows: ";
            // The row is named after its mode and case and gets from_database first. The << calls
            // that follow append the actions and the questions, in column order.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(QString::fromLatin1(mode) + QString::fromLatin1(name)))
                       << from_database;
            };
            // The location recorded for v-1 counts as taken when asked for v-2, but not for v-1
            // itself.
            row("a recorded location is taken for another version only")
                << none << QList<ClaimQuestion>{{a, QStringLiteral("v-2"), true}, {a, QStringLiteral("v-1"), false}};
            // The same file written with "./", a doubled slash, or spaces around it must count as
            // the recorded one.
            row("the same file written another way is taken")
                << none
                << QList<ClaimQuestion>{{QStringLiteral("/s/Pump/./1//a.zip"), QStringLiteral("v-2"), true},
                                        {QStringLiteral(" /s/Pump/1/a.zip "), QStringLiteral("v-2"), true}};
            row("another file is free") << none
                                        << QList<ClaimQuestion>{
                                               {QStringLiteral("/s/Pump/2/a.zip"), QStringLiteral("v-2"), false}};
            row("a claim of this cycle is taken for others")
                << QList<ClaimAction>{{ClaimStep::Claim, QStringLiteral("v-3"), QStringLiteral("/s/Pump/3/a.zip")}}
                << QList<ClaimQuestion>{{QStringLiteral("/s/Pump/3/a.zip"), QStringLiteral("v-4"), true},
                                        {QStringLiteral("/s/Pump/3/a.zip"), QStringLiteral("v-3"), false}};
            // Recording v-1 elsewhere must release its first location and make the new one taken.
            row("a version recorded elsewhere frees its old location")
                << QList<ClaimAction>{{ClaimStep::Record, QStringLiteral("v-1"), QStringLiteral("/s/Pump/9/a.zip")}}
                << QList<ClaimQuestion>{{a, QStringLiteral("v-2"), false},
                                        {QStringLiteral("/s/Pump/9/a.zip"), QStringLiteral("v-2"), true}};
            // Forgetting v-1 must release both its recorded location and the claim it made earlier
            // in the cycle.
            row("a forgotten version frees its location and its claims")
                << QList<ClaimAction>{{ClaimStep::Claim, QStringLiteral("v-1"), QStringLiteral("/s/Pump/5/a.zip")},
                                      {ClaimStep::Forget, QStringLiteral("v-1"), QString()}}
                << QList<ClaimQuestion>{{a, QStringLiteral("v-2"), false},
                                        {QStringLiteral("/s/Pump/5/a.zip"), QStringLiteral("v-2"), false}};
            row("a blank location holds nothing")
                << none << QList<ClaimQuestion>{{QStringLiteral("  "), QStringLiteral("v-2"), false}};
        }
    }

    void location_claims()
    {
        QFETCH(bool, from_database);
        QFETCH(QList<ClaimAction>, actions);
        QFETCH(QList<ClaimQuestion>, questions);

        SQLiteProjectDatabase database(db_path_);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("Pump")));
        // Every case starts with v-1 at "/s/Pump/1/a.zip" and v-blank at a blank location.
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/s/Pump/1/a.zip"));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-blank"), kUpdated),
                              QStringLiteral("  "));
        // The one constructor takes the database and looks locations up in it. The other takes a
        // copy of every recorded location read now.
        LocationClaims claims =
            from_database ? LocationClaims(database) : LocationClaims(database.get_recorded_locations());
        QCOMPARE(claims.recorded_location(QStringLiteral("v-1")), QStringLiteral("/s/Pump/1/a.zip"));
        // A version recorded at a blank location has no recorded location as far as the claims are
        // concerned.
        QCOMPARE(claims.recorded_location(QStringLiteral("v-blank")), QString());

        // As the cycle does: the database is written first, then the claims follow.
        for (const ClaimAction &action : actions) {
            switch (action.step) {
            case ClaimStep::Claim:
                claims.claim(action.location, action.version_id);
                break;
            case ClaimStep::Record:
                database.save_version(QStringLiteral("p-1"), make_version(action.version_id, kUpdated),
                                      action.location);
                claims.record(action.location, action.version_id);
                QCOMPARE(claims.recorded_location(action.version_id), action.location);
                break;
            case ClaimStep::Forget:
                database.delete_version(action.version_id);
                claims.forget(action.version_id);
                QCOMPARE(claims.recorded_location(action.version_id), QString());
                break;
            }
        }
        // A failure names the location and the version it was asked for.
        for (const ClaimQuestion &question : questions)
            QVERIFY2(claims.taken_by_other(question.location, question.asked_for) == question.taken,
                     qPrintable(question.location + QStringLiteral(" for ") + question.asked_for));
    }

    // Files written before the key column, or with keys folded another way, get every key made
    // again on opening, so that lookups by key find their rows.
    void location_keys_are_made_for_older_files_data()
    {
        QTest::addColumn<QByteArray>("setup");
        // This row has no key column and no sync_state table, so opening must add both and fill
        // the keys.
        QTest::newRow("file from before the key column") << QByteArray();
        // The ALTER runs after v-1 is inserted, so the column's DEFAULT gives v-1's existing row
        // the key 'stale'. The stored form marker 'older-form' must cause the keys to be rebuilt.
        QTest::newRow("keys folded another way")
            << QByteArray("ALTER TABLE versions ADD COLUMN location_key TEXT NOT NULL DEFAULT 'stale';"
                          "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                          "INSERT INTO sync_state VALUES ('location_key_form', 'older-form')");
        // Here v-1's key looks like a clean path but keeps its letter case. The marker
        // 'clean-path-1' must still cause a rebuild, and the upper-case lookup at the end of the
        // test finds the row only then.
        QTest::newRow("keys of the form that kept letter case")
            << QByteArray("ALTER TABLE versions ADD COLUMN location_key TEXT NOT NULL DEFAULT '/s/Pump/1/a.zip';"
                          "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                          "INSERT INTO sync_state VALUES ('location_key_form', 'clean-path-1')");
    }

    void location_keys_are_made_for_older_files()
    {
        QFETCH(QByteArray, setup);
        QVERIFY(QDir().mkpath(QFileInfo(db_path_).absolutePath()));
        create_old_file(db_path_, false);
        {
            RawDatabase raw(db_path_);
            // The stored location keeps its "./", so a key built from it must be normalized before
            // it matches the key of "/s/Pump/1/a.zip". The insert gives eight values because the
            // strict file has no key column yet.
            QVERIFY(raw.exec("INSERT INTO versions VALUES ('v-1', 'p-1', '1', 'a.zip', 1, 'u', '2024',"
                             " '/s/Pump/./1/a.zip')"));
            if (!setup.isEmpty())
                QVERIFY(raw.exec(setup.constData()));
        }
        SQLiteProjectDatabase database(db_path_);
        QVERIFY(database.location_key_held_by_other(location_key(QStringLiteral("/s/Pump/1/a.zip")),
                                                    QStringLiteral("v-2")));
        QVERIFY(!database.location_key_held_by_other(location_key(QStringLiteral("/s/Pump/1/a.zip")),
                                                     QStringLiteral("v-1")));
        // Rebuilding keys leaves the recorded location exactly as it was stored.
        QCOMPARE(database.get_recorded_location(QStringLiteral("v-1")), QStringLiteral("/s/Pump/./1/a.zip"));
        // On a storage folder that folds letter case this is the same file.
        QVERIFY(database.location_key_held_by_other(location_key(QStringLiteral("/s/PUMP/1/A.zip")),
                                                    QStringLiteral("v-2")));
    }

    // After each sync the newest row and the number of rows are read on their own.
    void newest_row_and_count_match_the_history()
    {
        // On an empty file the newest row is an empty map and the count is zero.
        SQLiteProjectDatabase database(db_path_);
        QCOMPARE(database.get_newest_history_row(), QVariantMap());
        QCOMPARE(database.count_history_rows(), 0);
        database.save_project(make_project(QStringLiteral("p-1"), QStringLiteral("One")));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-old"), QStringLiteral("2024-01")),
                              QStringLiteral("/s/1"));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-new"), QStringLiteral("2024-03")),
                              QStringLiteral("/s/2"));
        // v-orphan has the newest time of all (2024-09), but its project has no row. It must not
        // be the newest history row or add to the count, since get_history leaves it out.
        database.save_version(QStringLiteral("p-gone"),
                              make_version(QStringLiteral("v-orphan"), QStringLiteral("2024-09")),
                              QStringLiteral("/s/3"));
        const QList<QVariantMap> history = database.get_history();
        QCOMPARE(database.get_newest_history_row(), history.first());
        QCOMPARE(database.count_history_rows(), history.size());
    }

    void delete_version_removes_only_that_row()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/1"));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-2"), kUpdated),
                              QStringLiteral("/2"));
        // Deleting an id that was never stored must neither fail nor touch other rows.
        database.delete_version(QStringLiteral("v-1"));
        database.delete_version(QStringLiteral("never-stored"));
        QCOMPARE(version_ids(database.get_versions_for_project(QStringLiteral("p-1"))),
                 QStringList{QStringLiteral("v-2")});
    }

    void outside_text_stays_data()
    {
        SQLiteProjectDatabase database(db_path_);
        // The text carries a quote and a statement terminator. It must be stored and read back as
        // plain values. A history of one row shows the versions table still exists.
        const QString hostile = QStringLiteral("x'); DROP TABLE versions; --");
        database.save_project(make_project(hostile, hostile));
        database.save_version(hostile, make_version(hostile, kUpdated), hostile);
        const QList<QVariantMap> history = database.get_history();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().value(QStringLiteral("project_name")), QVariant(hostile));
        QCOMPARE(history.first().value(QStringLiteral("location")), QVariant(hostile));
    }

    void write_waits_for_a_lock_released_in_time()
    {
        SQLiteProjectDatabase database(db_path_);
        RawDatabase holder(db_path_);
        // BEGIN IMMEDIATE takes the write lock and keeps it, because the transaction is left open.
        QVERIFY(holder.exec("BEGIN IMMEDIATE; INSERT INTO sync_state VALUES ('other', 'x');"));

        // The lock is released after 800 ms on another thread. The jthread joins when it goes out
        // of scope at the end of the test.
        std::jthread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            holder.exec("COMMIT");
        });
        QElapsedTimer timer;
        timer.start();
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/1"));
        const qint64 waited = timer.elapsed();

        // The save must have waited for the lock rather than failed. 700 ms leaves room for timer
        // slack against the 800 ms sleep.
        QVERIFY2(waited >= 700, qPrintable(QString::number(waited)));
        QCOMPARE(version_ids(database.get_versions_for_project(QStringLiteral("p-1"))),
                 QStringList{QStringLiteral("v-1")});
    }

    void write_fails_when_the_lock_outlasts_the_wait()
    {
        SQLiteProjectDatabase database(db_path_);
        database.set_last_sync_timestamp(QStringLiteral("2024-05-01T10:00:00Z"));
        RawDatabase holder(db_path_);
        QVERIFY(holder.exec("BEGIN IMMEDIATE; INSERT INTO sync_state VALUES ('other', 'x');"));

        // Readers are not held up by a write in progress; they see what was committed.
        QElapsedTimer timer;
        timer.start();
        // This read of committed data must return in under a second while the other connection
        // holds the write lock.
        QCOMPARE(database.get_last_sync_timestamp(), QStringLiteral("2024-05-01T10:00:00Z"));
        QVERIFY(timer.elapsed() < 1000);

        timer.restart();
        try {
            database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                                  QStringLiteral("/1"));
            QFAIL("the write went through a held lock");
        } catch (const DatabaseError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("database is locked")), qPrintable(error.message()));
        }
        const qint64 waited = timer.elapsed();
        // The test expects the save to wait for at least 4.5 s and then give up well before 15 s,
        // with a "database is locked" error.
        QVERIFY2(waited >= 4500 && waited < 15000, qPrintable(QString::number(waited)));

        QVERIFY(holder.exec("ROLLBACK"));
        // After the holder rolls back, no trace of the failed save remains.
        QCOMPARE(database.get_versions_for_project(QStringLiteral("p-1")), QList<QVariantMap>());
    }

    void write_after_a_failed_write_goes_through()
    {
        // The statement of the failed write stays prepared for the next one, which must find it
        // ready, not halted with the old error.
        SQLiteProjectDatabase database(db_path_);
        {
            RawDatabase holder(db_path_);
            QVERIFY(holder.exec("BEGIN IMMEDIATE; INSERT INTO sync_state VALUES ('other', 'x');"));
            // The save throws while the lock is held. The holder then rolls back and is closed at
            // the end of this block.
            QVERIFY_THROWS_EXCEPTION(DatabaseError, database.save_version(QStringLiteral("p-1"),
                                                                          make_version(QStringLiteral("v-1"), kUpdated),
                                                                          QStringLiteral("/1")));
            QVERIFY(holder.exec("ROLLBACK"));
        }
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-2"), kUpdated),
                              QStringLiteral("/2"));
        // Only v-2 is stored: the failed v-1 save left nothing behind, and the retry with new
        // values succeeded.
        QCOMPARE(version_ids(database.get_versions_for_project(QStringLiteral("p-1"))),
                 QStringList{QStringLiteral("v-2")});
    }

    void idle_database_holds_back_no_checkpoint()
    {
        // The read of one value stops at its first row. Were its statement left open, the
        // database would go on holding that snapshot while idle: no checkpoint could empty the
        // log, and later reads would not see what others wrote meanwhile.
        SQLiteProjectDatabase database(db_path_);
        database.set_last_sync_timestamp(QStringLiteral("2024-05-01T10:00:00Z"));
        QCOMPARE(database.get_last_sync_timestamp(), QStringLiteral("2024-05-01T10:00:00Z"));

        RawDatabase other(db_path_);
        QVERIFY(other.exec("UPDATE sync_state SET value = '2024-06-01T00:00:00Z' WHERE key = 'last_sync_timestamp'"));
        // busy, pages in the log, pages moved: 0 busy means every reader let the checkpoint pass.
        QCOMPARE(other.column("PRAGMA wal_checkpoint(TRUNCATE)"), QStringList{QStringLiteral("0")});
        QCOMPARE(QFileInfo(db_path_ + QStringLiteral("-wal")).size(), 0);
        // With no snapshot left open, the next read sees the value the other connection wrote.
        QCOMPARE(database.get_last_sync_timestamp(), QStringLiteral("2024-06-01T00:00:00Z"));
    }

    void writes_reach_a_file_put_in_place_of_the_open_one()
    {
        SQLiteProjectDatabase database(db_path_);
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-1"), kUpdated),
                              QStringLiteral("/1"));
        QVERIFY(database.checkpoint_write_ahead_log());
        const QString backup = scratch_->filePath(QStringLiteral("backup.db"));
        // The backup holds only v-1, because the log was emptied into the main file before the
        // copy.
        QVERIFY(QFile::copy(db_path_, backup));
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-after-backup"), kUpdated),
                              QStringLiteral("/lost"));
        QVERIFY(database.checkpoint_write_ahead_log());

        // The backup is restored while the program runs: renamed over the file it has open.
        std::error_code error;
        // The rename puts the backup's file in place of the one the database has open. Some
        // platforms refuse this, and the test is then skipped.
        std::filesystem::rename(QFileInfo(backup).filesystemFilePath(), QFileInfo(db_path_).filesystemFilePath(),
                                error);
        if (error)
            QSKIP("this platform does not let an open file be replaced");
        database.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-2"), kUpdated),
                              QStringLiteral("/2"));

        // A fresh connection must see v-2 written after the swap, on top of the backup's v-1, and
        // no v-after-backup, which the backup never held. Equal times sort by descending id, so
        // v-2 comes first.
        SQLiteProjectDatabase reader(db_path_);
        QCOMPARE(version_ids(reader.get_versions_for_project(QStringLiteral("p-1"))),
                 QStringList({QStringLiteral("v-2"), QStringLiteral("v-1")}));
    }

    void unusable_file_gives_database_error_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        // With a plain file named "blocker", the folder blocker/data cannot be created.
        QTest::newRow("folder below a file") << "below-file"
                                             << "could not create the folder";
        // 8192 bytes of 'x' are not a valid database header, so SQLite rejects the file.
        QTest::newRow("file that is no database") << "garbage"
                                                  << "file is not a database";
    }

    void unusable_file_gives_database_error()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QString path;
        if (kind == u"below-file") {
            // Opening the QFile for writing creates an empty file, which then blocks the folder
            // path.
            QFile blocker(scratch_->filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            path = scratch_->filePath(QStringLiteral("blocker/data/project_sync.db"));
        } else {
            path = scratch_->filePath(QStringLiteral("project_sync.db"));
            // The QFile is destroyed when this block ends. That closes the file and flushes it
            // before the database tries to open it.
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(8192, 'x'));
        }
        try {
            SQLiteProjectDatabase database(path);
            QFAIL("the database opened");
        } catch (const DatabaseError &error) {
            // The error must name the cause and the path, so a user can find the file at fault.
            QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
            QVERIFY2(error.message().contains(path), qPrintable(error.message()));
        }
    }

#ifdef Q_OS_LINUX
    void committed_row_survives_a_killed_process()
    {
        // The process writes, then dies at once: no destructor, no close, no checkpoint.
        const pid_t child = fork();
        // The child process writes one version and then kills itself, so nothing is closed and no
        // checkpoint runs. SIGKILL also keeps the child from running the parent's destructors,
        // such as removing scratch_, and from going on with the remaining tests.
        if (child == 0) {
            SQLiteProjectDatabase writer(db_path_);
            writer.save_version(QStringLiteral("p-1"), make_version(QStringLiteral("v-killed"), kUpdated),
                                QStringLiteral("/k"));
            raise(SIGKILL);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // WIFSIGNALED confirms the child really died by the signal and did not exit normally.
        QVERIFY(WIFSIGNALED(status));
        SQLiteProjectDatabase database(db_path_);
        // A new connection must find the row the dead process committed, even though that process
        // never closed the file.
        QCOMPARE(version_ids(database.get_versions_for_project(QStringLiteral("p-1"))),
                 QStringList{QStringLiteral("v-killed")});
    }
#endif
};

// This builds a main() on QCoreApplication with no GUI, which runs every private slot as a test.
QTEST_GUILESS_MAIN(TestHistoryDatabase)
#include "test_history_database.moc"

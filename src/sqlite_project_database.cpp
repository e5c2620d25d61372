/*
 * Stores the sync's history in one SQLite file: projects, versions with their locations and
 * checksums, key-value sync state such as the checkpoint, downloads begun, versions set aside and
 * failed listings. The constructor creates or upgrades the schema in one transaction, then opens a
 * kept connection. Every later operation runs through with_connection, which uses that connection
 * when its mutex is free and a short-lived one otherwise, inside describe_failure, which names the
 * operation in any DatabaseError. Triggers on versions clear a version's intent and set-aside note
 * in the statement that records it. read_history opens its own read-only connection.
 */
#include "sqlite_project_database.h"

#include "helpers/location_key.h"
#include "helpers/private_files.h"
#include "helpers/sqlite_connection.h"
#include "helpers/sqlite_statement.h"
#include "history_row_keys.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <utility>

namespace nolvar {

namespace {

// A statement waits this long for a lock that another connection holds before it fails.
constexpr int kBusyTimeoutMs = 5000;

// Rows are upserted by project id, so a project's row holds the details of its latest save.
const char *const kCreateProjects = "CREATE TABLE IF NOT EXISTS projects ("
                                    " project_id TEXT PRIMARY KEY,"
                                    " name TEXT NOT NULL,"
                                    " ide TEXT NOT NULL,"
                                    " ide_version TEXT NOT NULL,"
                                    " updated_time TEXT NOT NULL)";

// version_id is the key of every upsert and trigger; the columns added later (commit_message,
// location_key, sha256) are appended by prepare_file to files made before them.
const char *const kCreateVersions = "CREATE TABLE IF NOT EXISTS versions ("
                                    " version_id TEXT PRIMARY KEY,"
                                    " project_id TEXT NOT NULL,"
                                    " version TEXT NOT NULL,"
                                    " commit_message TEXT NOT NULL DEFAULT '',"
                                    " file_name TEXT NOT NULL,"
                                    " file_size INTEGER NOT NULL,"
                                    " download_url TEXT NOT NULL,"
                                    " updated_time TEXT NOT NULL,"
                                    " location TEXT NOT NULL)";

// The sync reads one project's versions, newest first, for every project in every cycle: without
// this index each read scans the whole table and sorts, a cost that grows with the history.
const char *const kCreateVersionsByProject = "CREATE INDEX IF NOT EXISTS versions_by_project"
                                             " ON versions (project_id, updated_time DESC, version_id DESC)";

// Every cycle that downloads asks whether another version holds a location: looked up by the
// location's folded key (helpers/location_key.h) instead of reading every recorded location.
const char *const kAddLocationKey = "ALTER TABLE versions ADD COLUMN location_key TEXT NOT NULL DEFAULT ''";
const char *const kCreateVersionsByLocationKey = "CREATE INDEX IF NOT EXISTS versions_by_location_key"
                                                 " ON versions (location_key)";
// The newest versions first, of every project: the newest row after each sync, and the History
// window's first page, read without sorting the whole table.
const char *const kCreateVersionsByTime = "CREATE INDEX IF NOT EXISTS versions_by_time"
                                          " ON versions (updated_time DESC, version_id DESC)";
// rowid lets the key refresh update each row by its storage key, whatever its version_id holds.
const char *const kSelectAllLocations = "SELECT rowid, location FROM versions";
const char *const kUpdateLocationKey = "UPDATE versions SET location_key = ?1 WHERE rowid = ?2";
// The sync_state key that records which folding form the stored location keys were made with.
const QString kLocationKeyFormKey = QStringLiteral("location_key_form");

// A download begun and its version not recorded yet (project_database.h). Recording the version at
// the intent's location clears it within the same statement, so no crash can leave a recorded
// version with an intent, nor a cleared intent without its version.
const char *const kCreateDownloadIntents = "CREATE TABLE IF NOT EXISTS download_intents ("
                                           " version_id TEXT PRIMARY KEY,"
                                           " project_id TEXT NOT NULL,"
                                           " location TEXT NOT NULL,"
                                           " part_path TEXT NOT NULL DEFAULT '',"
                                           " file_size INTEGER NOT NULL DEFAULT 0,"
                                           " validator TEXT NOT NULL DEFAULT '')";
// Matching on location as well means a version recorded somewhere other than its intent's location
// leaves the intent in place.
const char *const kCreateIntentInsertTrigger = "CREATE TRIGGER IF NOT EXISTS versions_insert_settles_intent"
                                               " AFTER INSERT ON versions BEGIN"
                                               " DELETE FROM download_intents"
                                               " WHERE version_id = NEW.version_id AND location = NEW.location;"
                                               " END";
// An upsert that meets an existing version runs the update trigger, not the insert one, so both
// are needed.
const char *const kCreateIntentUpdateTrigger = "CREATE TRIGGER IF NOT EXISTS versions_update_settles_intent"
                                               " AFTER UPDATE ON versions BEGIN"
                                               " DELETE FROM download_intents"
                                               " WHERE version_id = NEW.version_id AND location = NEW.location;"
                                               " END";
const char *const kSelectDownloadIntents =
    "SELECT version_id, project_id, location, part_path, file_size, validator FROM download_intents";
// A second intent for the same version replaces the first whole, location and partial file
// included.
const char *const kUpsertDownloadIntent =
    "INSERT INTO download_intents (version_id, project_id, location, part_path, file_size, validator)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
    " ON CONFLICT(version_id) DO UPDATE SET"
    " project_id = excluded.project_id, location = excluded.location, part_path = excluded.part_path,"
    " file_size = excluded.file_size, validator = excluded.validator";
// A version with no intent row is updated nowhere, without error.
const char *const kUpdateIntentValidator = "UPDATE download_intents SET validator = ?2 WHERE version_id = ?1";
const char *const kDeleteDownloadIntent = "DELETE FROM download_intents WHERE version_id = ?1";

// Versions set aside after they failed (not_stored_version.h): enough to show them and to find
// them again in their project's whole listing.
const char *const kCreateNotStored = "CREATE TABLE IF NOT EXISTS not_stored_versions ("
                                     " version_id TEXT PRIMARY KEY,"
                                     " project_id TEXT NOT NULL,"
                                     " project_name TEXT NOT NULL DEFAULT '',"
                                     " version_label TEXT NOT NULL DEFAULT '',"
                                     " file_name TEXT NOT NULL DEFAULT '',"
                                     " updated_time TEXT NOT NULL DEFAULT '',"
                                     " file_size INTEGER NOT NULL DEFAULT 0,"
                                     " cause TEXT NOT NULL DEFAULT '',"
                                     " attempts INTEGER NOT NULL DEFAULT 0,"
                                     " first_failed_utc TEXT NOT NULL DEFAULT '',"
                                     " next_attempt_utc TEXT NOT NULL DEFAULT '')";
// Ordered by first failure and then id; SetAside keeps this order for the projects it lists.
const char *const kSelectNotStored =
    "SELECT version_id, project_id, project_name, version_label, file_name, updated_time, file_size, cause,"
    " attempts, first_failed_utc, next_attempt_utc FROM not_stored_versions ORDER BY first_failed_utc, version_id";
// Every field is overwritten, first_failed_utc included, so a caller updating a note must carry
// the original time forward.
const char *const kUpsertNotStored =
    "INSERT INTO not_stored_versions (version_id, project_id, project_name, version_label, file_name,"
    " updated_time, file_size, cause, attempts, first_failed_utc, next_attempt_utc)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT(version_id) DO UPDATE SET"
    " project_id = excluded.project_id, project_name = excluded.project_name,"
    " version_label = excluded.version_label, file_name = excluded.file_name,"
    " updated_time = excluded.updated_time, file_size = excluded.file_size, cause = excluded.cause,"
    " attempts = excluded.attempts, first_failed_utc = excluded.first_failed_utc,"
    " next_attempt_utc = excluded.next_attempt_utc";
const char *const kDeleteNotStored = "DELETE FROM not_stored_versions WHERE version_id = ?1";
// A version recorded is stored: its note goes in the same statement.
const char *const kCreateNotStoredInsertTrigger = "CREATE TRIGGER IF NOT EXISTS versions_insert_settles_not_stored"
                                                  " AFTER INSERT ON versions BEGIN"
                                                  " DELETE FROM not_stored_versions"
                                                  " WHERE version_id = NEW.version_id;"
                                                  " END";
// As with intents, an upsert of an existing version fires this update trigger rather than the
// insert one.
const char *const kCreateNotStoredUpdateTrigger = "CREATE TRIGGER IF NOT EXISTS versions_update_settles_not_stored"
                                                  " AFTER UPDATE ON versions BEGIN"
                                                  " DELETE FROM not_stored_versions"
                                                  " WHERE version_id = NEW.version_id;"
                                                  " END";

// One row per project whose listing failed; the row goes on the next success, so failures counts a
// run in a row.
const char *const kCreateListingFailures = "CREATE TABLE IF NOT EXISTS listing_failures ("
                                           " project_id TEXT PRIMARY KEY,"
                                           " project_name TEXT NOT NULL DEFAULT '',"
                                           " failures INTEGER NOT NULL DEFAULT 0,"
                                           " cause TEXT NOT NULL DEFAULT '',"
                                           " next_attempt_utc TEXT NOT NULL DEFAULT '')";
const char *const kSelectListingFailures =
    "SELECT project_id, project_name, failures, cause, next_attempt_utc FROM listing_failures ORDER BY project_id";
const char *const kUpsertListingFailure =
    "INSERT INTO listing_failures (project_id, project_name, failures, cause, next_attempt_utc)"
    " VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(project_id) DO UPDATE SET project_name = excluded.project_name, failures = excluded.failures,"
    " cause = excluded.cause, next_attempt_utc = excluded.next_attempt_utc";
const char *const kDeleteListingFailure = "DELETE FROM listing_failures WHERE project_id = ?1";

// Files older than this column gain it here; new files already have it from kCreateVersions, so
// prepare_file checks first.
const char *const kAddCommitMessage = "ALTER TABLE versions ADD COLUMN commit_message TEXT NOT NULL DEFAULT ''";
// The SHA-256 of each stored file, taken as it was written; rows of earlier files have none ('').
const char *const kAddSha256 = "ALTER TABLE versions ADD COLUMN sha256 TEXT NOT NULL DEFAULT ''";
// Only a row without one gains it: a checksum taken at download time is never overwritten.
const char *const kRecordSha256 = "UPDATE versions SET sha256 = ?2 WHERE version_id = ?1 AND sha256 = ''";

const char *const kCreateSyncState = "CREATE TABLE IF NOT EXISTS sync_state ("
                                     " key TEXT PRIMARY KEY,"
                                     " value TEXT NOT NULL)";

const char *const kUpsertProject = "INSERT INTO projects (project_id, name, ide, ide_version, updated_time)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5)"
                                   " ON CONFLICT(project_id) DO UPDATE SET"
                                   " name = excluded.name, ide = excluded.ide,"
                                   " ide_version = excluded.ide_version, updated_time = excluded.updated_time";

// Every column, sha256 included, is replaced on conflict: a save that carries no checksum writes
// '' over one already recorded.
const char *const kUpsertVersion =
    "INSERT INTO versions (version_id, project_id, version, commit_message, file_name, file_size,"
    " download_url, updated_time, location, location_key, sha256)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT(version_id) DO UPDATE SET"
    " project_id = excluded.project_id, version = excluded.version,"
    " commit_message = excluded.commit_message, file_name = excluded.file_name,"
    " file_size = excluded.file_size, download_url = excluded.download_url,"
    " updated_time = excluded.updated_time, location = excluded.location,"
    " location_key = excluded.location_key, sha256 = excluded.sha256";

const char *const kSelectSyncValue = "SELECT value FROM sync_state WHERE key = ?1";

const char *const kUpsertSyncValue = "INSERT INTO sync_state (key, value) VALUES (?1, ?2)"
                                     " ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Sorted by time alone, so rows with equal times come in no fixed order, unlike the reads below
// that also order by id.
const char *const kSelectHistory =
    "SELECT p.project_id, p.name, p.ide, p.ide_version, v.version_id, v.version, v.commit_message,"
    " v.file_name, v.file_size, v.updated_time, v.location, v.sha256"
    " FROM versions AS v JOIN projects AS p ON p.project_id = v.project_id"
    " ORDER BY v.updated_time DESC";

// Equal times are ordered by id, as the newest-N selection orders them, so that the versions
// it keeps are the ones retention keeps.
const char *const kSelectProjectVersions = "SELECT version_id, updated_time, location FROM versions"
                                           " WHERE project_id = ?1 ORDER BY updated_time DESC, version_id DESC";

const char *const kSelectLocations = "SELECT version_id, location FROM versions";

const char *const kSelectRecordedLocation = "SELECT location FROM versions WHERE version_id = ?1";

// Finds one recorded location whose key falls in a half-open range; blank locations are skipped,
// so an empty or whitespace-only location never counts.
const char *const kSelectLocationBetweenKeys = "SELECT location FROM versions WHERE location_key >= ?1"
                                               " AND location_key < ?2 AND trim(location) <> '' LIMIT 1";
const char *const kSelectLocationFromKey = "SELECT location FROM versions WHERE location_key >= ?1"
                                           " AND trim(location) <> '' LIMIT 1";

// IFNULL makes a row without an id compare as '', so such a row counts as the caller's own when
// the caller passes a null or empty id.
const char *const kSelectLocationHolder = "SELECT 1 FROM versions"
                                          " WHERE location_key = ?1 AND IFNULL(version_id, '') <> ?2 LIMIT 1";

// One row for the newest version, ties broken by id, the order the by-time index already holds.
const char *const kSelectNewestHistoryRow =
    "SELECT p.project_id, p.name, p.ide, p.ide_version, v.version_id, v.version, v.commit_message,"
    " v.file_name, v.file_size, v.updated_time, v.location, v.sha256"
    " FROM versions AS v JOIN projects AS p ON p.project_id = v.project_id"
    " ORDER BY v.updated_time DESC, v.version_id DESC LIMIT 1";

// The rows of every project, or of the projects with one id or name, from a time on, newest first.
const char *const kReadHistory =
    "SELECT p.project_id, p.name, p.ide, p.ide_version, v.version_id, v.version, v.commit_message,"
    " v.file_name, v.file_size, v.updated_time, v.location, v.sha256"
    " FROM versions AS v JOIN projects AS p ON p.project_id = v.project_id"
    " WHERE v.updated_time >= ?1 ORDER BY v.updated_time DESC, v.version_id DESC LIMIT ?2";
// ?3 matches a project id or a name, so every project sharing that name is included; ?1 is the
// earliest time and ?2 the row limit, where SQLite reads -1 as none.
const char *const kReadProjectHistory =
    "SELECT p.project_id, p.name, p.ide, p.ide_version, v.version_id, v.version, v.commit_message,"
    " v.file_name, v.file_size, v.updated_time, v.location, v.sha256"
    " FROM versions AS v JOIN projects AS p ON p.project_id = v.project_id"
    " WHERE v.project_id IN (SELECT project_id FROM projects WHERE project_id = ?3 OR name = ?3)"
    " AND v.updated_time >= ?1 ORDER BY v.updated_time DESC, v.version_id DESC LIMIT ?2";

// Counts only versions whose project row exists, as the history reads return them.
const char *const kCountHistoryRows =
    "SELECT COUNT(*) FROM versions AS v JOIN projects AS p ON p.project_id = v.project_id";

const char *const kSelectProjectIds = "SELECT project_id FROM projects";

// TRUNCATE also empties the log file once every frame has been copied back.
const char *const kTruncateWriteAheadLog = "PRAGMA wal_checkpoint(TRUNCATE)";

const char *const kDeleteVersion = "DELETE FROM versions WHERE version_id = ?1";

// Any read attaches; this one is cheap and touches no history table.
const char *const kAttachToLog = "SELECT count(*) FROM sqlite_master";

const QString kCheckpointKey = QStringLiteral("last_sync_timestamp");

// The first text after every text that begins with `prefix`, in code point order.
QString key_after_prefix(const QString &prefix)
{
    // The prefix "ab" gives "ac": every text beginning with "ab" sorts at or after "ab" and before
    // "ac". The prefix needs a last character for back(), which is why callers skip empty ones.
    QString after = prefix;
    after.back() = QChar(static_cast<char16_t>(after.back().unicode() + 1));
    return after;
}

void upsert_version(SqliteConnection &connection, const QString &project_id, const ProjectVersion &version,
                    const QString &location, const QString &sha256)
{
    const auto upsert = connection.cached(kUpsertVersion);
    upsert->bind(1, version.id);
    upsert->bind(2, project_id);
    upsert->bind(3, version.version);
    upsert->bind(4, version.commitMessage);
    upsert->bind(5, version.file_name);
    upsert->bind(6, version.file_size);
    upsert->bind(7, version.download_url);
    upsert->bind(8, version.updated_time);
    upsert->bind(9, location);
    // The folded key is written in the same statement as the location, so the key index never lags
    // the row.
    upsert->bind(10, location_key(location));
    // A null checksum is written as '', the column's value for no checksum.
    upsert->bind(11, sha256.isNull() ? QStringLiteral("") : sha256);
    upsert->run();
}

// Runs `work` in one write transaction: everything it wrote is committed, or nothing when it throws.
template <typename Work> void in_transaction(SqliteConnection &connection, Work work)
{
    // IMMEDIATE takes the write lock at the start, so a busy database makes the call wait under
    // the busy timeout here, before any work is done.
    connection.execute("BEGIN IMMEDIATE");
    try {
        work();
        connection.execute("COMMIT");
    } catch (...) {
        // A failed rollback is swallowed so that the caller receives the original error, rethrown
        // below.
        try {
            connection.execute("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

bool versions_has_column(SqliteConnection &connection, QStringView column)
{
    // Column names are compared exactly, case included.
    SqliteStatement columns(connection, "PRAGMA table_info(versions)");
    while (columns.step()) {
        // table_info rows: cid, name, type, notnull, dflt_value, pk
        if (columns.text(1) == column)
            return true;
    }
    return false;
}

bool has_history_tables(SqliteConnection &connection)
{
    // Both tables must exist; a file with only one of them, or neither, counts as no history.
    SqliteStatement tables(connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                       " AND name IN ('projects', 'versions')");
    return tables.step() && tables.integer(0) == 2;
}

QString read_sync_value(SqliteConnection &connection, const QString &key)
{
    SqliteStatement select(connection, kSelectSyncValue);
    select.bind(1, key);
    return select.step() ? select.text(0) : QString();
}

// Makes every row's location_key again when the stored keys were folded another way (or not at
// all: a file from before the column). Runs inside the preparation's transaction.
void refresh_location_keys(SqliteConnection &connection)
{
    // Keys are rebuilt only when the recorded form differs from the current one; the form is
    // recorded after the rebuild, so later opens skip the loop.
    if (read_sync_value(connection, kLocationKeyFormKey) == QLatin1String(kLocationKeyForm))
        return;
    SqliteStatement rows(connection, kSelectAllLocations);
    SqliteStatement update(connection, kUpdateLocationKey);
    while (rows.step()) {
        update.bind(1, location_key(rows.text(1)));
        update.bind(2, rows.integer(0));
        update.run();
        // Reset so that the update can be bound and run again for the next row.
        update.reset();
    }
    SqliteStatement mark(connection, kUpsertSyncValue);
    mark.bind(1, kLocationKeyFormKey);
    mark.bind(2, QString::fromLatin1(kLocationKeyForm));
    mark.run();
}

QVariantMap history_row_of(const SqliteStatement &select)
{
    QVariantMap row;
    row.insert(history_row::kProjectId, select.text(0));
    row.insert(history_row::kProjectName, select.text(1));
    row.insert(history_row::kIdeType, select.text(2));
    row.insert(history_row::kIdeVersion, select.text(3));
    row.insert(history_row::kVersionId, select.text(4));
    row.insert(history_row::kVersion, select.text(5));
    row.insert(history_row::kCommitMessage, select.text(6));
    row.insert(history_row::kFileName, select.text(7));
    row.insert(history_row::kFileSize, select.integer(8));
    row.insert(history_row::kUpdatedTime, select.text(9));
    row.insert(history_row::kLocation, select.text(10));
    // A file from before checksums, read without changing it, has no such column.
    row.insert(history_row::kSha256, select.column_count() > 11 ? select.text(11) : QString());
    return row;
}

// Runs one operation and names it in the error, keeping SQLite's message.
template <typename Operation> auto describe_failure(const QString &what, Operation &&operation)
{
    try {
        return std::forward<Operation>(operation)();
    } catch (const DatabaseError &error) {
        // The original place is kept while the message gains the operation's name, as in "Could
        // not save project 'p1': " followed by SQLite's text.
        throw DatabaseError(what + QStringLiteral(": ") + error.message(), error.where());
    }
}

} // namespace

// Public form of history_row_of; the statement must list its columns in kSelectHistory's order.
QVariantMap SQLiteProjectDatabase::history_row(const SqliteStatement &select)
{
    return history_row_of(select);
}

bool SQLiteProjectDatabase::records_checksums(SqliteConnection &connection)
{
    // A file has checksums exactly when its versions table has the sha256 column.
    return versions_has_column(connection, u"sha256");
}

QByteArray SQLiteProjectDatabase::for_file(SqliteConnection &connection, const char *sql)
{
    // On a file without the column, "v.sha256" in kReadHistory becomes "''", so the twelfth column
    // reads as empty text and the query still runs.
    QByteArray text(sql);
    if (!records_checksums(connection))
        text.replace("v.sha256", "''");
    return text;
}

SQLiteProjectDatabase::SQLiteProjectDatabase(const QString &db_path, LoggingManager * /*logger*/) : db_path_(db_path)
{
    // Any failure while making the schema or opening the kept connection comes out as one
    // DatabaseError that names the file.
    describe_failure(QStringLiteral("Could not prepare the history database %1").arg(db_path_), [this] {
        prepare_file();
        kept_ = open_kept_connection();
    });
}

SQLiteProjectDatabase::~SQLiteProjectDatabase() = default;

void SQLiteProjectDatabase::prepare_file()
{
    const QString folder = QFileInfo(db_path_).absolutePath();
    if (!private_files::make_folder(folder))
        throw DatabaseError(QStringLiteral("could not create the folder %1").arg(folder));

    // A connection of its own, closed when prepare_file returns; operations use the kept one
    // opened afterwards.
    SqliteConnection connection(db_path_, SqliteConnection::OpenMode::ReadWriteCreate);
    // Before the write-ahead log exists: SQLite gives the log and its index the database's mode.
    for (const char *suffix : {"", "-wal", "-shm"})
        private_files::restrict_file(db_path_ + QLatin1String(suffix));
    // Set before the first write so that the schema transaction waits for a lock held elsewhere
    // instead of failing at once.
    connection.set_busy_timeout(kBusyTimeoutMs);
    // The write-ahead log lets readers (the History window) go on while the sync writes, and
    // makes a commit one append instead of a journal round trip. The mode is stored in the file.
    // Where it cannot be had (a network share) the file stays in its journal mode and still works.
    connection.execute("PRAGMA journal_mode=WAL");
    // The schema work is one transaction, so a failure partway leaves the file as it was: a throw
    // closes the connection with the transaction uncommitted, which SQLite rolls back.
    connection.execute("BEGIN IMMEDIATE");
    connection.execute(kCreateProjects);
    connection.execute(kCreateVersions);
    // Columns are added after the table exists and before the indexes that name them, such as
    // versions_by_location_key on location_key.
    if (!versions_has_column(connection, u"commit_message"))
        connection.execute(kAddCommitMessage);
    if (!versions_has_column(connection, u"location_key"))
        connection.execute(kAddLocationKey);
    if (!versions_has_column(connection, u"sha256"))
        connection.execute(kAddSha256);
    // IF NOT EXISTS turns each of these into a no-op once it exists, so every open can run them.
    connection.execute(kCreateVersionsByProject);
    connection.execute(kCreateVersionsByLocationKey);
    connection.execute(kCreateVersionsByTime);
    connection.execute(kCreateSyncState);
    connection.execute(kCreateDownloadIntents);
    connection.execute(kCreateIntentInsertTrigger);
    connection.execute(kCreateIntentUpdateTrigger);
    connection.execute(kCreateNotStored);
    connection.execute(kCreateNotStoredInsertTrigger);
    connection.execute(kCreateNotStoredUpdateTrigger);
    connection.execute(kCreateListingFailures);
    // Runs after location_key exists and within the same transaction, so the new keys and the mark
    // recording their form commit together.
    refresh_location_keys(connection);
    connection.execute("COMMIT");
}

std::unique_ptr<SqliteConnection> SQLiteProjectDatabase::open_connection() const
{
    auto connection = std::make_unique<SqliteConnection>(db_path_, SqliteConnection::OpenMode::ReadWrite);
    connection->set_busy_timeout(kBusyTimeoutMs);
    // With the write-ahead log, NORMAL syncs at checkpoints only: a commit survives a crash or
    // kill of the process; only a power loss or an operating system crash can take the last ones.
    connection->execute("PRAGMA synchronous=NORMAL");
    return connection;
}

std::unique_ptr<SqliteConnection> SQLiteProjectDatabase::open_kept_connection() const
{
    auto connection = open_connection();
    // A connection attaches to the log's shared index only on its first read; done here, the
    // other connections never have to rebuild that index on open.
    connection->cached(kAttachToLog)->run();
    return connection;
}

// Called with kept_mutex_ held.
SqliteConnection &SQLiteProjectDatabase::kept_connection()
{
    if (kept_ && kept_->file_has_moved()) {
        // Another file now lies at the path (a restored backup) or none does: operations must
        // reach the path, not the file that was opened.
        kept_->skip_checkpoint_on_close();
        // After the reset a new connection is opened below, reaching whatever file now lies at the
        // path.
        kept_.reset();
    }
    if (!kept_)
        kept_ = open_kept_connection();
    return *kept_;
}

template <typename Operation> auto SQLiteProjectDatabase::with_connection(Operation &&operation)
{
    // try_to_lock never blocks: the caller that gets the mutex uses the kept connection, any
    // concurrent caller a fresh one freed when this call returns.
    std::unique_lock<std::mutex> lock(kept_mutex_, std::try_to_lock);
    if (lock.owns_lock())
        return std::forward<Operation>(operation)(kept_connection());
    // Another thread is using the kept connection (the History window reading while the sync
    // writes): a connection of this call's own lets both go on at once.
    const auto connection = open_connection();
    return std::forward<Operation>(operation)(*connection);
}

void SQLiteProjectDatabase::save_project(const ProjectData &project)
{
    describe_failure(QStringLiteral("Could not save project '%1'").arg(project.id), [&] {
        with_connection([&](SqliteConnection &connection) {
            const auto upsert = connection.cached(kUpsertProject);
            upsert->bind(1, project.id);
            upsert->bind(2, project.name);
            upsert->bind(3, project.ide);
            upsert->bind(4, project.ide_version);
            upsert->bind(5, project.updated_time);
            upsert->run();
        });
    });
}

void SQLiteProjectDatabase::save_version(const QString &project_id, const ProjectVersion &version,
                                         const QString &location)
{
    describe_failure(QStringLiteral("Could not save version '%1'").arg(version.id), [&] {
        with_connection([&](SqliteConnection &connection) {
            // A single save records no checksum: the row's sha256 is written as ''.
            upsert_version(connection, project_id, version, location, QString());
        });
    });
}

// One transaction for all: a commit per version would be most of the cost of recording a small file.
void SQLiteProjectDatabase::save_versions(const QString &project_id, const QList<StoredVersion> &stored)
{
    if (stored.isEmpty())
        return;
    // One version needs no explicit transaction: its single statement commits on its own.
    if (stored.size() == 1) {
        const StoredVersion &one = stored.front();
        describe_failure(QStringLiteral("Could not save version '%1'").arg(one.version.id), [&] {
            with_connection([&](SqliteConnection &connection) {
                upsert_version(connection, project_id, one.version, one.location, one.sha256);
            });
        });
        return;
    }
    describe_failure(QStringLiteral("Could not save %1 versions of project '%2'").arg(stored.size()).arg(project_id),
                     [&] {
                         with_connection([&](SqliteConnection &connection) {
                             // If any upsert throws, none of this batch's versions are kept.
                             in_transaction(connection, [&] {
                                 for (const StoredVersion &one : stored)
                                     upsert_version(connection, project_id, one.version, one.location, one.sha256);
                             });
                         });
                     });
}

QString SQLiteProjectDatabase::get_last_sync_timestamp()
{
    // The checkpoint is one row of sync_state; a database that never stored it reads a null
    // string.
    return get_sync_value(kCheckpointKey);
}

void SQLiteProjectDatabase::set_last_sync_timestamp(const QString &timestamp)
{
    set_sync_value(kCheckpointKey, timestamp);
}

QString SQLiteProjectDatabase::get_sync_value(const QString &key)
{
    return describe_failure(QStringLiteral("Could not read the sync state '%1'").arg(key), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectSyncValue);
            select->bind(1, key);
            return select->step() ? select->text(0) : QString();
        });
    });
}

void SQLiteProjectDatabase::set_sync_value(const QString &key, const QString &value)
{
    describe_failure(QStringLiteral("Could not save the sync state '%1'").arg(key), [&] {
        with_connection([&](SqliteConnection &connection) {
            const auto upsert = connection.cached(kUpsertSyncValue);
            // Upsert: setting a key twice keeps one row holding the later value.
            upsert->bind(1, key);
            upsert->bind(2, value);
            upsert->run();
        });
    });
}

QList<QVariantMap> SQLiteProjectDatabase::get_recorded_locations()
{
    // Every version is read, blank locations included, in no fixed order.
    return describe_failure(QStringLiteral("Could not read the recorded locations"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectLocations);
            QList<QVariantMap> rows;
            while (select->step())
                rows.append(
                    QVariantMap{{history_row::kVersionId, select->text(0)}, {history_row::kLocation, select->text(1)}});
            return rows;
        });
    });
}

QStringList SQLiteProjectDatabase::get_project_ids()
{
    // Only ids with a row in projects; versions alone add none.
    return describe_failure(QStringLiteral("Could not read the recorded projects"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectProjectIds);
            QStringList ids;
            while (select->step())
                ids.append(select->text(0));
            return ids;
        });
    });
}

bool SQLiteProjectDatabase::checkpoint_write_ahead_log()
{
    return describe_failure(QStringLiteral("Could not checkpoint the history database"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            // One row: busy (1 when a reader or writer kept the checkpoint from finishing), pages
            // in the log, pages moved. A file in another journal mode answers 0, -1, -1.
            const auto checkpoint = connection.cached(kTruncateWriteAheadLog);
            // True when the checkpoint finished or no row came back; a file not in WAL mode
            // answers busy 0 and so counts as finished.
            return !checkpoint->step() || checkpoint->integer(0) == 0;
        });
    });
}

QList<QVariantMap> SQLiteProjectDatabase::get_history()
{
    return describe_failure(QStringLiteral("Could not read the history"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            // Reads the whole history into memory, the joined project columns repeated on each
            // row.
            const auto select = connection.cached(kSelectHistory);
            QList<QVariantMap> rows;
            while (select->step())
                rows.append(history_row_of(*select));
            return rows;
        });
    });
}

QList<QVariantMap> SQLiteProjectDatabase::get_versions_for_project(const QString &project_id)
{
    // Ordered by time and then id, newest first, the order of the by-project index and of the
    // newest-N selection.
    return describe_failure(QStringLiteral("Could not read the versions of project '%1'").arg(project_id), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectProjectVersions);
            select->bind(1, project_id);
            QList<QVariantMap> rows;
            while (select->step()) {
                QVariantMap row;
                row.insert(history_row::kVersionId, select->text(0));
                row.insert(history_row::kUpdatedTime, select->text(1));
                row.insert(history_row::kLocation, select->text(2));
                rows.append(row);
            }
            return rows;
        });
    });
}

void SQLiteProjectDatabase::delete_version(const QString &version_id)
{
    describe_failure(QStringLiteral("Could not delete version '%1'").arg(version_id), [&] {
        with_connection([&](SqliteConnection &connection) {
            const auto remove = connection.cached(kDeleteVersion);
            remove->bind(1, version_id);
            // Deleting a version leaves its intent or set-aside note, if any, in place: the
            // triggers fire only on insert and update.
            remove->run();
        });
    });
}

} // namespace nolvar

namespace nolvar {

QVariantMap SQLiteProjectDatabase::get_newest_history_row()
{
    return describe_failure(QStringLiteral("Could not read the newest version"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectNewestHistoryRow);
            // An empty map when no version has a project row, as in a new database.
            return select->step() ? history_row_of(*select) : QVariantMap();
        });
    });
}

qint64 SQLiteProjectDatabase::count_history_rows()
{
    return describe_failure(QStringLiteral("Could not count the history"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto count = connection.cached(kCountHistoryRows);
            return count->step() ? count->integer(0) : qint64(0);
        });
    });
}

QString SQLiteProjectDatabase::get_recorded_location(const QString &version_id)
{
    return describe_failure(QStringLiteral("Could not read the location of version '%1'").arg(version_id), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectRecordedLocation);
            select->bind(1, version_id);
            const QString location = select->step() ? select->text(0) : QString();
            // A blank or whitespace-only location is reported as none, so callers need only check
            // for empty.
            return location.trimmed().isEmpty() ? QString() : location;
        });
    });
}

bool SQLiteProjectDatabase::location_key_held_by_other(const QString &key, const QString &version_id)
{
    // An empty key is never held by anyone, and no query is run for it.
    if (key.isEmpty())
        return false;
    return describe_failure(QStringLiteral("Could not look up the location '%1'").arg(key), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectLocationHolder);
            select->bind(1, key);
            // A null id binds as '', so every row with a non-empty id counts as another holder.
            select->bind(2, version_id.isNull() ? QStringLiteral("") : version_id);
            return select->step();
        });
    });
}

QString SQLiteProjectDatabase::recorded_location_outside(const QStringList &key_prefixes)
{
    // The keys beginning with a prefix form one range of the key index; the rows sought lie in the
    // gaps between those ranges, and each gap is read through the index, never the whole table.
    QList<std::pair<QByteArray, QByteArray>> covered; // in SQLite's order: bytes of UTF-8
    // Empty prefixes are skipped: they would cover every key, and key_after_prefix needs a last
    // character.
    for (const QString &prefix : key_prefixes)
        if (!prefix.isEmpty())
            covered.append({prefix.toUtf8(), key_after_prefix(prefix).toUtf8()});
    // Sorted by start so that overlapping or nested ranges merge in one pass; from marks the end
    // of all that is covered so far.
    std::sort(covered.begin(), covered.end());
    QList<std::pair<QByteArray, std::optional<QByteArray>>> gaps;
    QByteArray from;
    // Prefixes "b" and "bc" give ranges [b,c) and [bc,bd); the gaps are ["",b) and [c, no end),
    // the second range adding nothing as it lies inside the first.
    for (const auto &[start, end] : covered) {
        if (from < start)
            gaps.append({from, start});
        from = std::max(from, end);
    }
    // The last gap has no upper key and is read with the query that takes only a lower one.
    gaps.append({from, std::nullopt});

    return describe_failure(QStringLiteral("Could not read the recorded locations"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            // Gaps are read in key order and the first location found in any of them is returned;
            // an empty result means every location lies under a prefix.
            for (const auto &[start, end] : gaps) {
                const auto select = connection.cached(end ? kSelectLocationBetweenKeys : kSelectLocationFromKey);
                select->bind(1, QString::fromUtf8(start));
                if (end)
                    select->bind(2, QString::fromUtf8(*end));
                if (select->step())
                    return select->text(0);
            }
            return QString();
        });
    });
}

// Every intent of a download begun and not yet recorded at its location, in no fixed order.
QList<DownloadIntent> SQLiteProjectDatabase::get_download_intents()
{
    return describe_failure(QStringLiteral("Could not read the downloads begun"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectDownloadIntents);
            QList<DownloadIntent> intents;
            while (select->step())
                intents.append(DownloadIntent{select->text(0), select->text(1), select->text(2), select->text(3),
                                              select->integer(4), select->text(5)});
            return intents;
        });
    });
}

void SQLiteProjectDatabase::save_download_intents(const QList<DownloadIntent> &intents)
{
    // An empty list writes nothing and opens no transaction.
    if (intents.isEmpty())
        return;
    describe_failure(QStringLiteral("Could not note the downloads about to begin"), [&] {
        with_connection([&](SqliteConnection &connection) {
            // All intents are noted in one transaction, so a crash keeps all of them or none.
            in_transaction(connection, [&] {
                for (const DownloadIntent &intent : intents) {
                    const auto upsert = connection.cached(kUpsertDownloadIntent);
                    upsert->bind(1, intent.version_id);
                    upsert->bind(2, intent.project_id);
                    upsert->bind(3, intent.location);
                    upsert->bind(4, intent.part_path);
                    upsert->bind(5, intent.file_size);
                    upsert->bind(6, intent.validator);
                    upsert->run();
                }
            });
        });
    });
}

void SQLiteProjectDatabase::set_download_intent_validator(const QString &version_id, const QString &validator)
{
    describe_failure(QStringLiteral("Could not note the validator of version '%1'").arg(version_id), [&] {
        with_connection([&](SqliteConnection &connection) {
            // A version whose intent is already settled has no row, so its validator is dropped
            // without error.
            const auto update = connection.cached(kUpdateIntentValidator);
            update->bind(1, version_id);
            update->bind(2, validator);
            update->run();
        });
    });
}

void SQLiteProjectDatabase::delete_download_intent(const QString &version_id)
{
    describe_failure(QStringLiteral("Could not settle the download of version '%1'").arg(version_id), [&] {
        // Needed where no trigger fires: a version recorded at another location than its intent's,
        // or one never recorded.
        with_connection([&](SqliteConnection &connection) {
            const auto remove = connection.cached(kDeleteDownloadIntent);
            remove->bind(1, version_id);
            remove->run();
        });
    });
}

// Reads columns by position, so it fits only rows of kSelectNotStored, the statement
// not_stored_select_sql also returns.
NotStoredVersion SQLiteProjectDatabase::not_stored_version(const SqliteStatement &select)
{
    NotStoredVersion version;
    version.version_id = select.text(0);
    version.project_id = select.text(1);
    version.project_name = select.text(2);
    version.version_label = select.text(3);
    version.file_name = select.text(4);
    version.updated_time = select.text(5);
    version.file_size = select.integer(6);
    version.cause = select.text(7);
    // attempts is narrowed from SQLite's 64-bit integer to int.
    version.attempts = static_cast<int>(select.integer(8));
    version.first_failed_utc = select.text(9);
    version.next_attempt_utc = select.text(10);
    return version;
}

const char *SQLiteProjectDatabase::not_stored_select_sql()
{
    return kSelectNotStored;
}

QList<NotStoredVersion> SQLiteProjectDatabase::get_not_stored_versions()
{
    return describe_failure(QStringLiteral("Could not read the versions not stored"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectNotStored);
            QList<NotStoredVersion> versions;
            while (select->step())
                versions.append(not_stored_version(*select));
            return versions;
        });
    });
}

void SQLiteProjectDatabase::save_not_stored_version(const NotStoredVersion &version)
{
    describe_failure(QStringLiteral("Could not note version '%1' as not stored").arg(version.version_id), [&] {
        with_connection([&](SqliteConnection &connection) {
            const auto upsert = connection.cached(kUpsertNotStored);
            upsert->bind(1, version.version_id);
            upsert->bind(2, version.project_id);
            upsert->bind(3, version.project_name);
            upsert->bind(4, version.version_label);
            upsert->bind(5, version.file_name);
            upsert->bind(6, version.updated_time);
            upsert->bind(7, version.file_size);
            upsert->bind(8, version.cause);
            upsert->bind(9, qint64(version.attempts));
            upsert->bind(10, version.first_failed_utc);
            upsert->bind(11, version.next_attempt_utc);
            upsert->run();
        });
    });
}

// Deleting a note that is not there is no error.
void SQLiteProjectDatabase::delete_not_stored_version(const QString &version_id)
{
    describe_failure(QStringLiteral("Could not settle the note of version '%1'").arg(version_id), [&] {
        with_connection([&](SqliteConnection &connection) {
            const auto remove = connection.cached(kDeleteNotStored);
            remove->bind(1, version_id);
            remove->run();
        });
    });
}

QList<ListingFailure> SQLiteProjectDatabase::get_listing_failures()
{
    return describe_failure(QStringLiteral("Could not read the failed listings"), [&] {
        return with_connection([&](SqliteConnection &connection) {
            const auto select = connection.cached(kSelectListingFailures);
            QList<ListingFailure> failures;
            while (select->step())
                failures.append(ListingFailure{select->text(0), select->text(1), static_cast<int>(select->integer(2)),
                                               select->text(3), select->text(4)});
            return failures;
        });
    });
}

void SQLiteProjectDatabase::save_listing_failure(const ListingFailure &failure)
{
    describe_failure(QStringLiteral("Could not note the failed listing of project '%1'").arg(failure.project_id), [&] {
        with_connection([&](SqliteConnection &connection) {
            const auto upsert = connection.cached(kUpsertListingFailure);
            upsert->bind(1, failure.project_id);
            upsert->bind(2, failure.project_name);
            upsert->bind(3, qint64(failure.failures));
            upsert->bind(4, failure.cause);
            upsert->bind(5, failure.next_attempt_utc);
            upsert->run();
        });
    });
}

void SQLiteProjectDatabase::delete_listing_failure(const QString &project_id)
{
    describe_failure(QStringLiteral("Could not settle the failed listing of project '%1'").arg(project_id), [&] {
        with_connection([&](SqliteConnection &connection) {
            const auto remove = connection.cached(kDeleteListingFailure);
            remove->bind(1, project_id);
            remove->run();
        });
    });
}

// The statements a sync cycle runs through the connection; those for intents, set-aside notes,
// failed listings and the full-history reads are not in the list.
QList<const char *> SQLiteProjectDatabase::cycle_statements()
{
    return {kSelectSyncValue,       kUpsertSyncValue,        kUpsertProject,    kSelectProjectIds,
            kSelectProjectVersions, kUpsertVersion,          kDeleteVersion,    kSelectRecordedLocation,
            kSelectLocationHolder,  kSelectNewestHistoryRow, kCountHistoryRows, kSelectLocationBetweenKeys,
            kSelectLocationFromKey};
}

} // namespace nolvar

namespace nolvar {

void SQLiteProjectDatabase::read_history(const QString &db_path, const HistoryFilter &filter,
                                         const HistoryRowHandler &on_row)
{
    // Listing only reads: an absent or empty file is no history, and nothing is created or changed.
    const QFileInfo file(db_path);
    // An absent or empty file returns at once, without opening it.
    if (!file.exists() || file.size() == 0)
        return;
    describe_failure(QStringLiteral("Could not read the history database %1").arg(db_path), [&] {
        SqliteConnection connection(db_path, SqliteConnection::OpenMode::ReadOnly);
        connection.set_busy_timeout(kBusyTimeoutMs);
        // A file without both history tables yields no rows rather than an error.
        if (!has_history_tables(connection))
            return;
        // The query is fitted to the file, since a read-only reader cannot add the sha256 column.
        const QByteArray sql = for_file(connection, filter.project.isEmpty() ? kReadHistory : kReadProjectHistory);
        SqliteStatement select(connection, sql.constData());
        // A null since binds as '', which sorts before any time text, so every row qualifies; a
        // negative limit binds -1, which SQLite reads as no limit.
        select.bind(1, filter.since_utc.isNull() ? QStringLiteral("") : filter.since_utc);
        select.bind(2, filter.limit < 0 ? qint64(-1) : filter.limit);
        if (!filter.project.isEmpty())
            select.bind(3, filter.project);
        // on_row returns false to stop early, so a caller can read a page without stepping through
        // the rest.
        while (select.step())
            if (!on_row(history_row_of(select)))
                break;
    });
}

} // namespace nolvar

namespace nolvar {

// Fills in checksums for versions saved without one, all in one transaction.
void SQLiteProjectDatabase::record_checksums(const QList<std::pair<QString, QString>> &checksums)
{
    if (checksums.isEmpty())
        return;
    describe_failure(QStringLiteral("Could not record %1 checksums").arg(checksums.size()), [&] {
        with_connection([&](SqliteConnection &connection) {
            // Each update touches only a row with no checksum yet, so a version already
            // checksummed, or not recorded, is left as it is.
            in_transaction(connection, [&] {
                for (const auto &[version_id, sha256] : checksums) {
                    const auto update = connection.cached(kRecordSha256);
                    update->bind(1, version_id);
                    update->bind(2, sha256);
                    update->run();
                }
            });
        });
    });
}

} // namespace nolvar

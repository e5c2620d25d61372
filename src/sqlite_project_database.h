#pragma once

#include "project_database.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace nolvar {

class LoggingManager;
class SqliteConnection;
class SqliteStatement;

// The history database: one SQLite file with the tables projects, versions
// and sync_state. Any thread may call any operation; failures throw
// DatabaseError. It never logs: the caller decides what a failure means.
class SQLiteProjectDatabase : public ProjectDatabase {
public:
    explicit SQLiteProjectDatabase(const QString &db_path, LoggingManager *logger = nullptr);
    ~SQLiteProjectDatabase() override;

    SQLiteProjectDatabase(const SQLiteProjectDatabase &) = delete;
    SQLiteProjectDatabase &operator=(const SQLiteProjectDatabase &) = delete;

    void save_project(const ProjectData &project) override;
    void save_version(const QString &project_id, const ProjectVersion &version, const QString &location) override;
    void save_versions(const QString &project_id, const QList<StoredVersion> &stored) override;
    QString get_last_sync_timestamp() override;
    void set_last_sync_timestamp(const QString &timestamp) override;
    QList<QVariantMap> get_history() override;
    QList<QVariantMap> get_versions_for_project(const QString &project_id) override;
    void delete_version(const QString &version_id) override;
    QList<QVariantMap> get_recorded_locations() override;
    QStringList get_project_ids() override;
    QString get_sync_value(const QString &key) override;
    void set_sync_value(const QString &key, const QString &value) override;
    bool checkpoint_write_ahead_log() override;
    QVariantMap get_newest_history_row() override;
    qint64 count_history_rows() override;
    QString get_recorded_location(const QString &version_id) override;
    bool location_key_held_by_other(const QString &key, const QString &version_id) override;
    QString recorded_location_outside(const QStringList &key_prefixes) override;
    QList<DownloadIntent> get_download_intents() override;
    void save_download_intents(const QList<DownloadIntent> &intents) override;
    void set_download_intent_validator(const QString &version_id, const QString &validator) override;
    void delete_download_intent(const QString &version_id) override;
    bool keeps_not_stored() const override { return true; }
    QList<NotStoredVersion> get_not_stored_versions() override;
    void save_not_stored_version(const NotStoredVersion &version) override;
    void delete_not_stored_version(const QString &version_id) override;
    QList<ListingFailure> get_listing_failures() override;
    void save_listing_failure(const ListingFailure &failure) override;
    void delete_listing_failure(const QString &project_id) override;

    // Which history rows read_history hands out; the default is every row.
    struct HistoryFilter {
        // A project id or a project name (every project of that name); empty for every project.
        QString project;
        // Rows whose stored update time is at or after this ISO 8601 text ("YYYY-MM-DDTHH:MM:SS"
        // in UTC), compared as text as the rows are ordered; empty for every time.
        QString since_utc;
        // At most this many rows; negative for no limit.
        qint64 limit = -1;
    };
    // Gets true to go on, false to stop reading.
    using HistoryRowHandler = std::function<bool(const QVariantMap &row)>;
    // The history rows the filter lets through, newest first (equal times by version id, highest
    // first), handed to `on_row` one by one as they are read: memory does not grow with the rows.
    // Opens the file read-only for the one reading, so that a command that only lists never
    // writes: throws DatabaseError when the file is not a usable database.
    static void read_history(const QString &db_path, const HistoryFilter &filter, const HistoryRowHandler &on_row);

    // The SQL of every statement a sync cycle may run, so that their query plans can be checked:
    // none may read the whole versions table.
    static QList<const char *> cycle_statements();

    QString db_path() const { return db_path_; }

    // The history row of a statement that selects p.project_id, p.name, p.ide, p.ide_version,
    // v.version_id, v.version, v.commit_message, v.file_name, v.file_size, v.updated_time,
    // v.location and (optionally) v.sha256, in that order.
    static QVariantMap history_row(const SqliteStatement &select);

    // Whether the file's versions table has the checksum column (files of earlier builds, read
    // without changing them, have not).
    static bool records_checksums(SqliteConnection &connection);
    // `sql` as a file without the checksum column takes it: each "v.sha256" read as empty text.
    static QByteArray for_file(SqliteConnection &connection, const char *sql);
    // Records the checksum (version id, 64 hex digits) of versions that have none; a row that has
    // one keeps it. One transaction.
    void record_checksums(const QList<std::pair<QString, QString>> &checksums);

    // The note of a statement that selects the not_stored_versions columns in not_stored_select_sql's order.
    static NotStoredVersion not_stored_version(const SqliteStatement &select);
    static const char *not_stored_select_sql();

private:
    void prepare_file();
    std::unique_ptr<SqliteConnection> open_connection() const;
    std::unique_ptr<SqliteConnection> open_kept_connection() const;
    SqliteConnection &kept_connection();
    template <typename Operation> auto with_connection(Operation &&operation);

    QString db_path_;
    // Open for the object's lifetime and used by one operation at a time, with its statements
    // prepared once: the sync records every version through it. While it is open, no other
    // connection is the last to close, so none pays for a checkpoint of the log on close.
    std::mutex kept_mutex_;
    std::unique_ptr<SqliteConnection> kept_;
};

} // namespace nolvar

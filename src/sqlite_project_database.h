#pragma once

#include "project_database.h"

#include <QString>
#include <memory>

namespace nolvar {

class LoggingManager;
class SqliteConnection;

// The history database: one SQLite file with the tables projects, versions
// and sync_state. Every operation runs on a short-lived connection of its
// own, so any thread may call any operation; failures throw DatabaseError.
// It never logs: the caller decides what a failure means.
class SQLiteProjectDatabase : public ProjectDatabase {
public:
    explicit SQLiteProjectDatabase(const QString &db_path, LoggingManager *logger = nullptr);
    ~SQLiteProjectDatabase() override;

    SQLiteProjectDatabase(const SQLiteProjectDatabase &) = delete;
    SQLiteProjectDatabase &operator=(const SQLiteProjectDatabase &) = delete;

    void save_project(const ProjectData &project) override;
    void save_version(const QString &project_id, const ProjectVersion &version, const QString &location) override;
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

    QString db_path() const { return db_path_; }

private:
    void prepare_file();
    void keep_log_open();
    std::unique_ptr<SqliteConnection> open_connection() const;

    QString db_path_;
    // Held open and idle for the object's lifetime: while it exists, no operation's
    // connection is the last to close, so none pays for a checkpoint of the log on close
    // and none has to rebuild the log's shared index on open (which is what turning the
    // checkpoint on close off would cost instead: slower still).
    std::unique_ptr<SqliteConnection> keeper_;
};

} // namespace nolvar

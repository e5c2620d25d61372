#pragma once

#include "not_stored_version.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace nolvar {

class SqliteConnection;

// The History window's reads of the history database, on a connection of its own that can
// only read (PRAGMA query_only). In the database's write-ahead-log mode a reader and the sync's
// writer never wait for each other, so scrolling never holds a sync up nor the other way round.
//
// Every read is bounded by what the window shows: a page of one project's versions found through
// the versions_by_project index from a (time, version id) key, never an offset, so that the
// thousandth page costs what the first does. Rows are history rows as read_history hands them
// out, newest first (equal times by version id, highest first). Failures throw DatabaseError.
class HistoryQuery {
public:
    // Where a page starts: after the row with this update time and version id.
    struct RowKey {
        QString updated_time;
        QString version_id;
        bool operator==(const RowKey &) const = default;
    };
    // A project name with the number of its versions that pass the narrowing.
    struct ProjectCount {
        QString name;
        qint64 versions = 0;
        bool operator==(const ProjectCount &) const = default;
    };
    // Which versions count; empty parts let everything through.
    struct Narrowing {
        // Versions updated at or after this ISO 8601 instant; stored times are compared as the
        // instants they name, whatever their offset or fraction digits.
        QString since_utc;
        // Projects of these vendors (the projects' ide column) and of these IDE configurations.
        QStringList vendor_ids;
        QStringList ide_ids;
        // Projects whose vendor key (the vendor id, else "Unknown Vendor") or IDE key (the IDE
        // configuration id, else the vendor id, else "Unknown IDE") is one of these: how names
        // that have no id yet are matched.
        QStringList vendor_keys;
        QStringList ide_keys;
    };

    // Opens `db_path` read-only; a file that is absent, empty or has no history tables reads as
    // an empty history.
    explicit HistoryQuery(const QString &db_path);
    ~HistoryQuery();
    HistoryQuery(const HistoryQuery &) = delete;
    HistoryQuery &operator=(const HistoryQuery &) = delete;

    // Every project name with versions, with their counts, the project with the newest version
    // first: one grouped query.
    QList<ProjectCount> project_counts(const Narrowing &narrowing = {});
    // Project names that contain `text` (ASCII letters in either case), in name order.
    QStringList project_names_containing(const QString &text);
    // Up to `limit` versions of the projects named `name`, after `after` (from the newest when
    // absent).
    QList<QVariantMap> page(const QString &name, int limit, const std::optional<RowKey> &after = std::nullopt);
    // The versions of the projects named `name` newer than `newest`: what a sync added.
    QList<QVariantMap> newer_than(const QString &name, const RowKey &newest);
    // How many versions of the projects named `name` are at or newer than `oldest`: read along
    // the index, so it costs what the rows counted cost.
    qint64 count_from(const QString &name, const RowKey &oldest);

    // The versions set aside after they failed, the soonest next attempt first: what the History
    // and Not Stored windows and `history --not-stored` show.
    QList<NotStoredVersion> not_stored();

    // Changes whenever another connection commits to the database: a cheap way to learn that a
    // sync stored or removed versions. 0 while there is no history.
    qint64 data_version();
    // Opens the database when it had no history tables at construction but has them now (the
    // first sync made it); true when reads are possible.
    bool reopen_if_absent();

    static RowKey key_of(const QVariantMap &row);
    // The grouped query of project_counts; the values are bound from ?1 on: the time, then the
    // vendor ids, the IDE ids, the vendor keys and the IDE keys.
    static QString project_counts_sql(const Narrowing &narrowing);
    // The SQL of the reads made while scrolling, so that their query plans can be checked.
    static QList<const char *> paging_statements();

private:
    void open();
    QStringList project_ids_named(const QString &name);
    QList<QVariantMap> merged_page(const QString &name, int limit, const char *sql, const std::optional<RowKey> &key);

    QString db_path_;
    std::unique_ptr<SqliteConnection> connection_;
    bool records_checksums_ = false; // a file of an earlier build, not migrated yet, has no checksums
};

} // namespace nolvar

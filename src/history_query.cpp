/*
 * Reads the history database through statements that take every outside value as a bound
 * parameter. A HistoryQuery keeps a read-only connection only when the file has both history
 * tables; until then each read returns empty, and reopen_if_absent tries again. Paged reads run
 * one keyset statement per project id sharing a name and merge the rows newest first. Project
 * counts come from one grouped statement whose placeholders follow the narrowing lists.
 */
#include "history_query.h"

#include "helpers/sqlite_connection.h"
#include "helpers/sqlite_statement.h"
#include "history_row_keys.h"
#include "sqlite_project_database.h"

#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <tuple>

namespace nolvar {

namespace {

// A read waits this long for the moment a checkpoint holds the file; in write-ahead-log mode
// that is the only time a reader waits for the writer.
constexpr int kBusyTimeoutMs = 1000;

// The columns of one history row, shared by the three page reads so that history_row gets the same
// layout from each.
#define NOLVAR_HISTORY_COLUMNS                                                                                         \
    "SELECT p.project_id, p.name, p.ide, p.ide_version, v.version_id, v.version, v.commit_message,"                    \
    " v.file_name, v.file_size, v.updated_time, v.location, v.sha256"                                                  \
    " FROM versions AS v JOIN projects AS p ON p.project_id = v.project_id"

// ?1 is a project id and ?4 the page size; in the next statement ?2 and ?3 are the key of the last
// row shown. The row-value comparison matches the ORDER BY, so a page starts right after that row
// with no offset. For example, key ("t5", "v9") passes rows with an earlier time, or the time "t5"
// and a lower version id.
const char *const kFirstPage = NOLVAR_HISTORY_COLUMNS " WHERE v.project_id = ?1"
                                                      " ORDER BY v.updated_time DESC, v.version_id DESC LIMIT ?4";
const char *const kNextPage = NOLVAR_HISTORY_COLUMNS " WHERE v.project_id = ?1"
                                                     " AND (v.updated_time, v.version_id) < (?2, ?3)"
                                                     " ORDER BY v.updated_time DESC, v.version_id DESC LIMIT ?4";
// The comparison reversed finds rows above the newest one shown; they still come newest first.
const char *const kNewerRows = NOLVAR_HISTORY_COLUMNS " WHERE v.project_id = ?1"
                                                      " AND (v.updated_time, v.version_id) > (?2, ?3)"
                                                      " ORDER BY v.updated_time DESC, v.version_id DESC LIMIT ?4";
#undef NOLVAR_HISTORY_COLUMNS

// ">=" counts the key row itself, so the count covers every row from the newest down to the oldest
// one shown.
const char *const kCountFrom = "SELECT COUNT(*) FROM versions AS v WHERE v.project_id = ?1"
                               " AND (v.updated_time, v.version_id) >= (?2, ?3)";
const char *const kProjectIdsNamed = "SELECT project_id FROM projects WHERE name = ?1";
// ESCAPE makes the backslashes that like_pattern adds literal.
const char *const kNamesContaining = "SELECT DISTINCT name FROM projects WHERE name LIKE ?1 ESCAPE '\\' ORDER BY name";

bool has_history_tables(SqliteConnection &connection)
{
    SqliteStatement tables(connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                       " AND name IN ('projects', 'versions')");
    return tables.step() && tables.integer(0) == 2;
}

// "?5, ?6, ?7" for three values from the fifth on.
QString placeholders(qsizetype first, qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?%1").arg(first + i));
    return marks.join(QStringLiteral(", "));
}

QString like_pattern(const QString &text)
{
    // Backslashes are doubled first, or the ones added before "%" and "_" would be doubled too:
    // "50%_a" becomes "%50\%\_a%".
    QString escaped = text;
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
        .replace(QStringLiteral("%"), QStringLiteral("\\%"))
        .replace(QStringLiteral("_"), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

bool newer_first(const QVariantMap &a, const QVariantMap &b)
{
    const HistoryQuery::RowKey ka = HistoryQuery::key_of(a);
    const HistoryQuery::RowKey kb = HistoryQuery::key_of(b);
    // Newest first by time, then by version id, both compared as QString text.
    return std::tie(ka.updated_time, ka.version_id) > std::tie(kb.updated_time, kb.version_id);
}

} // namespace

HistoryQuery::HistoryQuery(const QString &db_path) : db_path_(db_path)
{
    open();
}

void HistoryQuery::open()
{
    const QFileInfo file(db_path_);
    // An absent or zero-length file leaves connection_ null, and reopen_if_absent tries again
    // later.
    if (!file.exists() || file.size() == 0)
        return;
    auto connection = std::make_unique<SqliteConnection>(db_path_, SqliteConnection::OpenMode::ReadOnly);
    connection->set_busy_timeout(kBusyTimeoutMs);
    // query_only refuses writes on this connection on top of the read-only open.
    connection->execute("PRAGMA query_only = ON");
    // connection_ is set only once both tables exist, so a non-null connection always means reads
    // can run.
    if (has_history_tables(*connection)) {
        records_checksums_ = SQLiteProjectDatabase::records_checksums(*connection);
        connection_ = std::move(connection);
    }
}

HistoryQuery::~HistoryQuery() = default;

bool HistoryQuery::reopen_if_absent()
{
    if (!connection_)
        open();
    return connection_ != nullptr;
}

QList<NotStoredVersion> HistoryQuery::not_stored()
{
    QList<NotStoredVersion> versions;
    if (!connection_)
        return versions;
    // The not-stored table can be absent even when the history tables exist; the list is then
    // empty.
    SqliteStatement table(*connection_, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                        " AND name = 'not_stored_versions'");
    if (!table.step() || table.integer(0) == 0)
        return versions;
    SqliteStatement select(*connection_, SQLiteProjectDatabase::not_stored_select_sql());
    while (select.step())
        versions.append(SQLiteProjectDatabase::not_stored_version(select));
    std::stable_sort(versions.begin(), versions.end(), [](const NotStoredVersion &a, const NotStoredVersion &b) {
        return a.next_attempt_utc < b.next_attempt_utc;
    });
    return versions;
}

qint64 HistoryQuery::data_version()
{
    if (!connection_)
        return 0;
    // SQLite changes data_version only for commits of other connections, which this read-only one
    // never makes.
    const auto pragma = connection_->cached("PRAGMA data_version");
    return pragma->step() ? pragma->integer(0) : 0;
}

HistoryQuery::RowKey HistoryQuery::key_of(const QVariantMap &row)
{
    return {row.value(history_row::kUpdatedTime).toString(), row.value(history_row::kVersionId).toString()};
}

QList<const char *> HistoryQuery::paging_statements()
{
    return {kFirstPage, kNextPage, kNewerRows, kCountFrom, kProjectIdsNamed};
}

namespace {

// Where each kind of narrowing value is bound: after the time (?1), in the order of the struct.
struct NarrowingSlots {
    // Slot 1 is the since time, so the first list starts at 2 and each next one follows the one
    // before: two vendor ids and one IDE id give 2, 4, 5, 5. The initializers read earlier
    // members, so the declaration order must stay.
    explicit NarrowingSlots(const HistoryQuery::Narrowing &narrowing)
        : vendor_ids(2), ide_ids(vendor_ids + narrowing.vendor_ids.size()),
          vendor_keys(ide_ids + narrowing.ide_ids.size()), ide_keys(vendor_keys + narrowing.vendor_keys.size())
    {
    }
    qsizetype vendor_ids, ide_ids, vendor_keys, ide_keys;
};

} // namespace

QString HistoryQuery::project_counts_sql(const Narrowing &narrowing)
{
    // Counted per project id along versions_by_project, which holds every column the count
    // needs, and only then joined to the 2,000-odd projects and grouped by name: joining first
    // would look a project up for each of a million versions and sort them all by name.
    QString sql = QStringLiteral("SELECT p.name, SUM(c.versions), MAX(c.newest) AS newest FROM"
                                 " (SELECT project_id, COUNT(*) AS versions, MAX(updated_time) AS newest"
                                 " FROM versions WHERE ?1 = '' OR julianday(updated_time) >= julianday(?1)"
                                 " GROUP BY project_id) AS c"
                                 " JOIN projects AS p ON p.project_id = c.project_id WHERE 1");
    const NarrowingSlots slot_of(narrowing);
    // An empty list adds no IN test and so lets every project through.
    const auto narrow_by = [&sql](const QString &column, qsizetype first, qsizetype count) {
        if (count > 0)
            sql += QStringLiteral(" AND %1 IN (%2)").arg(column, placeholders(first, count));
    };
    narrow_by(QStringLiteral("trim(p.ide)"), slot_of.vendor_ids, narrowing.vendor_ids.size());
    narrow_by(QStringLiteral("trim(p.ide_version)"), slot_of.ide_ids, narrowing.ide_ids.size());
    // The key forms turn empty values into the names shown for unknown ones: an empty ide_version
    // with ide "X" gives the IDE key "X".
    narrow_by(QStringLiteral("COALESCE(NULLIF(trim(p.ide), ''), 'Unknown Vendor')"), slot_of.vendor_keys,
              narrowing.vendor_keys.size());
    narrow_by(QStringLiteral("COALESCE(NULLIF(trim(p.ide_version), ''), NULLIF(trim(p.ide), ''), 'Unknown IDE')"),
              slot_of.ide_keys, narrowing.ide_keys.size());
    // Several project ids can share one name, so the counts are summed per name; equal newest
    // times fall back to name order.
    return sql + QStringLiteral(" GROUP BY p.name ORDER BY newest DESC, p.name");
}

QList<HistoryQuery::ProjectCount> HistoryQuery::project_counts(const Narrowing &narrowing)
{
    if (!connection_)
        return {};
    // Computed from the same narrowing, so the slots match the placeholders project_counts_sql
    // wrote.
    const NarrowingSlots slot_of(narrowing);
    const QByteArray utf8 = project_counts_sql(narrowing).toUtf8();
    SqliteStatement select(*connection_, utf8.constData());
    // A null since_utc binds "", which the SQL's ?1 = '' test reads as no time limit.
    select.bind(1, narrowing.since_utc.isNull() ? QStringLiteral("") : narrowing.since_utc);
    const auto bind_all = [&select](qsizetype first, const QStringList &values) {
        for (qsizetype i = 0; i < values.size(); ++i)
            select.bind(static_cast<int>(first + i), values.at(i));
    };
    bind_all(slot_of.vendor_ids, narrowing.vendor_ids);
    bind_all(slot_of.ide_ids, narrowing.ide_ids);
    bind_all(slot_of.vendor_keys, narrowing.vendor_keys);
    bind_all(slot_of.ide_keys, narrowing.ide_keys);
    QList<ProjectCount> counts;
    while (select.step())
        counts.append({select.text(0), select.integer(1)});
    return counts;
}

QStringList HistoryQuery::project_names_containing(const QString &text)
{
    if (!connection_)
        return {};
    const auto select = connection_->cached(kNamesContaining);
    select->bind(1, like_pattern(text));
    QStringList names;
    while (select->step())
        names.append(select->text(0));
    return names;
}

QStringList HistoryQuery::project_ids_named(const QString &name)
{
    // Only reached from methods that have already checked connection_.
    const auto select = connection_->cached(kProjectIdsNamed);
    select->bind(1, name);
    QStringList ids;
    while (select->step())
        ids.append(select->text(0));
    return ids;
}

// Names are shared by few projects: each one's page comes from its own index range and the
// pages are merged, rather than one statement that would sort every version of them all.
QList<QVariantMap> HistoryQuery::merged_page(const QString &name, int limit, const char *sql,
                                             const std::optional<RowKey> &key)
{
    if (!connection_ || limit <= 0)
        return {};
    QList<QVariantMap> rows;
    QByteArray text(sql);
    // Without checksums the sha256 column is read as '', so the row layout stays the same.
    if (!records_checksums_)
        text.replace("v.sha256", "''");
    // Each id needs at most `limit` rows, since the merged page can take no more than that from
    // any one id.
    for (const QString &id : project_ids_named(name)) {
        const auto select = connection_->cached(text.constData());
        select->bind(1, id);
        if (key) {
            select->bind(2, key->updated_time);
            select->bind(3, key->version_id);
        }
        select->bind(4, qint64(limit));
        while (select->step())
            rows.append(SQLiteProjectDatabase::history_row(*select));
    }
    // Rows of different ids interleave, so they are sorted again and cut to `limit`.
    std::sort(rows.begin(), rows.end(), &newer_first);
    if (rows.size() > limit)
        rows.resize(limit);
    return rows;
}

QList<QVariantMap> HistoryQuery::page(const QString &name, int limit, const std::optional<RowKey> &after)
{
    return merged_page(name, limit, after ? kNextPage : kFirstPage, after);
}

qint64 HistoryQuery::count_from(const QString &name, const RowKey &oldest)
{
    if (!connection_)
        return 0;
    qint64 count = 0;
    for (const QString &id : project_ids_named(name)) {
        const auto select = connection_->cached(kCountFrom);
        select->bind(1, id);
        select->bind(2, oldest.updated_time);
        select->bind(3, oldest.version_id);
        if (select->step())
            count += select->integer(0);
    }
    return count;
}

QList<QVariantMap> HistoryQuery::newer_than(const QString &name, const RowKey &newest)
{
    // The largest int as the limit takes every row newer than `newest`.
    return merged_page(name, std::numeric_limits<int>::max(), kNewerRows, newest);
}

} // namespace nolvar

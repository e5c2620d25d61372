/*
 * Checks HistoryQuery, the paged and grouped reader of the version history, against a SQLite file
 * filled through SQLiteProjectDatabase and through bulk SQL inserts. init() gives each test a
 * fresh temporary directory, and fill_three_names() fills it where a test needs data. Results are
 * compared either with fixed expectations or with what SQLiteProjectDatabase::read_history lists
 * for the same project name. Two tests also read SQLite's query plans for the statements
 * HistoryQuery exposes, so the index use and the absence of sorting are checked along with the
 * rows.
 */
#include "history_query.h"
#include "history_row_keys.h"
#include "sqlite_project_database.h"
#include "support/raw_database.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sqlite3.h>

using namespace nolvar;
using nolvar::test::RawDatabase;

namespace {

// Builds a project row with the same fixed creation stamp for every project, so only id, name,
// vendor and IDE tell projects apart.
ProjectData project(const QString &id, const QString &name, const QString &vendor, const QString &ide)
{
    return {id, name, vendor, ide, QStringLiteral("2024-05-01T10:00:00Z")};
}

ProjectVersion version(const QString &id, const QString &updated_time)
{
    // Version number, file name, size and download URL are fixed values; only the id and the
    // updated time differ between the versions a test records.
    ProjectVersion v{id, QStringLiteral("1"), QStringLiteral("f.zip"), 10, QStringLiteral("u"), updated_time};
    // The extension agrees with the ".zip" file name given above.
    v.file_extension = QStringLiteral("zip");
    return v;
}

// Reduces rows to their version ids in row order, so pages and full listings compare as plain
// string lists.
QStringList ids_of(const QList<QVariantMap> &rows)
{
    QStringList ids;
    for (const QVariantMap &row : rows)
        ids.append(row.value(history_row::kVersionId).toString());
    return ids;
}

// What read_history lists for a project name: the order pages must follow.
QStringList listed_ids(const QString &db_path, const QString &name)
{
    QStringList ids;
    SQLiteProjectDatabase::HistoryFilter filter;
    filter.project = name;
    // The callback returns true for every row and appends each id in the order read_history
    // delivers them.
    SQLiteProjectDatabase::read_history(db_path, filter, [&ids](const QVariantMap &row) {
        ids.append(row.value(history_row::kVersionId).toString());
        return true;
    });
    return ids;
}

} // namespace

// Registers Narrowing with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(HistoryQuery::Narrowing)

class TestHistoryQuery : public QObject {
    Q_OBJECT

private:
    // Held by unique_ptr so init() can replace it for each test; replacing it deletes the previous
    // directory with its database.
    std::unique_ptr<QTemporaryDir> scratch_;
    // Path inside scratch_; nothing creates the file until a test opens or fills it, which the
    // missing-file test relies on.
    QString db_path_;

    // Two projects named "Alpha" whose versions interleave in time, several with the same time,
    // and a "Beta" and a "Gamma (old)" beside them: 2,600 versions in all.
    void fill_three_names()
    {
        {
            // The inner scope destroys this connection before RawDatabase opens its own, so the
            // project rows exist before the bulk inserts refer to their ids.
            SQLiteProjectDatabase database(db_path_);
            database.save_project(project(QStringLiteral("a-1"), QStringLiteral("Alpha"), QStringLiteral("vendor-x"),
                                          QStringLiteral("ide-1")));
            database.save_project(project(QStringLiteral("a-2"), QStringLiteral("Alpha"), QStringLiteral("vendor-y"),
                                          QStringLiteral("ide-2")));
            database.save_project(project(QStringLiteral("b-1"), QStringLiteral("Beta"), QStringLiteral("vendor-x"),
                                          QStringLiteral("ide-2")));
            database.save_project(project(QStringLiteral("g-1"), QStringLiteral("Gamma (old)"),
                                          QStringLiteral("vendor-y"), QStringLiteral("ide-1")));
        }
        // Alpha: for i from 1 to 2000, every i with i % 3 = 0 goes to a-2, so a-2 gets 666
        // versions and a-1 gets 1334. The month is 1 + (i / 7) % 12 and the fraction is i / 7, so
        // i = 7..13 share 2024-02-01T00:00:00.0001, and i = 77..83 (i / 7 = 11) fall in December.
        RawDatabase raw(db_path_);
        // Times repeat every seven versions so that equal times are ordered by version id.
        QVERIFY(
            raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                     " INSERT INTO versions (version_id, project_id, version, file_name, file_size,"
                     " download_url, updated_time, location, location_key)"
                     " SELECT printf('v-%05d', i), CASE WHEN i % 3 = 0 THEN 'a-2' ELSE 'a-1' END, i, 'f.zip', i,"
                     " 'u', printf('2024-%02d-01T00:00:00', 1 + (i / 7) % 12) || printf('.%04d', i / 7), '/s/' || i,"
                     " '/s/' || i FROM n"));
        // Beta: 500 versions all at 2025-01-01T00:00:00, newer than every Alpha time, so within
        // Beta only the version id orders them.
        QVERIFY(raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                         " INSERT INTO versions (version_id, project_id, version, file_name, file_size,"
                         " download_url, updated_time, location, location_key)"
                         " SELECT printf('b-%05d', i), 'b-1', i, 'f.zip', i, 'u', '2025-01-01T00:00:00',"
                         " '/b/' || i, '/b/' || i FROM n"));
        // Gamma (old): 100 versions at 2020-06-01, older than every other version, so this name
        // sorts last wherever order follows the newest version.
        QVERIFY(raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                         " INSERT INTO versions (version_id, project_id, version, file_name, file_size,"
                         " download_url, updated_time, location, location_key)"
                         " SELECT printf('g-%05d', i), 'g-1', i, 'f.zip', i, 'u', '2020-06-01T00:00:00',"
                         " '/g/' || i, '/g/' || i FROM n"));
    }

private slots:
    // Qt Test runs init() before each test function, so every test starts with its own empty
    // directory and no database file.
    void init()
    {
        scratch_ = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch_->isValid());
        db_path_ = scratch_->filePath(QStringLiteral("project_sync.db"));
    }

    // Page after page from each last row's key lists exactly what read_history lists, however
    // the page size falls against runs of equal times and the two projects of one name.
    void pages_by_key_list_the_whole_history_in_order_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("page_rows");
        // Alpha holds 2000 versions: pages of 200 give ten full pages and then an empty eleventh
        // read. Pages of 7 give 285 full pages and a last page of 5.
        QTest::newRow("two projects of one name, pages of 200") << QStringLiteral("Alpha") << 200;
        QTest::newRow("two projects of one name, pages of 7 (one run of equal times)") << QStringLiteral("Alpha") << 7;
        // Beta's 500 equal times give 7 full pages of 64 and a last page of 52, so every border
        // falls inside a run of equal times.
        QTest::newRow("every version at one time, pages of 64") << QStringLiteral("Beta") << 64;
        // Gamma's 100 versions come back in one short page, so the loop stops after its first
        // read.
        QTest::newRow("page larger than the history") << QStringLiteral("Gamma (old)") << 1000;
    }

    void pages_by_key_list_the_whole_history_in_order()
    {
        QFETCH(QString, name);
        QFETCH(int, page_rows);
        fill_three_names();
        HistoryQuery query(db_path_);
        QStringList paged;
        // No key on the first call, so the first page starts at the top of the history.
        std::optional<HistoryQuery::RowKey> after;
        for (;;) {
            const QList<QVariantMap> page = query.page(name, page_rows, after);
            // No page may exceed the requested size, even when a run of equal times crosses its
            // end.
            QVERIFY(page.size() <= page_rows);
            paged += ids_of(page);
            // A page shorter than asked means the end. A full page is always followed by another
            // read, which may come back empty.
            if (page.size() < page_rows)
                break;
            // The next page is requested by the last row's key rather than by a row offset.
            after = HistoryQuery::key_of(page.constLast());
        }
        // Equality with read_history shows that no row was skipped or repeated at a page border
        // and that both orders agree.
        QCOMPARE(paged, listed_ids(db_path_, name));
    }

    void project_counts_come_from_one_grouped_read_data()
    {
        QTest::addColumn<HistoryQuery::Narrowing>("narrowing");
        QTest::addColumn<QStringList>("expected");
        // Names are ordered by their newest version: Beta in 2025, Alpha in 2024, Gamma in 2020.
        // Alpha's two projects add to 1334 + 666 = 2000.
        QTest::newRow("no narrowing: every name, newest first, shared names counted together")
            << HistoryQuery::Narrowing{}
            << QStringList{QStringLiteral("Beta=500"), QStringLiteral("Alpha=2000"), QStringLiteral("Gamma (old)=100")};
        // Only the December 2024 times reach the bound: i / 7 = 11, 23, ..., 275 gives 23 runs of
        // seven versions, 161 in all. Beta in 2025 counts in full and Gamma in 2020 drops out.
        QTest::newRow("from a time: only the versions at or after it count")
            << HistoryQuery::Narrowing{QStringLiteral("2024-12-01T00:00:00"), {}, {}}
            << QStringList{QStringLiteral("Beta=500"), QStringLiteral("Alpha=161")};
        // vendor-y owns a-2 with its 666 versions and g-1, so Alpha counts only a-2's share.
        QTest::newRow("one vendor: the projects of that vendor only")
            << HistoryQuery::Narrowing{{}, {QStringLiteral("vendor-y")}, {}}
            << QStringList{QStringLiteral("Alpha=666"), QStringLiteral("Gamma (old)=100")};
        // vendor-x owns a-1 and b-1, but only b-1 uses ide-2.
        QTest::newRow("vendor and IDE together narrow both ways")
            << HistoryQuery::Narrowing{{}, {QStringLiteral("vendor-x")}, {QStringLiteral("ide-2")}}
            << QStringList{QStringLiteral("Beta=500")};
        QTest::newRow("an IDE no project has: nothing")
            << HistoryQuery::Narrowing{{}, {}, {QStringLiteral("ide-none")}} << QStringList{};
    }

    void project_counts_come_from_one_grouped_read()
    {
        QFETCH(HistoryQuery::Narrowing, narrowing);
        QFETCH(QStringList, expected);
        fill_three_names();
        HistoryQuery query(db_path_);
        QStringList counts;
        // Each count is written as "name=versions", so order and numbers compare in one list.
        for (const auto &count : query.project_counts(narrowing))
            counts.append(count.name + QLatin1Char('=') + QString::number(count.versions));
        QCOMPARE(counts, expected);
    }

    void names_are_searched_in_the_database_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // Only Alpha contains "al"; neither Beta nor Gamma (old) does.
        QTest::newRow("letters in either case") << QStringLiteral("al") << QStringList{QStringLiteral("Alpha")};
        // Two projects named Alpha still yield one entry.
        QTest::newRow("a shared name once") << QStringLiteral("ALPHA") << QStringList{QStringLiteral("Alpha")};
        QTest::newRow("brackets are plain text")
            << QStringLiteral("(old)") << QStringList{QStringLiteral("Gamma (old)")};
        // As a LIKE wildcard, "%" would match every name. No name contains the character, so the
        // expected result is empty.
        QTest::newRow("percent is no wildcard") << QStringLiteral("%") << QStringList{};
        // Empty text returns every distinct name, in alphabetical order.
        QTest::newRow("empty text: every name")
            << QString() << QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma (old)")};
    }

    void names_are_searched_in_the_database()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        fill_three_names();
        HistoryQuery query(db_path_);
        QCOMPARE(query.project_names_containing(text), expected);
    }

    // The window's reader stays open while the sync records versions through its own
    // connection: neither waits, and the reader sees exactly the versions added after its newest.
    void versions_recorded_while_reading_are_the_newer_rows()
    {
        fill_three_names();
        HistoryQuery query(db_path_);
        // Beta's rows all share one time, so the first row of the first page is the newest by
        // version id, and its key marks the newest version the reader has seen.
        const QList<QVariantMap> first = query.page(QStringLiteral("Beta"), 50);
        QCOMPARE(first.size(), 50);
        const HistoryQuery::RowKey newest = HistoryQuery::key_of(first.constFirst());
        // Nothing is newer before any write, so the call returns an empty list.
        QCOMPARE(query.newer_than(QStringLiteral("Beta"), newest), QList<QVariantMap>());

        // A second connection writes while query still holds its own connection.
        SQLiteProjectDatabase writer(db_path_);
        writer.save_version(QStringLiteral("b-1"),
                            version(QStringLiteral("b-new-1"), QStringLiteral("2025-02-01T00:00:00")),
                            QStringLiteral("/b/new-1"));
        writer.save_version(QStringLiteral("b-1"),
                            version(QStringLiteral("b-new-2"), QStringLiteral("2025-03-01T00:00:00")),
                            QStringLiteral("/b/new-2"));
        // A newer Alpha version is added too, to show that newer_than keeps to the name it is
        // given.
        writer.save_version(QStringLiteral("a-1"),
                            version(QStringLiteral("a-new"), QStringLiteral("2025-02-15T00:00:00")),
                            QStringLiteral("/a/new"));
        // Newest first: b-new-2 from March comes before b-new-1 from February.
        QCOMPARE(ids_of(query.newer_than(QStringLiteral("Beta"), newest)),
                 QStringList({QStringLiteral("b-new-2"), QStringLiteral("b-new-1")}));
        // Beta's newest version is now March 2025, later than Alpha's new one from February 2025,
        // so Beta leads the list with 500 + 2 = 502.
        QCOMPARE(query.project_counts().constFirst(), (HistoryQuery::ProjectCount{QStringLiteral("Beta"), 502}));
    }

    void a_missing_file_reads_as_no_history_and_is_not_created()
    {
        // No fill here: no file exists at db_path_.
        HistoryQuery query(db_path_);
        QCOMPARE(query.project_counts(), QList<HistoryQuery::ProjectCount>());
        QCOMPARE(query.page(QStringLiteral("Alpha"), 10), QList<QVariantMap>());
        QCOMPARE(query.project_names_containing(QStringLiteral("a")), QStringList());
        // Reading must not leave an empty database file behind at the path.
        QVERIFY(!QFileInfo::exists(db_path_));
    }

    // The projects list counts along the versions_by_project index, which holds every column it
    // needs: never a read of the versions table itself, nor a look-up of a project per version.
    void project_counts_read_versions_only_through_their_index_data()
    {
        QTest::addColumn<HistoryQuery::Narrowing>("narrowing");
        QTest::newRow("no narrowing") << HistoryQuery::Narrowing{};
        QTest::newRow("time, vendors and IDEs")
            << HistoryQuery::Narrowing{QStringLiteral("2024-01-01T00:00:00"),
                                       {QStringLiteral("vendor-x"), QStringLiteral("vendor-y")},
                                       {QStringLiteral("ide-1")}};
    }

    void project_counts_read_versions_only_through_their_index()
    {
        QFETCH(HistoryQuery::Narrowing, narrowing);
        fill_three_names();
        RawDatabase raw(db_path_);
        // EXPLAIN QUERY PLAN yields one row per plan step; column 3 is SQLite's detail text, such
        // as "SCAN versions USING COVERING INDEX versions_by_project".
        const QByteArray sql = "EXPLAIN QUERY PLAN " + HistoryQuery::project_counts_sql(narrowing).toUtf8();
        const QStringList plan = raw.column(sql.constData(), 3);
        // An empty plan or a "prepare failed" line means the statement was not prepared. On
        // failure the SQL text is printed.
        QVERIFY2(!plan.isEmpty() && !plan.contains(QStringLiteral("prepare failed")), sql.constData());
        QStringList version_reads;
        // Keeps the plan steps that touch the versions table, whether it is named in full or
        // through the alias v.
        for (const QString &line : plan)
            if (line.contains(QStringLiteral(" versions")) || line.startsWith(QStringLiteral("SCAN v")) ||
                line.startsWith(QStringLiteral("SEARCH v")))
                version_reads.append(line);
        // Exactly one step is allowed: a scan of the covering index, with no read of the table and
        // no search per version.
        QCOMPARE(version_reads, QStringList{QStringLiteral("SCAN versions USING COVERING INDEX versions_by_project")});
    }

    // The reads made while the user scrolls find their rows through an index and sort nothing:
    // the hundredth page of a project with a long history costs what the first does.
    void paging_reads_use_an_index_and_sort_nothing_data()
    {
        QTest::addColumn<QByteArray>("sql");
        // Each paging statement becomes a data row named by its own SQL text.
        for (const char *sql : HistoryQuery::paging_statements())
            QTest::newRow(sql) << QByteArray(sql);
    }

    void paging_reads_use_an_index_and_sort_nothing()
    {
        QFETCH(QByteArray, sql);
        fill_three_names();
        RawDatabase raw(db_path_);
        // ANALYZE records statistics for the filled tables, so the planner chooses its plan for
        // data of this size.
        QVERIFY(raw.exec("ANALYZE"));
        const QStringList plan = raw.column(QByteArray("EXPLAIN QUERY PLAN " + sql).constData(), 3);
        QVERIFY2(!plan.isEmpty() && !plan.contains(QStringLiteral("prepare failed")), sql.constData());
        for (const QString &line : plan) {
            // A TEMP B-TREE step means SQLite sorts or deduplicates rows itself, work that would
            // grow with the history being paged.
            QVERIFY2(!line.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan.join(QStringLiteral(" | "))));
            const bool reads_versions =
                line.startsWith(QStringLiteral("SCAN v")) || line.startsWith(QStringLiteral("SEARCH v"));
            // Every step on the versions table must be a search through versions_by_project, never
            // a full scan.
            if (reads_versions)
                QVERIFY2(line.startsWith(QStringLiteral("SEARCH v USING INDEX versions_by_project")) ||
                             line.startsWith(QStringLiteral("SEARCH v USING COVERING INDEX versions_by_project")),
                         qPrintable(plan.join(QStringLiteral(" | "))));
        }
    }
};

// A Qt Test entry point without a GUI application, since these tests touch only files and SQL.
QTEST_GUILESS_MAIN(TestHistoryQuery)
#include "test_history_query.moc"

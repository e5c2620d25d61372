// Fills a history database with a large made-up history, quickly: one transaction of direct
// inserts. Usage: make_history DB_PATH ROWS PROJECTS [ROWS_OF_FIRST_PROJECT]
// The file is prepared by the database class (tables, indexes, migrations); rows made by an
// earlier run (projects named bench-*) are replaced. ROWS_OF_FIRST_PROJECT gives the first
// project that many of the rows and shares the rest among the others. The sync checkpoint is
// moved past every made-up time, so that a sync against a cloud with older projects finds
// nothing new.

#include "helpers/location_key.h"
#include "helpers/sqlite_connection.h"
#include "helpers/sqlite_statement.h"
#include "sqlite_project_database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimeZone>
#include <array>
#include <cstdio>
#include <exception>

using nolvar::location_key;
using nolvar::SqliteConnection;
using nolvar::SQLiteProjectDatabase;
using nolvar::SqliteStatement;

namespace {

// Names that share letters, as real project names do: a search for "al" matches some of them.
const std::array<const char *, 12> kWords{"Pump",   "Valve", "Canal", "Boiler", "Station", "Mill",
                                          "Filter", "Alarm", "Tank",  "Press",  "Turbine", "Dryer"};

QString project_id(int index)
{
    return QStringLiteral("bench-%1").arg(index, 5, 10, QLatin1Char('0'));
}

QString project_name(int index)
{
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromLatin1(kWords[static_cast<std::size_t>(index) % kWords.size()]),
             QString::fromLatin1(kWords[static_cast<std::size_t>(index / 7) % kWords.size()]))
        .arg(index);
}

bool has_location_key(SqliteConnection &connection)
{
    SqliteStatement columns(connection, "PRAGMA table_info(versions)");
    while (columns.step())
        if (columns.text(1) == u"location_key")
            return true;
    return false;
}

int project_of_row(qint64 row, qint64 first_rows, int projects)
{
    if (row < first_rows || projects == 1)
        return 0;
    return 1 + static_cast<int>((row - first_rows) % (projects - 1));
}

void fill(const QString &db_path, qint64 rows, int projects, qint64 first_rows)
{
    {
        SQLiteProjectDatabase prepared(db_path);
    }
    SqliteConnection connection(db_path, SqliteConnection::OpenMode::ReadWrite);
    connection.set_busy_timeout(5000);
    const bool keyed = has_location_key(connection);
    connection.execute("BEGIN IMMEDIATE");
    connection.execute("DELETE FROM versions WHERE project_id LIKE 'bench-%'");
    connection.execute("DELETE FROM projects WHERE project_id LIKE 'bench-%'");
    {
        SqliteStatement insert(connection, "INSERT INTO projects VALUES (?1, ?2, ?3, ?4, ?5)");
        for (int p = 0; p < projects; ++p) {
            insert.bind(1, project_id(p));
            insert.bind(2, project_name(p));
            insert.bind(3, QStringLiteral("vendor-%1").arg(p % 5));
            insert.bind(4, QStringLiteral("ide-config-%1").arg(p % 9));
            insert.bind(5, QStringLiteral("2020-01-01T00:00:00Z"));
            insert.run();
            insert.reset();
        }
    }
    SqliteStatement insert(connection,
                           keyed ? "INSERT INTO versions (version_id, project_id, version, commit_message, file_name,"
                                   " file_size, download_url, updated_time, location, location_key)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                                 : "INSERT INTO versions (version_id, project_id, version, commit_message, file_name,"
                                   " file_size, download_url, updated_time, location)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    const QDateTime start(QDate(2019, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (qint64 r = 0; r < rows; ++r) {
        const int p = project_of_row(r, first_rows, projects);
        const QString version_id = QStringLiteral("bench-v-%1").arg(r);
        // One version every 60 seconds, all of them before the checkpoint below.
        const QString updated = start.addSecs(r * 60).toString(Qt::ISODate);
        const QString location = QStringLiteral("/storage/%1/%2/model.zip").arg(project_name(p)).arg(r);
        insert.bind(1, version_id);
        insert.bind(2, project_id(p));
        insert.bind(3, QString::number(r));
        insert.bind(4, QStringLiteral("Commit %1").arg(r));
        insert.bind(5, QStringLiteral("model.zip"));
        insert.bind(6, qint64(1024) * (1 + r % 5000));
        insert.bind(7, QStringLiteral("https://cloud.example/files/%1").arg(r));
        insert.bind(8, updated);
        insert.bind(9, location);
        if (keyed)
            insert.bind(10, location_key(location));
        insert.run();
        insert.reset();
    }
    SqliteStatement checkpoint(connection, "INSERT INTO sync_state (key, value) VALUES ('last_sync_timestamp', ?1)"
                                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    checkpoint.bind(1, QStringLiteral("2099-01-01T00:00:00Z"));
    checkpoint.run();
    connection.execute("COMMIT");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: make_history DB_PATH ROWS PROJECTS [ROWS_OF_FIRST_PROJECT]\n");
        return 2;
    }
    const qint64 rows = args[2].toLongLong();
    const int projects = std::max(1, args[3].toInt());
    const qint64 first_rows = args.size() > 4 ? args[4].toLongLong() : 0;
    QElapsedTimer timer;
    timer.start();
    try {
        fill(args[1], rows, projects, first_rows);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make_history: %s\n", error.what());
        return 1;
    }
    std::printf("make_history: %lld rows in %d projects in %.1f s\n", static_cast<long long>(rows), projects,
                timer.elapsed() / 1000.0);
    return 0;
}

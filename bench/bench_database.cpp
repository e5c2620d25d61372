// Throughput of the history database as the sync cycle uses it: one save_version per stored
// version, each its own commit. Usage: bench_database [count] [folder]
// The folder defaults to a scratch folder in the current directory, so that the figure is
// measured on a real disk (a temporary folder may be in memory, where syncing costs nothing).

#include "helpers/sqlite_connection.h"
#include "helpers/sqlite_statement.h"
#include "project_types.h"
#include "sqlite_project_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <exception>

using nolvar::ProjectData;
using nolvar::ProjectVersion;
using nolvar::SqliteConnection;
using nolvar::SQLiteProjectDatabase;
using nolvar::SqliteStatement;

namespace {

ProjectVersion make_version(int index)
{
    ProjectVersion version;
    version.id = QStringLiteral("version-%1").arg(index);
    version.version = QString::number(index);
    version.file_name = QStringLiteral("station.zip");
    version.file_size = 1024 * 1024;
    version.download_url = QStringLiteral("https://cloud.example/files/%1").arg(index);
    version.updated_time = QStringLiteral("2024-05-01T10:%1:00Z").arg(index % 60, 2, 10, QLatin1Char('0'));
    version.commitMessage = QStringLiteral("Commit %1").arg(index);
    return version;
}

double per_second(int count, qint64 nanoseconds)
{
    return nanoseconds > 0 ? count * 1e9 / static_cast<double>(nanoseconds) : 0.0;
}

// Process CPU time as well as wall time: on a busy machine the wall figure mostly measures the
// other processes, while the CPU figure shows what the calls cost.
class Stopwatch {
public:
    Stopwatch() { restart(); }
    void restart()
    {
        wall_.start();
        cpu_start_ = std::clock();
    }
    qint64 wall_ns() const { return wall_.nsecsElapsed(); }
    qint64 cpu_ns() const { return static_cast<qint64>((std::clock() - cpu_start_) * (1e9 / CLOCKS_PER_SEC)); }

private:
    QElapsedTimer wall_;
    std::clock_t cpu_start_ = 0;
};

void report(const char *what, int count, const Stopwatch &watch)
{
    const qint64 wall = watch.wall_ns();
    const qint64 cpu = watch.cpu_ns();
    std::printf("%-30s %7d calls in %8.1f ms = %7.0f upserts/s (%7.0f per CPU second)\n", what, count, wall / 1e6,
                per_second(count, wall), per_second(count, cpu));
}

// The same upsert, one connection each, in SQLite's default rollback-journal mode: the
// reference the figures above are measured against (the machine may be shared and busy).
void run_rollback_reference(int count, const QString &folder)
{
    const QString db_path = QDir(folder).filePath(QStringLiteral("reference.db"));
    {
        SqliteConnection setup(db_path, SqliteConnection::OpenMode::ReadWriteCreate);
        setup.execute("CREATE TABLE versions (version_id TEXT PRIMARY KEY, location TEXT NOT NULL)");
    }
    Stopwatch watch;
    for (int i = 0; i < count; ++i) {
        SqliteConnection connection(db_path, SqliteConnection::OpenMode::ReadWrite);
        connection.set_busy_timeout(5000);
        SqliteStatement upsert(connection, "INSERT INTO versions VALUES (?1, ?2) ON CONFLICT(version_id)"
                                           " DO UPDATE SET location = excluded.location");
        upsert.bind(1, QString::number(i));
        upsert.bind(2, QStringLiteral("/storage/Pump Station/1/station.zip"));
        upsert.run();
    }
    report("reference: rollback journal", count, watch);
}

int run(int count, const QString &folder)
{
    const QString db_path = QDir(folder).filePath(QStringLiteral("project_sync.db"));
    SQLiteProjectDatabase database(db_path);
    database.save_project({QStringLiteral("project-1"), QStringLiteral("Pump Station"), QStringLiteral("vendor"),
                           QStringLiteral("ide-config"), QStringLiteral("2024-05-01T10:00:00Z")});

    // The records are built before the clock starts: only the database's work is measured.
    QList<ProjectVersion> versions;
    versions.reserve(count);
    for (int i = 0; i < count; ++i)
        versions.append(make_version(i));
    const QString project_id = QStringLiteral("project-1");
    const QString location = QStringLiteral("/storage/Pump Station/1/station.zip");
    const QString moved = QStringLiteral("/storage/Pump Station/1/station-moved.zip");
    Stopwatch watch;
    for (const ProjectVersion &version : versions)
        database.save_version(project_id, version, location);
    report("save_version (new rows)", count, watch);

    watch.restart();
    for (const ProjectVersion &version : versions)
        database.save_version(project_id, version, moved);
    report("save_version (existing rows)", count, watch);

    watch.restart();
    const auto history = database.get_history();
    std::printf("%-30s %7lld rows in %8.1f ms\n", "get_history", static_cast<long long>(history.size()),
                watch.wall_ns() / 1e6);
    std::printf("database file: %s\n", qPrintable(QDir::toNativeSeparators(db_path)));

    run_rollback_reference(qMax(200, count / 20), folder);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 20000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_database [count] [folder]\n");
        return 2;
    }

    QTemporaryDir scratch(args.size() > 2 ? QDir(args.at(2)).filePath(QStringLiteral("bench_database-XXXXXX"))
                                          : QDir::current().filePath(QStringLiteral("bench_database-XXXXXX")));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    try {
        return run(count, scratch.path());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}

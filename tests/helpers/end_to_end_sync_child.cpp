// Runs one sync cycle in a process of its own, so that a test can kill it in
// the middle of a download and look at what it left behind:
//
//   end_to_end_sync_child <api url> <user name> <password> <home folder> <storage folder> <log folder>
//
// Prints "saved=<n> failed=<n>" when the cycle ends; exits 1 when anything failed.
//
// With NOLVAR_CHILD_KILL_AT_RECORD set to a file path, the child kills itself (as kill -9 would)
// when the cycle is about to record its first batch of stored versions, after writing the batch's
// version ids to that file, one per line: the files are in place, their rows not committed.

#include "default_service_factory.h"
#include "helpers/http_client.h"
#include "helpers/logger.h"
#include "project_manager.h"
#include "sqlite_project_database.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

void kill_this_process()
{
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), 9);
#else
    std::raise(SIGKILL);
#endif
}

class DatabaseKilledAtFirstBatch : public nolvar::SQLiteProjectDatabase {
public:
    DatabaseKilledAtFirstBatch(const QString &db_path, QString batch_file)
        : SQLiteProjectDatabase(db_path), batch_file_(std::move(batch_file))
    {
    }

    void save_versions(const QString &project_id, const QList<nolvar::StoredVersion> &stored) override
    {
        QFile out(batch_file_);
        if (out.open(QIODevice::WriteOnly)) {
            for (const nolvar::StoredVersion &one : stored)
                out.write(one.version.id.toUtf8() + '\n');
            out.close();
        }
        kill_this_process();
        SQLiteProjectDatabase::save_versions(project_id, stored);
    }

private:
    QString batch_file_;
};

class FactoryKillingAtFirstBatch : public nolvar::DefaultServiceFactory {
public:
    explicit FactoryKillingAtFirstBatch(QString batch_file) : batch_file_(std::move(batch_file)) {}

    std::shared_ptr<nolvar::ProjectDatabase> make_database(const QString &db_path, nolvar::LoggingManager *) override
    {
        return std::make_shared<DatabaseKilledAtFirstBatch>(db_path, batch_file_);
    }

private:
    QString batch_file_;
};

std::shared_ptr<nolvar::ServiceFactory> service_factory()
{
    const QString batch_file = qEnvironmentVariable("NOLVAR_CHILD_KILL_AT_RECORD");
    if (batch_file.isEmpty())
        return std::make_shared<nolvar::DefaultServiceFactory>();
    return std::make_shared<FactoryKillingAtFirstBatch>(batch_file);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: end_to_end_sync_child <api url> <user name> <password> <home folder> "
                             "<storage folder> <log folder>\n");
        return 2;
    }
    nolvar::HttpClient::initialise_library();
    try {
        nolvar::LoggingManager log(QStringLiteral("end_to_end_sync_child"), args[6]);
        nolvar::ProjectManager manager(service_factory(), args[4], args[1], args[2], args[3], args[5], &log);
        const nolvar::SyncReport report = manager.sync_now_report();
        std::printf("saved=%d failed=%d\n", report.saved_versions, report.failed_versions);
        return report.had_failures() ? 1 : 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sync failed: %s\n", error.what());
        return 3;
    }
}

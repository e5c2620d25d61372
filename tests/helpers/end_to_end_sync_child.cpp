// Runs one sync cycle in a process of its own, so that a test can kill it in
// the middle of a download and look at what it left behind:
//
//   end_to_end_sync_child <api url> <user name> <password> <home folder> <storage folder> <log folder>
//
// Prints "saved=<n> failed=<n>" when the cycle ends; exits 1 when anything failed.

#include "default_service_factory.h"
#include "helpers/http_client.h"
#include "helpers/logger.h"
#include "project_manager.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <memory>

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
        nolvar::ProjectManager manager(std::make_shared<nolvar::DefaultServiceFactory>(), args[4], args[1], args[2],
                                       args[3], args[5], &log);
        const nolvar::SyncReport report = manager.sync_now_report();
        std::printf("saved=%d failed=%d\n", report.saved_versions, report.failed_versions);
        return report.had_failures() ? 1 : 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sync failed: %s\n", error.what());
        return 3;
    }
}

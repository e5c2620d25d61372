#include "cli/command_line.h"
#include "helpers/logger.h"
#include "project_types.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char *argv[])
{
    if (nolvar::cli::is_command(argc, argv))
        return nolvar::cli::run(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NOLVAR"));
    QCoreApplication::setApplicationName(QStringLiteral("Sync Client"));
    QCoreApplication::setApplicationVersion(nolvar::application_version());

    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--version"))) {
        QTextStream(stdout) << QStringLiteral("nolvar-sync ") << nolvar::application_version() << Qt::endl;
        return 0;
    }

    nolvar::LoggingManager log(QStringLiteral("nolvar_sync"), QDir::home().filePath(QStringLiteral(".nolvar_sync/logs")));
    log.info(QStringLiteral("Sync Client %s started"), nolvar::application_version());
    return 0;
}

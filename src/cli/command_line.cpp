#include "cli/command_line.h"

#include "cli/autostart_command.h"
#include "cli/command_context.h"
#include "cli/configure_command.h"
#include "cli/exit_codes.h"
#include "cli/history_command.h"
#include "cli/policy_command.h"
#include "cli/sync_once_command.h"
#include "cli/usage_error.h"
#include "helpers/http_client.h"
#include "helpers/logger.h"
#include "project_types.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTextStream>

namespace nolvar::cli {

namespace {

const char *const kHelpOptions[] = {"-h", "--help", "-?", "--help-all", "help"};
const char *const kVersionOptions[] = {"-v", "--version"};

template <size_t N> bool is_one_of(const QByteArray &argument, const char *const (&names)[N])
{
    for (const char *name : names)
        if (argument == name)
            return true;
    return false;
}

QString usage_text()
{
    return QStringLiteral(
        "Usage: nolvar-sync [COMMAND] [options]\n"
        "\n"
        "Sync Client keeps a local folder in step with the project files stored in the NOLVAR cloud.\n"
        "Without a command it starts the tray application.\n"
        "\n"
        "Commands:\n"
        "  configure   Show the settings, or change them (--username, --password-stdin, --api-url,\n"
        "              --local-path, --sync-interval)\n"
        "  policy      Show or change which projects and versions the sync handles\n"
        "  sync-once   Run one sync now, as a timed sync does, and report every version\n"
        "  history     List the stored versions, newest first (--json for scripts)\n"
        "  autostart   Start the tray application at login: enable, disable or status\n"
        "\n"
        "Options:\n"
        "  -h, --help     Show this help\n"
        "  -v, --version  Show the version\n"
        "\n"
        "Run 'nolvar-sync COMMAND --help' for the options of a command.\n"
        "\n"
        "Environment:\n"
        "  NOLVAR_API_URL  the cloud service's base address; overrides the saved one\n"
        "\n"
        "Exit status: 0 success, 1 the sync met failures, 2 bad input or no usable credential store,\n"
        "3 the sync is not configured.\n");
}

int run_command(const QString &name, const QStringList &arguments, CommandContext &context)
{
    if (name == QLatin1String(ConfigureCommand::kName))
        return ConfigureCommand(context).run(arguments);
    if (name == QLatin1String(PolicyCommand::kName))
        return PolicyCommand(context).run(arguments);
    if (name == QLatin1String(SyncOnceCommand::kName))
        return SyncOnceCommand(context).run(arguments);
    if (name == QLatin1String(HistoryCommand::kName))
        return HistoryCommand(context).run(arguments);
    if (name == QLatin1String(AutostartCommand::kName))
        return AutostartCommand(context).run(arguments);
    throw UsageError(QStringLiteral("unknown command '") + name +
                     QStringLiteral("'; run 'nolvar-sync --help' for the commands"));
}

} // namespace

bool is_command(int argc, char **argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return false;
    const QByteArray first(argv[1]);
    if (first.isEmpty())
        return false;
    // A word is a command, also a mistyped one, which then gets an error instead of the tray.
    if (!first.startsWith('-'))
        return true;
    return is_one_of(first, kHelpOptions) || is_one_of(first, kVersionOptions);
}

int run(int argc, char **argv)
{
    // libcurl's process-wide set-up must come before any thread exists.
    HttpClient::initialise_library();

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NOLVAR"));
    QCoreApplication::setApplicationName(QStringLiteral("Sync Client"));
    QCoreApplication::setApplicationVersion(application_version());

    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    const QByteArray first = arguments.value(1).toLocal8Bit();
    if (is_one_of(first, kHelpOptions)) {
        out << usage_text();
        return exit_code::kSuccess;
    }
    if (is_one_of(first, kVersionOptions)) {
        out << "nolvar-sync " << application_version() << Qt::endl;
        return exit_code::kSuccess;
    }

    const QString command = arguments.value(1);
    CommandContext context(out, err);
    try {
        return run_command(command, arguments.mid(1), context);
    } catch (const UsageError &error) {
        err << "nolvar-sync: " << error.message() << Qt::endl;
        return exit_code::kBadInput;
    } catch (const CredentialStoreError &error) {
        err << "nolvar-sync: the credential store cannot be used: " << error.message() << Qt::endl;
        return exit_code::kBadInput;
    } catch (const std::exception &error) {
        Logger::named(QStringLiteral("nolvar_sync"))->exception(QStringLiteral("Command '%s' failed"), command);
        err << "nolvar-sync " << command << ": " << QString::fromUtf8(error.what()) << Qt::endl;
        return exit_code::kSyncFailed;
    }
}

} // namespace nolvar::cli

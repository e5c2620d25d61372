/*
 * Turns the process's arguments into one headless command and its exit status. run sets up libcurl
 * and a QCoreApplication, narrows the permissions of the program's files, then hands the arguments
 * to dispatch. dispatch tries the help and version options first, then the help command, then the
 * rows of kCommands, and otherwise throws a UsageError built by unknown_argument. Every command is
 * reached through its row's function pointer, with one CommandContext shared for the whole run.
 * Errors thrown below dispatch are caught in run, written as one line on standard error and turned
 * into a status from exit_codes.h.
 */
#include "cli/command_line.h"

#include "cli/autostart_command.h"
#include "cli/command_context.h"
#include "cli/configure_command.h"
#include "cli/exit_codes.h"
#include "cli/history_command.h"
#include "cli/policy_command.h"
#include "cli/sync_once_command.h"
#include "cli/terminal_output.h"
#include "cli/tray_arguments.h"
#include "cli/usage_error.h"
#include "cli/verify_command.h"
#include "helpers/control_characters.h"
#include "helpers/http_client.h"
#include "helpers/logger.h"
#include "helpers/private_files.h"
#include "project_types.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

#include <QCoreApplication>
#include <QTextStream>

namespace nolvar::cli {

namespace {

// One command of the command line. A new command is one more row here and a class of its own;
// its --help, `help COMMAND` and the usage text follow from the row.
struct CommandEntry {
    // Compared exactly with the first argument by find_command and printed in the usage text; the
    // rows fill it from each command's kName.
    const char *name;
    const char *summary;
    // Receives the whole argument list with the command's own name first, and returns the
    // process's exit status.
    int (*run)(CommandContext &context, const QStringList &arguments);
};

// Builds the command on the shared context and runs it. As a template, it gives each row a plain
// function pointer without a wrapper written by hand.
template <typename Command> int run_as(CommandContext &context, const QStringList &arguments)
{
    return Command(context).run(arguments);
}

// The order of the rows is the order of the Commands section in the usage text. find_command
// returns the first matching row, so a name listed twice would reach only its first row.
const CommandEntry kCommands[] = {
    {ConfigureCommand::kName, "Show the settings, or change them and save them", &run_as<ConfigureCommand>},
    {PolicyCommand::kName, "Show or change which projects and versions the sync handles", &run_as<PolicyCommand>},
    {SyncOnceCommand::kName, "Run one sync now and report every version (a progress line on a terminal)",
     &run_as<SyncOnceCommand>},
    {HistoryCommand::kName, "List the stored versions, newest first (--json for scripts)", &run_as<HistoryCommand>},
    {VerifyCommand::kName, "Check every stored version against its recorded checksum; --record, --repair",
     &run_as<VerifyCommand>},
    {AutostartCommand::kName, "Start the tray application at login: enable, disable or status",
     &run_as<AutostartCommand>},
};

// A linear, case-sensitive search: 'Configure' finds no row. Returns null when nothing matches,
// which dispatch turns into an unknown-argument error.
const CommandEntry *find_command(const QString &name)
{
    for (const CommandEntry &command : kCommands)
        if (name == QLatin1StringView(command.name))
            return &command;
    return nullptr;
}

// Matched only against the first argument, so a '--help' that follows a command name goes to that
// command's own parser instead.
const QStringList kHelpOptions{QStringLiteral("-h"), QStringLiteral("--help"), QStringLiteral("-?"),
                               QStringLiteral("--help-all")};
const QStringList kVersionOptions{QStringLiteral("-v"), QStringLiteral("--version")};
const QString kHelpCommand = QStringLiteral("help");
// Appended to every usage error in this file, so each refusal points at the help.
const QString kSeeHelp = QStringLiteral("; run 'nolvar-sync --help' for the commands and options");

QString usage_text()
{
    QString commands;
    // Each name is padded to 11 characters so the summaries start in one column. For example,
    // 'configure' (9 characters) gets two spaces more, then the format's own space. A longer name
    // is not cut and pushes its summary to the right.
    for (const CommandEntry &command : kCommands)
        commands += QStringLiteral("  %1 %2\n")
                        .arg(QString::fromLatin1(command.name).leftJustified(11), QString::fromLatin1(command.summary));
    return QStringLiteral("Usage: nolvar-sync [COMMAND] [options]\n"
                          "\n"
                          "Sync Client keeps a local folder in step with the project files stored in the NOLVAR "
                          "cloud.\n"
                          "Without arguments it starts the tray application.\n"
                          "\n"
                          "Commands:\n") +
           commands +
           QStringLiteral("\n"
                          "Options:\n"
                          "  -h, --help     Show this help\n"
                          "  -v, --version  Show the version\n"
                          "\n"
                          "Run 'nolvar-sync help COMMAND' or 'nolvar-sync COMMAND --help' for the options of a "
                          "command.\n"
                          "\n"
                          "Environment:\n"
                          "  NOLVAR_API_URL  the cloud service's base address; overrides the saved one\n"
                          "\n"
                          "Exit status: 0 success, 1 the sync met failures, 2 bad input or a credential store or\n"
                          "settings file that cannot be used, 3 the sync is not configured, 4 versions set aside\n"
                          "still wait, 5 verify found the local copy not whole.\n");
}

// --help and --version stand alone: anything after them is a mistake worth pointing out.
void expect_alone(const QStringList &arguments)
{
    // For example 'nolvar-sync --version now' is refused, naming 'now', rather than printing the
    // version and ignoring the rest.
    if (arguments.size() > 1)
        throw UsageError(arguments.constFirst() + QStringLiteral(" takes no further arguments, not '") +
                         arguments.at(1) + u'\'' + kSeeHelp);
}

// `help` alone is the usage text; `help COMMAND` is that command's own help.
int run_help(const QStringList &arguments, CommandContext &context)
{
    if (arguments.size() == 1) {
        context.out() << usage_text();
        return exit_code::kSuccess;
    }
    // 'help configure policy' is refused with both names quoted, instead of showing only the first
    // command's help.
    if (arguments.size() > 2)
        throw UsageError(QStringLiteral("help takes one command, not '") + arguments.mid(1).join(u' ') + u'\'' +
                         kSeeHelp);
    const CommandEntry *command = find_command(arguments.at(1));
    if (!command)
        throw UsageError(QStringLiteral("unknown command '") + arguments.at(1) + u'\'' + kSeeHelp);
    // Runs the command as if it were given 'COMMAND --help', so the help comes from the command's
    // own parser and reads the same either way.
    return command->run(context, {arguments.at(1), QStringLiteral("--help")});
}

// Picks the most telling message for an argument list that no row matched. It returns the error
// rather than throwing it; dispatch throws it.
UsageError unknown_argument(const QStringList &arguments)
{
    const QString &first = arguments.constFirst();
    // An empty first argument gets its own message, since quoting it would show only two quote
    // marks.
    if (first.isEmpty())
        return UsageError(QStringLiteral("an empty argument is neither a command nor an option") + kSeeHelp);
    // A positive index means the first argument passed as a tray option and a later one did not,
    // so the message speaks of the tray's options rather than of commands.
    const qsizetype stray = first_non_tray_argument(arguments);
    if (stray > 0) {
        const QString &argument = arguments.at(stray);
        return UsageError(QStringLiteral("the tray application takes only Qt's own options, and '") + argument +
                          (argument.isEmpty() ? QStringLiteral("' (empty)") : QStringLiteral("'")) +
                          QStringLiteral(" is not one of them or lacks its value") + kSeeHelp);
    }
    // A leading dash reads as an unknown option; anything else reads as a mistyped command name.
    if (first.startsWith(u'-'))
        return UsageError(QStringLiteral("unknown option '") + first + u'\'' + kSeeHelp);
    return UsageError(QStringLiteral("unknown command '") + first + u'\'' + kSeeHelp);
}

int dispatch(const QStringList &arguments, CommandContext &context)
{
    // value(0) gives an empty string when there are no arguments, so the comparisons below need no
    // size check.
    const QString first = arguments.value(0);
    if (kHelpOptions.contains(first)) {
        expect_alone(arguments);
        context.out() << usage_text();
        return exit_code::kSuccess;
    }
    if (kVersionOptions.contains(first)) {
        expect_alone(arguments);
        context.out() << "nolvar-sync " << application_version() << Qt::endl;
        return exit_code::kSuccess;
    }
    if (first == kHelpCommand)
        return run_help(arguments, context);
    // The command receives every argument, its own name first, which its CommandParser passes to
    // QCommandLineParser in the program name's place.
    if (const CommandEntry *command = find_command(first))
        return command->run(context, arguments);
    throw unknown_argument(arguments);
}

QStringList arguments_of(int argc, char **argv)
{
    QStringList arguments;
    // Starts at 1 to skip the program's name. A null entry becomes an empty string instead of
    // being dropped, so the arguments keep their positions.
    for (int i = 1; i < argc; ++i)
        arguments.append(argv[i] ? QString::fromLocal8Bit(argv[i]) : QString());
    return arguments;
}

} // namespace

bool is_command(const QStringList &arguments)
{
    // A non-negative index means some argument is not one the tray application takes, so the whole
    // list goes to the command line.
    return first_non_tray_argument(arguments) >= 0;
}

bool is_command(int argc, char **argv)
{
    return is_command(arguments_of(argc, argv));
}

int run(int argc, char **argv)
{
    // libcurl's process-wide set-up must come before any thread exists.
    HttpClient::initialise_library();

    QCoreApplication app(argc, argv);
    // The default location of QSettings is derived from these names, so they are set before the
    // context and its settings store are used.
    QCoreApplication::setOrganizationName(QStringLiteral("NOLVAR"));
    QCoreApplication::setApplicationName(QStringLiteral("Sync Client"));
    QCoreApplication::setApplicationVersion(application_version());

    QTextStream out(stdout);
    QTextStream err(stderr);
    // mid(1) drops the program's name, as arguments_of does.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Kept only to name the command in the handlers' messages and log lines below; it may be empty
    // or an unknown word.
    const QString command = arguments.value(0);
    // stdout_takes_progress_line() is asked once here and passed on, so commands can tell whether
    // a progress line may be drawn on standard output.
    CommandContext context(out, err, stdout_takes_progress_line());
    // Files that an earlier run made with the umask's modes become the user's alone. Nothing is
    // created here: a refused command leaves nothing on disk.
    private_files::restrict_tree(private_files::program_folder(context.home_dir()));
    private_files::restrict_file(context.settings_store().settings_location());
    // The first matching handler wins, so the narrower error types stand before std::exception.
    // Each handler writes one line to standard error and picks the status.
    try {
        return dispatch(arguments, context);
    } catch (const UsageError &error) {
        // Usage messages can quote arguments as they were typed, so control characters in them are
        // escaped before they reach the terminal.
        err << "nolvar-sync: " << escape_control_characters(error.message()) << Qt::endl;
        return exit_code::kBadInput;
    } catch (const CredentialStoreError &error) {
        err << "nolvar-sync: the credential store cannot be used: " << error.message() << Qt::endl;
        return exit_code::kBadInput;
    } catch (const LogFileError &error) {
        err << "nolvar-sync: the log cannot be used: " << escape_control_characters(QString::fromUtf8(error.what()))
            << Qt::endl;
        return exit_code::kUnusable;
    } catch (const SettingsWriteError &error) {
        // Logged with the command's name before the short line goes to standard error.
        Logger::named(QStringLiteral("nolvar_sync"))->error(QStringLiteral("Command '%s' failed: %s"), command, error);
        err << "nolvar-sync: " << error.message() << "; nothing was changed." << Qt::endl;
        return exit_code::kBadInput;
    } catch (const std::exception &error) {
        // Any other failure is logged with its exception and reported under the command's name
        // with status kSyncFailed.
        Logger::named(QStringLiteral("nolvar_sync"))->exception(QStringLiteral("Command '%s' failed"), command);
        err << "nolvar-sync " << escape_control_characters(command) << ": "
            << escape_control_characters(QString::fromUtf8(error.what())) << Qt::endl;
        return exit_code::kSyncFailed;
    }
}

} // namespace nolvar::cli

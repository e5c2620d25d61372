/*
 * Runs the autostart command. It takes the action word out of the arguments, hands the rest to the
 * option parser, then enables, disables or reports the login entry of this very program through
 * AutostartEntry.
 */
#include "cli/autostart_command.h"

#include "cli/autostart_entry.h"
#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/usage_error.h"

#include <QCoreApplication>
#include <QTextStream>

namespace nolvar::cli {

AutostartCommand::AutostartCommand(CommandContext &context) : context_(context)
{
}

int AutostartCommand::run(const QStringList &arguments)
{
    CommandParser parser(QString::fromLatin1(kName),
                         QStringLiteral("Makes the tray application start at login, or not: 'enable', 'disable' or "
                                        "'status' (the default)."));
    // The action is the one positional word; the parser takes options only.
    QStringList options = arguments;
    // Only the second argument can be the action, and only when it does not start with '-';
    // "autostart --help" therefore leaves the action at "status".
    const QString action = arguments.size() > 1 && !arguments.at(1).startsWith(u'-') ? options.takeAt(1)
                                                                                    : QStringLiteral("status");
    // A true result from the parser ends the command with success before any entry is touched.
    if (parser.parse(options, context_.out()))
        return exit_code::kSuccess;

    // The entry starts the running executable, wherever it is installed.
    const AutostartEntry entry(QCoreApplication::applicationFilePath());
    QTextStream &out = context_.out();
    if (action == QLatin1String("enable")) {
        entry.enable();
        out << "Sync Client starts at login: " << entry.location() << Qt::endl;
    } else if (action == QLatin1String("disable")) {
        if (entry.disable())
            out << "Sync Client no longer starts at login (removed " << entry.location() << ")" << Qt::endl;
        else
            out << "Sync Client was not set to start at login" << Qt::endl;
    } else if (action == QLatin1String("status")) {
        if (entry.is_enabled())
            out << "enabled: " << entry.location() << Qt::endl;
        else
            out << "disabled" << Qt::endl;
    } else {
        // An unknown word is refused only after parsing, so "autostart foo --help" still answers
        // the help.
        throw UsageError(QStringLiteral("unknown autostart action '%1'; use enable, disable or status").arg(action));
    }
    return exit_code::kSuccess;
}

} // namespace nolvar::cli

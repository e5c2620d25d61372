/*
 * Wraps QCommandLineParser for one command. The command adds its options, parse checks the
 * arguments, and the getters then read the values. Every problem becomes a UsageError that names
 * the command and points at its --help. Help is printed to the given stream instead of ending the
 * process.
 */
#include "cli/command_parser.h"

#include "cli/usage_error.h"

#include <QTextStream>

namespace nolvar::cli {

CommandParser::CommandParser(const QString &command, const QString &description)
    : command_(command),
      help_option_(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."))
{
    parser_.setApplicationDescription(description);
    parser_.addOption(help_option_);
}

void CommandParser::add_option(const QCommandLineOption &option)
{
    parser_.addOption(option);
}

bool CommandParser::parse(const QStringList &arguments, QTextStream &out)
{
    // QCommandLineParser takes the first argument, here the command's name, as the program name. A
    // false result means an unknown option or an option given without its value.
    if (!parser_.parse(arguments))
        throw UsageError(command_ + QStringLiteral(": ") + parser_.errorText() + QStringLiteral(" (see 'nolvar-sync ") +
                         command_ + QStringLiteral(" --help')"));
    // Checked before the positional arguments, so 'configure stray --help' still prints the help.
    if (parser_.isSet(help_option_)) {
        out << help_text();
        out.flush();
        return true;
    }
    const QStringList extra = parser_.positionalArguments();
    if (!extra.isEmpty())
        throw UsageError(command_ + QStringLiteral(": unexpected argument '") + extra.constFirst() +
                         QStringLiteral("' (see 'nolvar-sync ") + command_ + QStringLiteral(" --help')"));
    return false;
}

int CommandParser::integer_value(const QCommandLineOption &option, int minimum, int maximum) const
{
    const QString text = parser_.value(option).trimmed();
    bool ok = false;
    const int number = text.toInt(&ok);
    // toInt fails on empty text, fractions and numbers beyond int, and all of these are refused
    // alike. ' 15 ' is read as 15, while the message quotes the value untrimmed.
    if (!ok || number < minimum || number > maximum)
        throw UsageError(QStringLiteral("%1: --%2 wants a whole number from %3 to %4, not '%5'")
                             .arg(command_, option.names().constLast(), QString::number(minimum),
                                  QString::number(maximum), parser_.value(option)));
    return number;
}

QString CommandParser::help_text() const
{
    // QCommandLineParser names the program file in its first line; the command belongs there too.
    const QString generated = parser_.helpText();
    const qsizetype first_line_end = generated.indexOf(u'\n');
    return QStringLiteral("Usage: nolvar-sync ") + command_ + QStringLiteral(" [options]\n") +
           (first_line_end >= 0 ? generated.mid(first_line_end) : QString());
}

} // namespace nolvar::cli

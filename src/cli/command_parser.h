#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class QTextStream;

namespace nolvar::cli {

// The options of one command. Parses without exiting the process: bad input becomes a UsageError,
// so that every command reports it the same way.
class CommandParser {
public:
    CommandParser(const QString &command, const QString &description);

    void add_option(const QCommandLineOption &option);

    // `arguments` starts with the command's name. Prints the command's help and returns true when
    // --help was asked. Throws UsageError for unknown options, missing values and extra arguments.
    bool parse(const QStringList &arguments, QTextStream &out);

    bool is_set(const QCommandLineOption &option) const { return parser_.isSet(option); }
    QString value(const QCommandLineOption &option) const { return parser_.value(option); }
    // The option's value as a whole number in [minimum, maximum]; throws UsageError otherwise.
    int integer_value(const QCommandLineOption &option, int minimum, int maximum) const;
    // True when any option was given.
    bool has_options() const { return !parser_.optionNames().isEmpty(); }

    QString help_text() const;

private:
    QString command_;
    QCommandLineParser parser_;
    QCommandLineOption help_option_;
};

} // namespace nolvar::cli

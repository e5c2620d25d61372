#include "cli/configure_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/password_input.h"
#include "cli/settings_printer.h"
#include "cli/usage_error.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

#include <QDir>
#include <QTextStream>
#include <QUrl>

namespace nolvar::cli {

namespace {

// The Settings window's limits for the sync interval, in minutes.
constexpr int kMinSyncInterval = 1;
constexpr int kMaxSyncInterval = 1440;

// An empty address is allowed: the program then falls back to the default endpoint.
void check_api_url(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        throw UsageError(QStringLiteral("configure: --api-url wants the service's base address, such as "
                                        "https://cloud.example.com, not '") +
                         text + u'\'');
}

// A relative folder means one below the current directory now, not wherever a later sync runs.
QString absolute_folder(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QString();
    return QDir::cleanPath(QDir::current().absoluteFilePath(text.trimmed()));
}

} // namespace

ConfigureCommand::ConfigureCommand(CommandContext &context) : context_(context)
{
}

int ConfigureCommand::run(const QStringList &arguments)
{
    CommandParser parser(QString::fromLatin1(kName),
                         QStringLiteral("Shows the saved settings, or changes the given ones and saves them. "
                                        "The password is read from standard input and kept in the operating "
                                        "system's credential store, never on the command line."));
    const QCommandLineOption username(QStringLiteral("username"), QStringLiteral("Account name for sign-in."),
                                      QStringLiteral("U"));
    const QCommandLineOption password_stdin(QStringLiteral("password-stdin"),
                                            QStringLiteral("Read the password from the first line of standard "
                                                           "input."));
    const QCommandLineOption api_url(QStringLiteral("api-url"),
                                     QStringLiteral("Base address of the cloud service (empty: the default "
                                                    "endpoint). NOLVAR_API_URL overrides it."),
                                     QStringLiteral("URL"));
    const QCommandLineOption local_path(
        QStringLiteral("local-path"), QStringLiteral("Folder that receives the version files."), QStringLiteral("DIR"));
    const QCommandLineOption sync_interval(QStringLiteral("sync-interval"),
                                           QStringLiteral("Minutes between timed syncs (1 to 1440)."),
                                           QStringLiteral("MIN"));
    for (const QCommandLineOption &option : {username, password_stdin, api_url, local_path, sync_interval})
        parser.add_option(option);
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;

    // Check every value before anything is read or stored, so that bad input changes nothing.
    if (parser.is_set(api_url))
        check_api_url(parser.value(api_url));
    const int interval =
        parser.is_set(sync_interval) ? parser.integer_value(sync_interval, kMinSyncInterval, kMaxSyncInterval) : 0;

    QtSettingsStore &store = context_.settings_store();
    SyncSettings settings = store.load();
    if (!parser.has_options()) {
        print_settings(context_.out(), settings);
        return exit_code::kSuccess;
    }

    if (parser.is_set(username))
        settings.username = parser.value(username);
    if (parser.is_set(password_stdin)) {
        if (settings.username.isEmpty())
            throw UsageError(QStringLiteral("configure: a password needs a user name (--username); without one "
                                            "it would be stored nowhere"));
        const std::optional<QString> password = read_password_line();
        if (!password)
            throw UsageError(QStringLiteral("configure: --password-stdin found no password on standard input"));
        if (password->isEmpty())
            throw UsageError(QStringLiteral("configure: the password read from standard input is empty"));
        settings.password = *password;
    }
    if (parser.is_set(api_url))
        settings.api_url = parser.value(api_url);
    if (parser.is_set(local_path))
        settings.local_path = absolute_folder(parser.value(local_path));
    if (parser.is_set(sync_interval))
        settings.sync_interval = interval;

    store.save(settings);
    context_.out() << "Settings saved.\n";
    print_settings(context_.out(), settings);
    return exit_code::kSuccess;
}

} // namespace nolvar::cli

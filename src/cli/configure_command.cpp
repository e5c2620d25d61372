#include "cli/configure_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/password_input.h"
#include "cli/setting_checks.h"
#include "cli/settings_printer.h"
#include "cli/usage_error.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

#include <QDir>
#include <QTextStream>

namespace nolvar::cli {

namespace {

// The Settings window's limits for the sync interval, in minutes.
constexpr int kMinSyncInterval = 1;
constexpr int kMaxSyncInterval = 1440;

UsageError bad_value(const QString &option, const QString &value, const QString &problem)
{
    return UsageError(QStringLiteral("configure: --%1 '%2' %3").arg(option, value, problem));
}

// A relative folder means one below the current directory now, not wherever a later sync runs.
QString absolute_folder(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QString();
    return QDir::cleanPath(QDir::current().absoluteFilePath(text.trimmed()));
}

QString read_password()
{
    const std::optional<QString> password = read_password_line();
    if (!password)
        throw UsageError(QStringLiteral("configure: --password-stdin found no password on standard input"));
    if (password->trimmed().isEmpty())
        throw UsageError(QStringLiteral("configure: the password read from standard input is empty or blank"));
    return *password; // stored exactly as typed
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
                                        "system's credential store, never on the command line. Either every "
                                        "given value is saved or nothing changes."));
    const QCommandLineOption username(QStringLiteral("username"),
                                      QStringLiteral("Account name for sign-in. A new name keeps no password of "
                                                     "the old one: give its own with --password-stdin."),
                                      QStringLiteral("U"));
    const QCommandLineOption password_stdin(QStringLiteral("password-stdin"),
                                            QStringLiteral("Read the password from the first line of standard "
                                                           "input."));
    const QCommandLineOption api_url(QStringLiteral("api-url"),
                                     QStringLiteral("Base address of the cloud service, without query or fragment "
                                                    "(empty: the default endpoint). NOLVAR_API_URL overrides it."),
                                     QStringLiteral("URL"));
    const QCommandLineOption local_path(
        QStringLiteral("local-path"),
        QStringLiteral("Folder that receives the version files; it must be a folder or one that can be created."),
        QStringLiteral("DIR"));
    const QCommandLineOption sync_interval(QStringLiteral("sync-interval"),
                                           QStringLiteral("Minutes between timed syncs (1 to 1440)."),
                                           QStringLiteral("MIN"));
    for (const QCommandLineOption &option : {username, password_stdin, api_url, local_path, sync_interval})
        parser.add_option(option);
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;

    // Check every value before anything is read or stored, so that bad input changes nothing.
    if (parser.is_set(username) && parser.value(username).trimmed().isEmpty())
        throw bad_value(QStringLiteral("username"), parser.value(username), QStringLiteral("is blank"));
    if (parser.is_set(api_url)) {
        if (const auto problem = api_url_problem(parser.value(api_url)))
            throw bad_value(QStringLiteral("api-url"), parser.value(api_url), *problem);
    }
    const QString folder = parser.is_set(local_path) ? absolute_folder(parser.value(local_path)) : QString();
    if (!folder.isEmpty()) {
        if (const auto problem = storage_folder_problem(folder))
            throw bad_value(QStringLiteral("local-path"), QDir::toNativeSeparators(folder), *problem);
    }
    const int interval =
        parser.is_set(sync_interval) ? parser.integer_value(sync_interval, kMinSyncInterval, kMaxSyncInterval) : 0;

    QtSettingsStore &store = context_.settings_store();
    SyncSettings settings = store.load();
    if (!parser.has_options()) {
        print_settings(context_.out(), settings);
        return exit_code::kSuccess;
    }

    const QString earlier_username = settings.username;
    if (parser.is_set(username))
        settings.username = parser.value(username); // stored exactly as typed
    if (parser.is_set(password_stdin)) {
        if (settings.username.isEmpty())
            throw UsageError(QStringLiteral("configure: a password needs a user name (--username); without one "
                                            "it would be stored nowhere"));
        settings.password = read_password();
    }
    if (parser.is_set(api_url))
        settings.api_url = parser.value(api_url);
    if (parser.is_set(local_path))
        settings.local_path = folder;
    if (parser.is_set(sync_interval))
        settings.sync_interval = interval;

    context_.log(); // a change is worth its lines in the application log
    store.save_all_or_nothing(settings, parser.is_set(password_stdin) ? QtSettingsStore::PasswordChange::Store
                                                                      : QtSettingsStore::PasswordChange::Keep);
    const SyncSettings saved = store.load();
    context_.out() << "Settings saved.\n";
    print_settings(context_.out(), saved);
    if (saved.username != earlier_username && !saved.username.isEmpty() && saved.password.isEmpty())
        context_.out() << "No password is stored for '" << saved.username << "' yet: give it with --password-stdin.\n";
    return exit_code::kSuccess;
}

} // namespace nolvar::cli

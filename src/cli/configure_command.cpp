/*
 * Implements the configure command. It declares the options, parses them through CommandParser,
 * and validates every given value with SettingsValidator before any password is read, any folder
 * is created or anything is saved. With no options it only prints the saved settings. Otherwise it
 * loads the stored settings, lays the given values over them, reads any passwords from standard
 * input and prepares the storage folder. It then saves through QtSettingsStore, removing the
 * folders it made if that save throws, and saves the two numeric settings separately afterwards.
 * Refusals are UsageErrors worded by refusal and bad_value; after saving, the result is reloaded
 * and printed.
 */
#include "cli/configure_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/password_input.h"
#include "cli/settings_printer.h"
#include "cli/usage_error.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/settings_validation.h"

#include <QDir>
#include <QTextStream>

namespace nolvar::cli {

namespace {

// Quotes the refused value as given, for example "configure: --max-rate 'fast' refused." followed
// by the validator's message.
UsageError bad_value(const QString &option, const QString &value, const QString &problem)
{
    return UsageError(QStringLiteral("configure: --%1 '%2' refused. %3").arg(option, value, problem));
}

// A relative folder means one below the current directory now, not wherever a later sync runs.
QString absolute_folder(const QString &text)
{
    // Empty or blank text stays empty instead of becoming the current directory, so the validator
    // sees an empty value.
    if (text.trimmed().isEmpty())
        return QString();
    // cleanPath folds '.' and '..' and drops a trailing slash: run from /home/u, '../data/'
    // becomes /home/data.
    return QDir::cleanPath(QDir::current().absoluteFilePath(text.trimmed()));
}

// The refusal of the first refused value, naming its option. An address is not shown back: it may
// hold a password.
UsageError refusal(const SettingsProblem &problem, const EnteredSettings &entered)
{
    // Maps the problem's field to its option's name; fields that can hold an address or a
    // credential are refused without their value.
    switch (problem.field) {
    case SettingsProblem::Field::Username:
        return bad_value(QStringLiteral("username"), entered.username.value_or(QString()), problem.message);
    case SettingsProblem::Field::ApiUrl:
        return UsageError(QStringLiteral("configure: --api-url refused. %1").arg(problem.message));
    case SettingsProblem::Field::LocalPath:
        return bad_value(QStringLiteral("local-path"), QDir::toNativeSeparators(entered.local_path.value_or(QString())),
                         problem.message);
    case SettingsProblem::Field::SyncInterval:
        // An interval that was not entered shows as 0 here.
        return bad_value(QStringLiteral("sync-interval"), QString::number(entered.sync_interval.value_or(0)),
                         problem.message);
    case SettingsProblem::Field::DownloadLimit:
        // Quoted as typed, since the download limit stays text until download_limit_of reads it.
        return bad_value(QStringLiteral("max-rate"), entered.download_limit_kib.value_or(QString()), problem.message);
    case SettingsProblem::Field::TrustedCertificates:
        return bad_value(QStringLiteral("ca-file"),
                         QDir::toNativeSeparators(entered.trusted_certificates_file.value_or(QString())),
                         problem.message);
    case SettingsProblem::Field::Proxy:
        // Not shown back: an address may carry a password.
        return UsageError(QStringLiteral("configure: --proxy refused. %1").arg(problem.message));
    case SettingsProblem::Field::ProxyUsername:
        // Like the proxy address, the proxy user name is not quoted back.
        return UsageError(QStringLiteral("configure: --proxy-user refused. %1").arg(problem.message));
    // A password problem has no option value to show, so it falls through to the general message
    // below with the problem alone.
    case SettingsProblem::Field::Password:
        break;
    }
    return UsageError(QStringLiteral("configure: %1").arg(problem.message));
}

// `option` names where the password comes from, `what` what it is for.
QString read_password(const QString &option = QStringLiteral("password-stdin"),
                      const QString &what = QStringLiteral("password"))
{
    // No value from read_password_line becomes a refusal that names the option. A value that is
    // empty or only spaces is refused by the blank check below.
    const std::optional<QString> password = read_password_line();
    if (!password)
        throw UsageError(QStringLiteral("configure: --%1 found no %2 on standard input").arg(option, what));
    if (const QString problem = SettingsValidator::blank_value_problem(*password, what); !problem.isEmpty())
        throw UsageError(
            QStringLiteral("configure: the %1 read from standard input is empty or blank. %2").arg(what, problem));
    return *password; // stored exactly as typed
}

// --proxy's value: "system", "none", or the manual proxy's address.
NetworkOptions proxy_choice(const QString &value, NetworkOptions network)
{
    // Only the keyword is compared regardless of case; a manual address keeps its own case.
    const QString trimmed = value.trimmed();
    if (const std::optional<ProxyMode> mode = proxy_mode_from_name(trimmed.toLower());
        mode && *mode != ProxyMode::Manual) {
        network.proxy_mode = *mode;
        return network;
    }
    network.proxy_mode = ProxyMode::Manual;
    network.proxy_url = trimmed;
    return network;
}

} // namespace

ConfigureCommand::ConfigureCommand(CommandContext &context) : context_(context)
{
}

int ConfigureCommand::run(const QStringList &arguments)
{
    // The description and the option texts make up the command's --help output.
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
                                           QStringLiteral("Minutes between timed syncs (%1 to %2).")
                                               .arg(settings_limits::kMinSyncIntervalMinutes)
                                               .arg(settings_limits::kMaxSyncIntervalMinutes),
                                           QStringLiteral("MIN"));
    const QCommandLineOption full_check_hours(
        QStringLiteral("full-check-hours"),
        QStringLiteral("Hours between syncs that list every project whole, to catch versions the service added "
                       "with an older time (%1 to %2; 0: only with sync-once --full; default %3).")
            .arg(settings_limits::kMinFullReconciliationHours)
            .arg(settings_limits::kMaxFullReconciliationHours)
            .arg(settings_limits::kDefaultFullReconciliationHours),
        QStringLiteral("H"));
    const QCommandLineOption max_rate(QStringLiteral("max-rate"),
                                      QStringLiteral("Download limit in KiB/s for all downloads of a sync together "
                                                     "(%1 to %2; 0: unlimited). Listings are not limited.")
                                          .arg(settings_limits::kMinDownloadLimitKib)
                                          .arg(settings_limits::kMaxDownloadLimitKib),
                                      QStringLiteral("KIB"));
    const QCommandLineOption min_free_mb(
        QStringLiteral("min-free-mb"),
        QStringLiteral("MiB that downloads leave free on the storage folder's disk; a download that would take "
                       "them waits for a later sync (%1 to %2; default %3).")
            .arg(settings_limits::kMinMinFreeMb)
            .arg(settings_limits::kMaxMinFreeMb)
            .arg(settings_limits::kDefaultMinFreeMb),
        QStringLiteral("N"));
    const QCommandLineOption ca_file(
        QStringLiteral("ca-file"),
        QStringLiteral("PEM file of certificates trusted besides the system's roots, such as a company's own "
                       "authority (empty: the system's roots only)."),
        QStringLiteral("PATH"));
    const QCommandLineOption proxy(QStringLiteral("proxy"),
                                   QStringLiteral("How to reach the service: system (the proxy the environment "
                                                  "names; on Windows the user's proxy setting), none (never a "
                                                  "proxy), or a proxy address http://host:port."),
                                   QStringLiteral("system|none|URL"));
    const QCommandLineOption proxy_user(QStringLiteral("proxy-user"),
                                        QStringLiteral("User name for the proxy (empty: the proxy asks for none)."),
                                        QStringLiteral("U"));
    const QCommandLineOption proxy_password_stdin(
        QStringLiteral("proxy-password-stdin"),
        QStringLiteral("Read the proxy's password from standard input (the line after the sign-in password "
                       "when --password-stdin is given too); kept in the credential store."));
    // The options appear in the help text in the order they are added here.
    for (const QCommandLineOption &option :
         {username, password_stdin, api_url, local_path, sync_interval, max_rate, full_check_hours, min_free_mb,
          ca_file, proxy, proxy_user, proxy_password_stdin})
        parser.add_option(option);
    // True only after the help has been printed; the command then ends with success before any
    // value is checked.
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;

    // Check every value before anything is read or stored, so that bad input changes nothing.
    const QString folder = parser.is_set(local_path) ? absolute_folder(parser.value(local_path)) : QString();
    // Out-of-range numbers are refused here by integer_value. The default for an unset option is
    // never stored, because only the options that were given reach entered and settings below.
    const int interval = parser.is_set(sync_interval)
                             ? parser.integer_value(sync_interval, settings_limits::kMinSyncIntervalMinutes,
                                                    settings_limits::kMaxSyncIntervalMinutes)
                             : settings_limits::kDefaultSyncIntervalMinutes;
    const int full_check = parser.is_set(full_check_hours)
                               ? parser.integer_value(full_check_hours, settings_limits::kMinFullReconciliationHours,
                                                      settings_limits::kMaxFullReconciliationHours)
                               : settings_limits::kDefaultFullReconciliationHours;
    const int min_free = parser.is_set(min_free_mb) ? parser.integer_value(min_free_mb, settings_limits::kMinMinFreeMb,
                                                                           settings_limits::kMaxMinFreeMb)
                                                    : settings_limits::kDefaultMinFreeMb;
    // Only the given options are filled in, so the validator judges just what the user is
    // changing.
    EnteredSettings entered;
    if (parser.is_set(username))
        entered.username = parser.value(username);
    if (parser.is_set(api_url))
        entered.api_url = parser.value(api_url);
    if (parser.is_set(local_path))
        entered.local_path = folder;
    if (parser.is_set(sync_interval))
        entered.sync_interval = interval;
    if (parser.is_set(max_rate))
        entered.download_limit_kib = parser.value(max_rate);
    // Made absolute the same way as the folder, so a relative certificate path refers to the
    // current directory.
    const QString certificates = parser.is_set(ca_file) ? absolute_folder(parser.value(ca_file)) : QString();
    if (parser.is_set(ca_file))
        entered.trusted_certificates_file = certificates;
    if (parser.is_set(proxy)) {
        // Starts from empty network options, so the new choice and the given proxy user are
        // checked together with no saved address mixed in.
        entered.proxy = proxy_choice(parser.value(proxy), {});
        entered.proxy->proxy_username = parser.value(proxy_user);
    }
    const SettingsVerdict verdict = SettingsValidator::check(entered);
    // entered holds no proxy when only --proxy-user is given, so the name is checked here; this
    // refusal comes before any of the verdict's own problems.
    if (parser.is_set(proxy_user) && !parser.is_set(proxy)) {
        // Checked as a manual proxy's user name would be; the saved address is not in question here.
        const QString problem = SettingsValidator::proxy_username_problem(
            NetworkOptions{.proxy_mode = ProxyMode::Manual, .proxy_username = parser.value(proxy_user)});
        if (!problem.isEmpty())
            throw refusal(SettingsProblem{SettingsProblem::Field::ProxyUsername, problem}, entered);
    }
    if (!verdict.accepted())
        throw refusal(verdict.problems.first(), entered);

    QtSettingsStore &store = context_.settings_store();
    SyncSettings settings = store.load();
    // has_options counts any option that was given, even --password-stdin alone, so only a bare
    // 'configure' lists the settings.
    if (!parser.has_options()) {
        print_settings(context_.out(), settings);
        print_full_check_hours(context_.out(), full_check_hours_setting(store));
        print_min_free_mb(context_.out(), min_free_mb_setting(store));
        return exit_code::kSuccess;
    }

    // Kept to tell, after saving, whether the user name changed.
    const QString earlier_username = settings.username;
    if (parser.is_set(username))
        settings.username = parser.value(username); // stored exactly as typed
    if (parser.is_set(password_stdin)) {
        // Checked against the merged settings, so a user name saved earlier is enough when none is
        // given now.
        if (settings.username.isEmpty())
            throw UsageError(QStringLiteral("configure: a password needs a user name (--username); without one "
                                            "it would be stored nowhere"));
        // Read only after every check above has passed, so a refusal never consumes standard
        // input.
        settings.password = read_password();
    }
    if (parser.is_set(api_url))
        settings.api_url = parser.value(api_url);
    if (parser.is_set(local_path))
        settings.local_path = folder;
    if (parser.is_set(sync_interval))
        settings.sync_interval = interval;
    if (parser.is_set(max_rate))
        settings.download_limit_kib = SettingsValidator::download_limit_of(parser.value(max_rate)).value_or(0);
    if (parser.is_set(ca_file))
        settings.network.trusted_certificates_file = certificates;
    // Passes the merged network settings, so choosing 'system' or 'none' keeps the other saved
    // network fields, and a manual address replaces only the mode and the address.
    if (parser.is_set(proxy))
        settings.network = proxy_choice(parser.value(proxy), settings.network);
    if (parser.is_set(proxy_user))
        settings.network.proxy_username = parser.value(proxy_user); // stored exactly as typed
    // Read after the sign-in password, as the option's help says: with both options given, the
    // proxy password is the second line of standard input.
    if (parser.is_set(proxy_password_stdin)) {
        // The proxy user name may come from this call or from the saved settings.
        if (settings.network.proxy_username.isEmpty())
            throw UsageError(QStringLiteral("configure: a proxy password needs a proxy user name (--proxy-user); "
                                            "without one it would be stored nowhere"));
        settings.network.proxy_password =
            read_password(QStringLiteral("proxy-password-stdin"), QStringLiteral("proxy password"));
    }

    // The folder is created only now that everything else is known to be fine, and removed again
    // when no file can be written in it.
    QStringList created_folders;
    // Only a newly given folder is prepared. created_folders collects what prepare_storage_folder
    // made, so the catch below can remove it.
    if (parser.is_set(local_path)) {
        const QString problem = SettingsValidator::prepare_storage_folder(folder, &created_folders);
        if (!problem.isEmpty())
            throw bad_value(QStringLiteral("local-path"), QDir::toNativeSeparators(folder), problem);
    }
    // Warnings do not stop the save; they go to standard error only.
    for (const SettingsProblem &warning : verdict.warnings)
        context_.err() << "nolvar-sync: configure: " << warning.message << Qt::endl;

    context_.log(); // a change is worth its lines in the application log
    try {
        // Maps each password option to Store when it was given and to Keep otherwise, so a stored
        // password stays unless its option was given.
        const auto change = [&parser](const QCommandLineOption &option) {
            return parser.is_set(option) ? QtSettingsStore::PasswordChange::Store
                                         : QtSettingsStore::PasswordChange::Keep;
        };
        store.save_all_or_nothing(settings, change(password_stdin), change(proxy_password_stdin));
    } catch (...) {
        SettingsValidator::remove_created_folders(created_folders); // nothing was saved, so nothing is made
        throw;
    }
    // The && stops at the first failed write, and an unset option counts as saved, so the flag is
    // false only when a given number could not be written.
    const bool numbers_saved =
        (!parser.is_set(full_check_hours) || store.save_number(settings_keys::kFullReconciliationHours, full_check)) &&
        (!parser.is_set(min_free_mb) || store.save_number(settings_keys::kMinFreeMb, min_free));
    if (!numbers_saved)
        throw SettingsWriteError(QStringLiteral("configure: the settings file %1 could not be written")
                                     .arg(QDir::toNativeSeparators(store.settings_location())));
    // Reloaded so the printout shows what the store holds after the save, not the values built
    // here.
    const SyncSettings saved = store.load();
    context_.out() << "Settings saved.\n";
    print_settings(context_.out(), saved);
    print_full_check_hours(context_.out(), full_check_hours_setting(store));
    print_min_free_mb(context_.out(), min_free_mb_setting(store));
    // The hint appears only when a new, non-empty user name has no password stored, as when
    // --username is given without --password-stdin.
    if (saved.username != earlier_username && !saved.username.isEmpty() && saved.password.isEmpty())
        context_.out() << "No password is stored for '" << saved.username << "' yet: give it with --password-stdin.\n";
    return exit_code::kSuccess;
}

} // namespace nolvar::cli

/*
 * Formats settings for the command line, one key: value line each. print_settings covers the sync
 * settings, network options included, and ends by saying whether the sync is configured. Missing
 * parts are named through missing_settings_words by the option that supplies them. The other
 * functions read or print single settings and the history policy. User names, paths, ids and
 * addresses pass through escape_control_characters, and passwords are only reported as present or
 * absent. print_settings, print_full_check_hours, print_min_free_mb and print_policy each flush
 * the stream before returning.
 */
#include "cli/settings_printer.h"

#include "helpers/control_characters.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/data_sources/sync_readiness.h"

#include <QTextStream>

namespace nolvar::cli {

namespace {

QString storage_description(const SyncSettings &settings)
{
    // Storage type 0 is a local folder and 1 a network share; a blank path for either shows as
    // (none), and any other type is shown by its number.
    switch (settings.storage_type) {
    case 0:
        return QStringLiteral("local folder ") +
               (settings.local_path.trimmed().isEmpty() ? QStringLiteral("(none)") : settings.local_path);
    case 1:
        return QStringLiteral("network share ") +
               (settings.network_path.trimmed().isEmpty() ? QStringLiteral("(none)") : settings.network_path);
    default:
        return QStringLiteral("none (storage type %1)").arg(settings.storage_type);
    }
}

void print_network(QTextStream &out, const NetworkOptions &network)
{
    // An empty certificates file means only the system's roots are trusted; a named file is added
    // to them.
    out << "trusted_certificates: "
        << (network.trusted_certificates_file.isEmpty() ? QStringLiteral("(the system's roots only)")
                                                        : escape_control_characters(network.trusted_certificates_file) +
                                                              QStringLiteral(" (besides the system's roots)"))
        << '\n';
    out << "proxy: ";
    switch (network.proxy_mode) {
    case ProxyMode::None:
        out << "none (never a proxy, whatever the environment says)\n";
        break;
    case ProxyMode::System:
        // The Windows proxy setting is mentioned only in Windows builds.
        out << "system (the proxy the environment names";
#ifdef Q_OS_WIN
        out << ", or the Windows proxy setting";
#endif
        out << ")\n";
        break;
    case ProxyMode::Manual:
        // Manual mode prints the proxy address itself, escaped like the other texts.
        out << escape_control_characters(network.proxy_url) << '\n';
        break;
    }
    // The user and password lines appear only when a proxy user name is set, and the password is
    // never printed, only whether one exists.
    if (!network.proxy_username.isEmpty()) {
        out << "proxy_user: " << escape_control_characters(network.proxy_username) << '\n';
        out << "proxy_password: " << (network.proxy_password.isEmpty() ? "(none)" : "(stored in the credential store)")
            << '\n';
    }
}

} // namespace

QStringList missing_settings_words(const SyncSettings &settings)
{
    QStringList missing;
    // One phrase per missing setting, in the order missing_sync_settings gives them, each naming
    // the option that fills it where there is one.
    for (const MissingSetting setting : missing_sync_settings(settings)) {
        switch (setting) {
        case MissingSetting::Username:
            missing << QStringLiteral("user name (--username)");
            break;
        case MissingSetting::Password:
            missing << QStringLiteral("password (--password-stdin)");
            break;
        case MissingSetting::StorageType:
            // The configured type has no folder option to point to, so its number is shown
            // instead.
            missing << QStringLiteral("storage folder (storage type %1 has none)").arg(settings.storage_type);
            break;
        case MissingSetting::StorageFolder:
            missing << QStringLiteral("storage folder (--local-path)");
            break;
        }
    }
    return missing;
}

void print_settings(QTextStream &out, const SyncSettings &settings)
{
    out << "username: " << escape_control_characters(settings.username) << '\n';
    out << "password: " << (settings.password.isEmpty() ? "(none)" : "(stored in the credential store)") << '\n';
    out << "api_url: " << escape_control_characters(settings.api_url);
    // A non-blank NOLVAR_API_URL is noted as an override next to the saved address, which is still
    // printed.
    const QString from_environment = qEnvironmentVariable("NOLVAR_API_URL").trimmed();
    if (!from_environment.isEmpty())
        out << " (overridden by NOLVAR_API_URL=" << escape_control_characters(from_environment) << ')';
    out << '\n';
    out << "storage: " << escape_control_characters(storage_description(settings)) << '\n';
    out << "sync_interval: " << settings.sync_interval << " min\n";
    out << "download_limit: ";
    // A limit of zero or less is printed as unlimited.
    if (settings.download_limit_kib > 0)
        out << settings.download_limit_kib << " KiB/s\n";
    else
        out << "unlimited\n";
    print_network(out, settings.network);
    const QStringList missing = missing_settings_words(settings);
    if (missing.isEmpty())
        out << "sync: configured\n";
    else
        out << "sync: not configured; missing: " << missing.join(QStringLiteral(", ")) << '\n';
    out.flush();
}

int full_check_hours_setting(const QtSettingsStore &store)
{
    // The stored number is read within the minimum and maximum from settings_limits.
    return store.load_number(settings_keys::kFullReconciliationHours, settings_limits::kMinFullReconciliationHours,
                             settings_limits::kMaxFullReconciliationHours);
}

void print_full_check_hours(QTextStream &out, int hours)
{
    // Zero turns the periodic full listing off, leaving only an explicit sync-once --full.
    if (hours > 0)
        out << "full_check_hours: " << hours << " (every project listed whole at most this often)\n";
    else
        out << "full_check_hours: 0 (only with sync-once --full)\n";
    out.flush();
}

int min_free_mb_setting(const QtSettingsStore &store)
{
    return store.load_number(settings_keys::kMinFreeMb, settings_limits::kMinMinFreeMb, settings_limits::kMaxMinFreeMb);
}

void print_min_free_mb(QTextStream &out, int mb)
{
    out << "min_free_mb: " << mb << " (downloads keep this much free on the storage folder's disk)\n";
    out.flush();
}

void print_policy(QTextStream &out, const QVariantMap &policy)
{
    // An empty id list prints as (every project); otherwise the ids are joined with commas, the
    // form --projects takes.
    const QStringList ids = policy.value(history_policy::kSelectedProjectIds).toStringList();
    out << "selected_project_ids: "
        << (ids.isEmpty() ? QStringLiteral("(every project)") : escape_control_characters(ids.join(u','))) << '\n';
    out << "version_policy: " << policy.value(history_policy::kVersionPolicy).toString() << '\n';
    out << "last_n_versions: " << policy.value(history_policy::kLastNVersions).toInt() << '\n';
    // The boolean is printed as the word true or false.
    out << "delete_older_versions: " << (policy.value(history_policy::kDeleteOlderVersions).toBool() ? "true" : "false")
        << '\n';
    out << "updated_after_time_utc: "
        << escape_control_characters(policy.value(history_policy::kUpdatedAfterTimeUtc).toString()) << '\n';
    out.flush();
}

} // namespace nolvar::cli

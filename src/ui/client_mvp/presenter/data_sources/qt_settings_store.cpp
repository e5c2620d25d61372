/*
 * Persists the sync settings. Non-secret values go to QSettings, in the native per-user location
 * or a given file. Passwords go to the credential store through two CredentialStore instances, one
 * for the sign-in account and one for the proxy, each fronted by its own PasswordCache. Every
 * QSettings access opens a fresh object under settings_mutex_, while credential store calls run
 * outside that lock. save_all_or_nothing writes the passwords first, remembering the earlier ones,
 * and puts those back if the file write fails. A plain-text legacy password is moved into the
 * credential store on load and removed only once a password is stored.
 */
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

#include "helpers/logger.h"
#include "helpers/private_files.h"
#include "helpers/text_lists.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace nolvar {
namespace {

using namespace settings_keys;

std::shared_ptr<Logger> app_log()
{
    return Logger::named(QStringLiteral("nolvar_sync"));
}

double elapsed_ms(const QElapsedTimer &timer)
{
    // nsecsElapsed counts nanoseconds; dividing by a million gives fractional milliseconds for the
    // %.1f diagnostics.
    return static_cast<double>(timer.nsecsElapsed()) / 1'000'000.0;
}

QString read_text(const QSettings &settings, const SettingKey &key)
{
    return settings.value(key.name, key.default_value).toString();
}

// A value that is not a whole number counts as absent.
int read_int(const QSettings &settings, const SettingKey &key)
{
    bool ok = false;
    // For example, a hand-edited "12x" fails the conversion and reads as the key's default.
    const int value = settings.value(key.name, key.default_value).toInt(&ok);
    return ok ? value : key.default_value.toInt();
}

bool read_bool(const QSettings &settings, const SettingKey &key)
{
    return settings.value(key.name, key.default_value).toBool();
}

// An empty list may have been stored as no value at all; a one-element list may read back as a text.
QStringList read_texts(const QSettings &settings, const SettingKey &key)
{
    const QVariant value = settings.value(key.name);
    // Checking validity first turns an absent key into an empty list; a lone text converts to a
    // one-element list.
    return value.isValid() ? value.toStringList() : QStringList();
}

QString clean_version_policy(const QString &policy)
{
    using namespace history_policy;
    // Any other text, including an empty or misspelled one, falls back to the all-versions policy.
    if (policy == kPolicyAll || policy == kPolicyLastN || policy == kPolicyUpdatedAfterTime)
        return policy;
    return kPolicyAll;
}

int clean_last_n_versions(int last_n_versions)
{
    // At least one version is kept: 0 or a negative count becomes 1.
    return std::max(last_n_versions, 1);
}

// The non-secret part of the settings, read in one go.
SyncSettings read_settings_without_password(const QSettings &settings)
{
    SyncSettings result;
    result.username = read_text(settings, kUsername);
    result.api_url = read_text(settings, kApiUrl);
    result.storage_type = read_int(settings, kStorageType);
    result.local_path = read_text(settings, kLocalPath);
    result.network_path = read_text(settings, kNetworkPath);
    result.cloud_site = read_text(settings, kCloudSite);
    result.cloud_library = read_text(settings, kCloudLibrary);
    result.sync_interval = read_int(settings, kSyncInterval);
    // A hand-edited value outside the range means no limit rather than a sync that crawls.
    result.download_limit_kib = read_int(settings, kDownloadLimitKib);
    if (result.download_limit_kib < settings_limits::kMinDownloadLimitKib ||
        result.download_limit_kib > settings_limits::kMaxDownloadLimitKib)
        result.download_limit_kib = settings_limits::kDefaultDownloadLimitKib;
    // An unknown proxy mode name falls back to the system proxy.
    result.network.proxy_mode = proxy_mode_from_name(read_text(settings, kProxyMode)).value_or(ProxyMode::System);
    result.network.proxy_url = read_text(settings, kProxyUrl);
    result.network.proxy_username = read_text(settings, kProxyUsername);
    result.network.trusted_certificates_file = read_text(settings, kTrustedCertificatesFile);
    return result;
}

void write_settings_without_password(QSettings &settings, const SyncSettings &values)
{
    // Writes the keys read_settings_without_password reads. download_limit_kib is stored as given
    // and clamped only when read back; no password is written here.
    settings.setValue(kUsername.name, values.username);
    settings.setValue(kApiUrl.name, values.api_url);
    settings.setValue(kStorageType.name, values.storage_type);
    settings.setValue(kLocalPath.name, values.local_path);
    settings.setValue(kNetworkPath.name, values.network_path);
    settings.setValue(kCloudSite.name, values.cloud_site);
    settings.setValue(kCloudLibrary.name, values.cloud_library);
    settings.setValue(kSyncInterval.name, values.sync_interval);
    settings.setValue(kDownloadLimitKib.name, values.download_limit_kib);
    settings.setValue(kProxyMode.name, proxy_mode_name(values.network.proxy_mode));
    settings.setValue(kProxyUrl.name, values.network.proxy_url);
    settings.setValue(kProxyUsername.name, values.network.proxy_username);
    settings.setValue(kTrustedCertificatesFile.name, values.network.trusted_certificates_file);
}

// The settings file as last written (time and size): `configure` rewrites it when it stores a
// new password, so a password kept from before no longer counts. Empty where the settings are no
// file (the Windows registry); the kept password then ages out or goes with a failed sync.
QString settings_stamp(const QString &file_name)
{
    const QFileInfo file(file_name);
    // A missing file, such as registry-backed settings, gives an empty stamp, which matches any
    // entry kept with an empty stamp.
    if (!file.exists())
        return QString();
    // Last-modified milliseconds and size joined by a slash: a rewrite that changes either gives a
    // new stamp, so both password caches miss.
    return QString::number(file.lastModified().toMSecsSinceEpoch()) + QLatin1Char('/') + QString::number(file.size());
}

} // namespace

// Sign-in credentials live under the service "organization/application", and the proxy's under
// that name plus PROXY_CREDENTIAL_SERVICE_SUFFIX, a service of its own.
QtSettingsStore::QtSettingsStore(const QString &organization, const QString &application)
    : organization_(organization), application_(application),
      credentials_(organization + QLatin1Char('/') + application),
      proxy_credentials_(credentials_.service_name() + PROXY_CREDENTIAL_SERVICE_SUFFIX)
{
}

// With a settings file given, open_settings reads and writes that file in `format` instead of the
// native location.
QtSettingsStore::QtSettingsStore(const QString &settings_file, QSettings::Format format,
                                 const QString &credential_service)
    : settings_file_(settings_file), format_(format), credentials_(credential_service),
      proxy_credentials_(credential_service + PROXY_CREDENTIAL_SERVICE_SUFFIX)
{
}

SyncSettings QtSettingsStore::load() const
{
    SyncSettings result;
    QString stamp;
    {
        // The values and the stamp are taken in one lock hold, so the stamp belongs to the file
        // the values came from.
        const std::lock_guard lock(settings_mutex_);
        const std::unique_ptr<QSettings> stored = open_settings();
        result = read_settings_without_password(*stored);
        stamp = settings_stamp(stored->fileName());
    }
    // Passwords are looked up after the lock is released, keyed by the username just read and that
    // stamp.
    result.password = load_password(result.username, stamp);
    result.network.proxy_password = load_proxy_password(result.network.proxy_username, stamp);
    return result;
}

// Writes the file first and the passwords after. No earlier password is kept to put back, and a
// failed file write throws std::runtime_error before any password is touched.
void QtSettingsStore::save(const SyncSettings &settings)
{
    QElapsedTimer total;
    total.start();
    double flush_ms = 0.0;
    {
        const std::lock_guard lock(settings_mutex_);
        const std::unique_ptr<QSettings> stored = open_settings();
        write_settings_without_password(*stored, settings);
        QElapsedTimer flush;
        flush.start();
        stored->sync();
        private_files::restrict_file(stored->fileName());
        // Only the flush and permission step is timed here, for the diagnostics line.
        flush_ms = elapsed_ms(flush);
        // QSettings only records a failed write; without this check a save that never reached
        // the disk would look like one that did.
        if (stored->status() != QSettings::NoError)
            throw std::runtime_error(QStringLiteral("The settings could not be written to %1")
                                         .arg(QDir::toNativeSeparators(stored->fileName()))
                                         .toStdString());
    }

    QElapsedTimer keyring;
    keyring.start();
    // A credential store failure here throws CredentialStoreError after the file has already been
    // saved.
    save_password(settings.username, settings.password);
    save_proxy_password(settings.network.proxy_username, settings.network.proxy_password);
    const double keyring_ms = elapsed_ms(keyring);

    // Only now is a password safe in the credential store; until then an old plain-text one is
    // the only copy there may be, so it goes no earlier.
    if (!settings.username.isEmpty())
        remove_legacy_password();

    app_log()->info(QStringLiteral("Settings save diagnostics: qsettings.sync=%.1f ms keyring=%.1f ms total=%.1f ms"),
                    flush_ms, keyring_ms, elapsed_ms(total));
}

bool QtSettingsStore::load_flag(const SettingKey &key) const
{
    const std::lock_guard lock(settings_mutex_);
    return read_bool(*open_settings(), key);
}

// Reports a write that did not reach storage by returning false rather than by throwing.
bool QtSettingsStore::save_flag(const SettingKey &key, bool value)
{
    const std::lock_guard lock(settings_mutex_);
    const std::unique_ptr<QSettings> stored = open_settings();
    stored->setValue(key.name, value);
    stored->sync();
    return stored->status() == QSettings::NoError;
}

QString QtSettingsStore::load_text(const SettingKey &key) const
{
    const std::lock_guard lock(settings_mutex_);
    return read_text(*open_settings(), key);
}

int QtSettingsStore::load_number(const SettingKey &key, int minimum, int maximum) const
{
    const std::lock_guard lock(settings_mutex_);
    const int value = read_int(*open_settings(), key);
    // The range is inclusive. A value outside it, or not a whole number, reads as the key's
    // default: 0 with minimum 1 gives the default.
    return value < minimum || value > maximum ? key.default_value.toInt() : value;
}

bool QtSettingsStore::save_number(const SettingKey &key, int value)
{
    const std::lock_guard lock(settings_mutex_);
    const std::unique_ptr<QSettings> stored = open_settings();
    stored->setValue(key.name, value);
    stored->sync();
    return stored->status() == QSettings::NoError;
}

QVariantMap QtSettingsStore::load_history_sync_policy() const
{
    QStringList ids;
    QString version_policy;
    int last_n_versions = 0;
    QString updated_after_time_utc;
    bool delete_older_versions = false;
    {
        // Values are read into locals under the lock, and the map is built after it is released.
        const std::lock_guard lock(settings_mutex_);
        const std::unique_ptr<QSettings> stored = open_settings();
        ids = read_texts(*stored, kHistorySelectedProjectIds);
        version_policy = read_text(*stored, kHistoryVersionPolicy);
        last_n_versions = read_int(*stored, kHistoryLastNVersions);
        updated_after_time_utc = read_text(*stored, kHistoryUpdatedAfterTimeUtc);
        delete_older_versions = read_bool(*stored, kHistoryDeleteOlderVersions);
    }

    using namespace history_policy;
    // The values are cleaned on the way out as save_history_sync_policy cleans them on the way in,
    // so a hand-edited file yields a known policy and a count of at least 1.
    return {
        {kSelectedProjectIds, cleaned_text_list(ids)},
        {kVersionPolicy, clean_version_policy(version_policy)},
        {kLastNVersions, clean_last_n_versions(last_n_versions)},
        {kDeleteOlderVersions, delete_older_versions},
        {kUpdatedAfterTimeUtc, updated_after_time_utc.trimmed()},
    };
}

// Stores the passwords according to their PasswordChange, then the file. A password written before
// a later step fails is put back as it was before the error is rethrown or thrown.
void QtSettingsStore::save_all_or_nothing(const SyncSettings &settings, PasswordChange password_change,
                                          PasswordChange proxy_password_change)
{
    QElapsedTimer total;
    total.start();
    // Any change other than Store leaves the credential store alone, and an empty account stores
    // nothing even under Store.
    const bool store_password = password_change == PasswordChange::Store && !settings.username.isEmpty();
    const QString &proxy_username = settings.network.proxy_username;
    const bool store_proxy_password = proxy_password_change == PasswordChange::Store && !proxy_username.isEmpty();

    std::optional<QString> earlier_password;
    std::optional<QString> earlier_proxy_password;
    double keyring_ms = 0.0;
    QElapsedTimer keyring;
    keyring.start();
    if (store_password) {
        // The earlier secret is read first so that a later failure can put it back; a failed read
        // throws before anything is written.
        earlier_password = credentials_.read_password(settings.username);
        save_password(settings.username, settings.password);
    }
    if (store_proxy_password) {
        try {
            earlier_proxy_password = proxy_credentials_.read_password(proxy_username);
            save_proxy_password(proxy_username, settings.network.proxy_password);
        } catch (...) {
            // The proxy step failed after the sign-in password was written, so that one is undone
            // before the proxy error is rethrown.
            if (store_password)
                restore_password(credentials_, password_cache_, settings.username, earlier_password);
            throw;
        }
    }
    keyring_ms = elapsed_ms(keyring);

    // The file is written only after both passwords are in the store.
    QSettings::Status status = QSettings::NoError;
    double flush_ms = 0.0;
    {
        const std::lock_guard lock(settings_mutex_);
        const std::unique_ptr<QSettings> stored = open_settings();
        write_settings_without_password(*stored, settings);
        // The plain-text copy may go only once a password is safe in the credential store.
        if (store_password)
            stored->remove(kLegacyPassword.name);
        QElapsedTimer flush;
        flush.start();
        stored->sync();
        private_files::restrict_file(stored->fileName());
        flush_ms = elapsed_ms(flush);
        status = stored->status();
    }

    if (status != QSettings::NoError) {
        // A failed file write undoes both password writes, removing entries that did not exist
        // before.
        if (store_password)
            restore_password(credentials_, password_cache_, settings.username, earlier_password);
        if (store_proxy_password)
            restore_password(proxy_credentials_, proxy_password_cache_, proxy_username, earlier_proxy_password);
        // AccessError reads "no access"; the only other failing status, FormatError, reads "format
        // error".
        throw SettingsWriteError(QStringLiteral("The settings could not be written to %1 (%2)")
                                     .arg(settings_location(), status == QSettings::AccessError
                                                                   ? QStringLiteral("no access")
                                                                   : QStringLiteral("format error")));
    }
    app_log()->info(QStringLiteral("Settings save diagnostics: qsettings.sync=%.1f ms keyring=%.1f ms total=%.1f ms"),
                    flush_ms, keyring_ms, elapsed_ms(total));
}

bool QtSettingsStore::save_history_sync_policy(const QStringList &selected_project_ids, const QString &version_policy,
                                               int last_n_versions, bool delete_older_versions,
                                               const QString &updated_after_time_utc)
{
    // Each value is cleaned before it is stored, as load_history_sync_policy cleans after reading.
    const std::lock_guard lock(settings_mutex_);
    const std::unique_ptr<QSettings> stored = open_settings();
    stored->setValue(kHistorySelectedProjectIds.name, cleaned_text_list(selected_project_ids));
    stored->setValue(kHistoryVersionPolicy.name, clean_version_policy(version_policy));
    stored->setValue(kHistoryLastNVersions.name, clean_last_n_versions(last_n_versions));
    stored->setValue(kHistoryDeleteOlderVersions.name, delete_older_versions);
    stored->setValue(kHistoryUpdatedAfterTimeUtc.name, updated_after_time_utc.trimmed());
    stored->sync();
    private_files::restrict_file(stored->fileName());
    return stored->status() == QSettings::NoError;
}

QString QtSettingsStore::load_password(const QString &username, const QString &stamp) const
{
    // With no account neither the cache nor the store is asked.
    if (username.isEmpty())
        return QString();
    // A hit needs the same account and settings stamp, within the cache's lifetime.
    if (const std::optional<QString> kept = password_cache_.find(username, stamp))
        return *kept;

    const std::optional<QString> stored = credentials_.read_password(username);
    // An empty stored secret counts as none, so the legacy copy is still tried and the cache is
    // not filled.
    if (stored && !stored->isEmpty()) {
        password_cache_.keep(username, stamp, *stored);
        return *stored;
    }

    // A plain-text password found in the settings is written to the credential store first and
    // removed from the file only afterwards.
    const QString legacy = read_legacy_password();
    if (!legacy.isEmpty()) {
        // Throws when the credential store fails, which leaves the plain-text copy where it was.
        save_password(username, legacy);
        remove_legacy_password();
        return legacy;
    }

    // `stored` is empty only when the store answered "no entry"; an entry with an empty secret
    // logs nothing.
    if (!stored) {
        // A locked Secret Service answers "no entry" as well, so say what may be wrong.
        app_log()->warning(QStringLiteral("The credential store holds no password for account '%s'; "
                                          "if it is locked, unlock it"),
                           username);
    }
    return QString();
}

void QtSettingsStore::save_password(const QString &username, const QString &password) const
{
    if (username.isEmpty())
        return;
    // The cache is cleared before the write, so even a failed write leaves no old password to be
    // served.
    password_cache_.forget();
    credentials_.write_password(username, password);
}

// The proxy's password as the sign-in password is kept: under its account, in an entry of the
// proxy's own service, asked for again only when the kept one may be stale. No plain-text copy
// of it ever existed, so there is nothing to move.
QString QtSettingsStore::load_proxy_password(const QString &username, const QString &stamp) const
{
    if (username.isEmpty())
        return QString();
    if (const std::optional<QString> kept = proxy_password_cache_.find(username, stamp))
        return *kept;
    // Unlike load_password, an empty stored secret is kept and returned, there is no legacy copy
    // to try, and a missing entry logs nothing.
    const std::optional<QString> stored = proxy_credentials_.read_password(username);
    if (!stored)
        return QString();
    proxy_password_cache_.keep(username, stamp, *stored);
    return *stored;
}

void QtSettingsStore::save_proxy_password(const QString &username, const QString &password) const
{
    if (username.isEmpty())
        return;
    proxy_password_cache_.forget();
    proxy_credentials_.write_password(username, password);
}

// Puts back what the credential store held before a save that could not be completed. A failure
// here is logged and swallowed: the caller reports the failure that made the save incomplete.
void QtSettingsStore::restore_password(const CredentialStore &store, PasswordCache &cache, const QString &username,
                                       const std::optional<QString> &earlier)
{
    // The cache is cleared first, so the next load asks the store for whatever ended up there.
    cache.forget();
    try {
        // An account that had no entry before has the new one removed rather than overwritten.
        if (earlier)
            store.write_password(username, *earlier);
        else
            store.remove_password(username);
    } catch (const CredentialStoreError &error) {
        app_log()->error(QStringLiteral("Could not put back the earlier password of account '%s': %s"), username,
                         error.message());
    }
}

QString QtSettingsStore::settings_location() const
{
    const std::lock_guard lock(settings_mutex_);
    // For native settings this is the path Qt reports, which on Windows is a registry path rather
    // than a file.
    return open_settings()->fileName();
}

std::unique_ptr<QSettings> QtSettingsStore::open_settings() const
{
    // With no file given, the native per-user location of organization and application is used.
    if (settings_file_.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organization_, application_);
    return std::make_unique<QSettings>(settings_file_, format_);
}

QString QtSettingsStore::read_legacy_password() const
{
    const std::lock_guard lock(settings_mutex_);
    return read_text(*open_settings(), kLegacyPassword);
}

void QtSettingsStore::remove_legacy_password() const
{
    const std::lock_guard lock(settings_mutex_);
    const std::unique_ptr<QSettings> stored = open_settings();
    // When there is nothing to remove, the file is left unwritten.
    if (!stored->contains(kLegacyPassword.name))
        return;
    stored->remove(kLegacyPassword.name);
    stored->sync();
}

} // namespace nolvar

#pragma once

#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/password_cache.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

namespace nolvar {

// The settings could not be written: the file or its folder is not writable, the disk is full,
// or the path is taken by something that is not a settings file.
class SettingsWriteError : public SyncError {
public:
    using SyncError::SyncError;
};

// Keeps the user's settings between runs: the non-secret ones in QSettings, the password in the
// operating system's credential store (account = user name), and the history sync policy.
//
// Safe to call from several threads at once (UI, sync, settings worker): QSettings is opened per
// call and every read or write of the settings is one step under the store's lock, so a load
// never sees half of a save. Credential store calls run outside that lock.
//
// Needs a QCoreApplication, as the credential store does (see CredentialStore).
// Failures of the credential store propagate as CredentialStoreError from load() and save().
class QtSettingsStore {
public:
    // The program's store: QSettings in the native format and user scope for organization and
    // application, the password under the service "<organization>/<application>". The names are
    // passed explicitly, so the application object's own names do not decide where settings live.
    explicit QtSettingsStore(const QString &organization = DEFAULT_SETTINGS_ORGANIZATION,
                             const QString &application = DEFAULT_SETTINGS_APPLICATION);

    // Settings in settings_file (in format) and the password under credential_service: keeps tests
    // and tools away from the user's own settings and keyring.
    QtSettingsStore(const QString &settings_file, QSettings::Format format, const QString &credential_service);

    // The saved settings and the password. A plain-text password left by an earlier version is
    // moved into the credential store on the way. Throws CredentialStoreError.
    SyncSettings load() const;

    // Stores the non-secret settings first (they stay stored when the credential store then fails),
    // then the password under the user name; without a user name the password is stored nowhere.
    // Throws CredentialStoreError, or std::runtime_error when the settings file cannot be written
    // (then the password is not stored either).
    void save(const SyncSettings &settings);

    // What save_all_or_nothing does with the credential store.
    enum class PasswordChange {
        Store, // store settings.password under settings.username
        Keep,  // leave the credential store as it is; the account keeps whatever entry it has
    };

    // For callers that must not leave half a change behind: either every value is stored or
    // nothing changes. The passwords go first, so an unusable credential store leaves the
    // settings untouched; when the settings then cannot be written, the accounts' earlier
    // passwords are put back. `proxy_password_change` does for the proxy's password (under
    // settings.network.proxy_username) what `password_change` does for the sign-in password.
    // Throws CredentialStoreError or SettingsWriteError.
    void save_all_or_nothing(const SyncSettings &settings, PasswordChange password_change,
                             PasswordChange proxy_password_change = PasswordChange::Keep);

    // The history sync policy record (keys in history_policy), cleaned: trimmed unique ids, a known
    // version policy ("all" otherwise), last_n_versions at least 1, the time trimmed.
    QVariantMap load_history_sync_policy() const;

    // Cleans the values as load_history_sync_policy does and stores them. False when the
    // settings file could not be written.
    bool save_history_sync_policy(const QStringList &selected_project_ids, const QString &version_policy,
                                  int last_n_versions, bool delete_older_versions = false,
                                  const QString &updated_after_time_utc = QString());

    // A yes/no setting that needs no credential store (kNotifyNewVersions, say); its default when
    // absent.
    bool load_flag(const SettingKey &key) const;
    // Stores a yes/no setting of that kind; false when the settings file could not be written.
    bool save_flag(const SettingKey &key, bool value);
    // A text setting that needs no credential store (kLocalPath, say), as stored; its default when
    // absent.
    QString load_text(const SettingKey &key) const;
    // A whole-number setting that needs no credential store; its default when absent, not a
    // number or outside [minimum, maximum] (a hand-edited file must not reach the sync as is).
    int load_number(const SettingKey &key, int minimum, int maximum) const;
    // Stores a whole-number setting of that kind; false when the settings file could not be written.
    bool save_number(const SettingKey &key, int value);

    // Where the non-secret settings live: a file, or on Windows a registry path.
    QString settings_location() const;

    const QString &credential_service_name() const { return credentials_.service_name(); }

    // load() asks the credential store again next time instead of using the password it kept
    // (PasswordCache): for a caller that knows it changed elsewhere.
    void forget_kept_password() const
    {
        password_cache_.forget();
        proxy_password_cache_.forget();
    }
    // The kept passwords may be stale (a sync failed): load() asks the credential store again once
    // the kept one is PasswordCache::kDoubtedLifetime old.
    void doubt_kept_password() const
    {
        password_cache_.doubt();
        proxy_password_cache_.doubt();
    }
    // Replaces the monotonic clock that ages the kept password.
    void set_password_cache_clock(PasswordCache::Clock clock)
    {
        password_cache_.set_clock(clock);
        proxy_password_cache_.set_clock(std::move(clock));
    }

    const QString &proxy_credential_service_name() const { return proxy_credentials_.service_name(); }

private:
    QString load_password(const QString &username, const QString &stamp) const;
    void save_password(const QString &username, const QString &password) const;
    QString load_proxy_password(const QString &username, const QString &stamp) const;
    void save_proxy_password(const QString &username, const QString &password) const;
    static void restore_password(const CredentialStore &store, PasswordCache &cache, const QString &username,
                                 const std::optional<QString> &earlier);

    std::unique_ptr<QSettings> open_settings() const;
    QString read_legacy_password() const;
    void remove_legacy_password() const;

    QString organization_;
    QString application_;
    QString settings_file_; // empty: the native store of organization_/application_
    QSettings::Format format_ = QSettings::NativeFormat;
    CredentialStore credentials_;
    // The proxy's password: the same rules as the sign-in password, under a service of its own.
    CredentialStore proxy_credentials_;
    mutable std::mutex settings_mutex_;
    mutable PasswordCache password_cache_;
    mutable PasswordCache proxy_password_cache_;
};

} // namespace nolvar

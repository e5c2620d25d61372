#pragma once

#include "ui/client_mvp/model/entities.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace nolvar {

// One finding about an entered value: which field, and what the user should know or do about it.
struct SettingsProblem {
    enum class Field {
        Username,
        Password,
        ApiUrl,
        LocalPath,
        SyncInterval,
        DownloadLimit,
        TrustedCertificates,
        Proxy,
        ProxyUsername
    };

    Field field;
    QString message;

    bool operator==(const SettingsProblem &) const = default;
};

// The values a user entered; an absent one was not given and is not checked. The Settings window
// gives every field, `configure` only the options on its command line.
struct EnteredSettings {
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> api_url;
    std::optional<QString> local_path; // an absolute path; `configure` resolves a relative one first
    std::optional<int> sync_interval;
    std::optional<QString> download_limit_kib;        // as typed
    std::optional<QString> trusted_certificates_file; // an absolute path or empty; `configure` resolves a relative one
    // The proxy as it would be saved (mode, address, user name and password together).
    std::optional<NetworkOptions> proxy;

    static EnteredSettings all_of(const SyncSettings &settings);
};

// What the validator made of entered values: problems refuse the save, warnings let it go ahead
// and are shown beside it. Both in field order.
struct SettingsVerdict {
    QList<SettingsProblem> problems;
    QList<SettingsProblem> warnings;

    bool accepted() const { return problems.isEmpty(); }
};

// The one set of rules for settings a user enters, shared by the Settings window and `configure`
// so that both refuse the same values for the same reasons.
//
// check() decides everything that can be decided without touching the disk or the network, so
// that a refused save leaves nothing behind. prepare_storage_folder() is the last step of a save
// that goes ahead: it creates the folder and proves that files can be written in it.
class SettingsValidator {
public:
    static SettingsVerdict check(const EnteredSettings &entered);

    // Each returns the problem, or an empty text when the value is fine.
    static QString blank_value_problem(const QString &text, const QString &what);
    // Empty (the default endpoint), or an http/https address with a host and neither user
    // information, query nor fragment.
    static QString api_url_problem(const QString &text);
    // Plain http to a host other than the loopback address sends the password unencrypted.
    static QString api_url_warning(const QString &text);
    // An absolute path to a folder that exists or can be created by this user, and that can hold
    // a version: no symbolic link on the way that leads nowhere, no name over the file systems'
    // limit, nothing under the kernel's own folders. Touches nothing.
    static QString storage_folder_problem(const QString &path);
    static QString sync_interval_problem(int minutes);
    // A whole number of KiB/s from 0 (no limit) to settings_limits::kMaxDownloadLimitKib.
    static QString download_limit_problem(const QString &text);
    // The limit the text gives; nothing when download_limit_problem() finds one.
    static std::optional<int> download_limit_of(const QString &text);

    // Empty (the system's roots alone), or the full path of a readable file that holds at least one
    // PEM certificate.
    static QString trusted_certificates_problem(const QString &path);
    // Nothing to say unless the mode is manual; then an address "http://host:port" without user
    // information, path, query or fragment, and a password only with a user name.
    static QString proxy_address_problem(const NetworkOptions &proxy);
    static QString proxy_username_problem(const NetworkOptions &proxy);

    // Creates the folder when it is missing, writes a probe file into it and marks it as the chosen
    // storage folder (a sync writes only into a marked folder); returns the problem,
    // or empty text when the folder can receive files. When it fails, the folders it created are
    // removed again; when it works, `created` (if given) learns them, outermost first, so that a
    // save that fails later can take them back with remove_created_folders().
    static QString prepare_storage_folder(const QString &path, QStringList *created = nullptr);
    // Removes the given folders, innermost first, each only while it is empty.
    static void remove_created_folders(const QStringList &created);
};

} // namespace nolvar

/*
 * Checks the Settings window's entries field by field and prepares the chosen storage folder for a
 * save. check runs each check whose entry is present and collects the non-empty messages as
 * problems, plus a warning for a plain-http address only when that address has no problem.
 * storage_folder_problem only reads the disk, walking from the path's root through the parts that
 * exist. prepare_storage_folder then creates the missing folders, proves a file can be written,
 * marks the folder and undoes what it created when any step fails; remove_created_folders takes
 * folders back when given the list it reported.
 */
#include "ui/client_mvp/presenter/settings_validation.h"

#include "helpers/pem_certificates.h"
#include "storage_folder.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>

namespace nolvar {

namespace {

// A bundle of every public root authority is about 200 KiB; a file far larger is not certificates.
constexpr qint64 kMaxCertificatesFileBytes = 16LL * 1024 * 1024;

// Turns '/' into '\' on Windows; every path shown in a message goes through it.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Folders of the kernel's own making: what is written there is not a file on any disk, and a
// sync that stored versions there would fill memory or poke at devices.
const QStringList &system_folders()
{
#ifdef Q_OS_WIN
    // Empty on Windows, so no folder is refused there for this reason.
    static const QStringList folders;
#else
    static const QStringList folders{QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev")};
#endif
    return folders;
}

QString system_folder_holding(const QString &clean_path)
{
    for (const QString &folder : system_folders()) {
        // The added '/' keeps "/process" from matching "/proc", while "/proc" itself and "/proc/1"
        // both match.
        if (clean_path == folder || clean_path.startsWith(folder + u'/'))
            return folder;
    }
    return QString();
}

// The part of a clean absolute path that always exists: "/", "C:/" or "//server/share/".
QString root_of(const QString &clean_path)
{
    // A network path: "//server/share/a" gives the parts "server", "share", "a", and the first two
    // rejoin as "//server/share/"; a bare "//server" gives "//server/".
    if (clean_path.startsWith(QStringLiteral("//"))) {
        const QStringList parts = clean_path.mid(2).split(u'/');
        return QStringLiteral("//") + parts.mid(0, 2).join(u'/') + u'/';
    }
    // A drive letter: "C:/data" gives "C:/"; anything else is taken as a Unix path under "/".
    if (clean_path.size() >= 2 && clean_path.at(1) == u':')
        return clean_path.left(2) + u'/';
    return QStringLiteral("/");
}

QString overlong_name_in(const QString &clean_path)
{
    for (const QString &name : clean_path.split(u'/', Qt::SkipEmptyParts)) {
        // encodeName gives the bytes in the file-name encoding, so with UTF-8 a name of 100 'é'
        // counts as 200 bytes against kMaxPathComponentBytes.
        if (QFile::encodeName(name).size() > settings_limits::kMaxPathComponentBytes)
            return name;
    }
    return QString();
}

// The host as QUrl gives it back (IP addresses in their normal form). Only "localhost" and literal
// loopback addresses count: a name is never looked up here.
bool is_loopback_host(const QString &host)
{
    // The name match ignores case, so "LOCALHOST" counts; "::1" is compared as QUrl normalises
    // IPv6 hosts.
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || host == u"::1")
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255)
            return false;
    }
    return parts.first() == u"127";
}

// The folders a save would have to create for `path`, outermost first; empty when it exists.
QStringList missing_folders(const QString &clean_path)
{
    QStringList missing;
    QString current = clean_path;
    // Stops at the first path that exists or is a link, even a broken one, so a dangling link is
    // never listed as a folder to create; "/a/b/c" with only "/a" present gives ["/a/b",
    // "/a/b/c"].
    while (!QFileInfo::exists(current) && !QFileInfo(current).isSymbolicLink()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        // At a root absolutePath returns the path itself; the break ends the climb when even the
        // root is missing.
        if (parent == current)
            break;
        current = parent;
    }
    return missing;
}

} // namespace

// Fills every field, so check validates all of them; the download limit becomes text as the window
// enters it, and network serves both as the certificates source and as the proxy entry.
EnteredSettings EnteredSettings::all_of(const SyncSettings &settings)
{
    return EnteredSettings{settings.username,
                           settings.password,
                           settings.api_url,
                           settings.local_path,
                           settings.sync_interval,
                           QString::number(settings.download_limit_kib),
                           settings.network.trusted_certificates_file,
                           settings.network};
}

SettingsVerdict SettingsValidator::check(const EnteredSettings &entered)
{
    SettingsVerdict verdict;
    // Drops empty messages, so a check that returns an empty QString adds nothing to either list.
    const auto add = [](QList<SettingsProblem> &list, SettingsProblem::Field field, const QString &message) {
        if (!message.isEmpty())
            list.append(SettingsProblem{field, message});
    };
    using Field = SettingsProblem::Field;
    // An absent entry is skipped entirely, so a caller can validate just the fields it passes.
    if (entered.username)
        add(verdict.problems, Field::Username, blank_value_problem(*entered.username, QStringLiteral("user name")));
    if (entered.password)
        add(verdict.problems, Field::Password, blank_value_problem(*entered.password, QStringLiteral("password")));
    if (entered.api_url) {
        const QString problem = api_url_problem(*entered.api_url);
        add(verdict.problems, Field::ApiUrl, problem);
        // The http warning is looked for only on an address without a problem, so an address is
        // never both rejected and warned about.
        if (problem.isEmpty())
            add(verdict.warnings, Field::ApiUrl, api_url_warning(*entered.api_url));
    }
    if (entered.local_path)
        add(verdict.problems, Field::LocalPath, storage_folder_problem(*entered.local_path));
    if (entered.sync_interval)
        add(verdict.problems, Field::SyncInterval, sync_interval_problem(*entered.sync_interval));
    if (entered.download_limit_kib)
        add(verdict.problems, Field::DownloadLimit, download_limit_problem(*entered.download_limit_kib));
    if (entered.trusted_certificates_file)
        add(verdict.problems, Field::TrustedCertificates,
            trusted_certificates_problem(*entered.trusted_certificates_file));
    // Both proxy checks return nothing unless the mode is Manual.
    if (entered.proxy) {
        add(verdict.problems, Field::Proxy, proxy_address_problem(*entered.proxy));
        add(verdict.problems, Field::ProxyUsername, proxy_username_problem(*entered.proxy));
    }
    return verdict;
}

QString SettingsValidator::blank_value_problem(const QString &text, const QString &what)
{
    if (!text.trimmed().isEmpty())
        return QString();
    // "   " gives "Enter a user name; it cannot be empty or only spaces." for the user name field.
    return QStringLiteral("Enter a %1; it cannot be empty or only spaces.").arg(what);
}

QString SettingsValidator::api_url_problem(const QString &text)
{
    const QString trimmed = text.trimmed();
    // An empty address is not a problem here.
    if (trimmed.isEmpty())
        return QString();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        return QStringLiteral("Enter the service's base address, such as https://cloud.example.com.");
    // Whatever the address holds is saved in clear in the settings file and shown back.
    if (!url.userInfo().isEmpty())
        return QStringLiteral("The address must not carry a user name or password ('name:password@'): give them "
                              "separately; the password is kept in the credential store, never in the settings "
                              "file.");
    // The client appends its own paths to the address; a query or fragment would end up in the
    // middle of every request.
    if (url.hasQuery())
        return QStringLiteral("The address must not carry a query ('?...'); enter the base address, such as "
                              "https://cloud.example.com.");
    if (url.hasFragment())
        return QStringLiteral("The address must not carry a fragment ('#...'); enter the base address, such as "
                              "https://cloud.example.com.");
    return QString();
}

QString SettingsValidator::api_url_warning(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (url.scheme().toLower() != u"http" || url.host().isEmpty() || is_loopback_host(url.host()))
        return QString();
    return QStringLiteral("Warning: this address is not encrypted (http://); the password travels in clear text "
                          "to %1. Use https:// unless you trust every network in between.")
        .arg(url.host());
}

QString SettingsValidator::storage_folder_problem(const QString &path)
{
    const QString trimmed = path.trimmed();
    // Unlike the address, an empty folder is a problem.
    if (trimmed.isEmpty())
        return QStringLiteral("Choose the folder that receives the version files.");
    // Separators are made '/' first, so "C:\data" is judged as "C:/data".
    if (QDir::isRelativePath(QDir::fromNativeSeparators(trimmed)))
        return QStringLiteral("Enter the folder's full path, or choose it with Browse.");
    // cleanPath folds "." and ".." and doubled slashes, so "/home/u/../../proc/x" becomes
    // "/proc/x" and is refused just below.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(trimmed));

    // Only the first 40 characters of the offending name are echoed.
    if (const QString name = overlong_name_in(clean); !name.isEmpty())
        return QStringLiteral("A name in this path is longer than %1 bytes, more than file systems accept: %2...")
            .arg(settings_limits::kMaxPathComponentBytes)
            .arg(name.left(40));
    // The typed path is checked here; links inside it are followed further down.
    if (const QString folder = system_folder_holding(clean); !folder.isEmpty())
        return QStringLiteral("%1 is under %2, a folder of the operating system that cannot hold version files.")
            .arg(native(clean), folder);

    // Walk down from the root through what exists; the rest is for a save to create.
    const QString root = root_of(clean);
    QString existing = root;
    QString current = root;
    // "/home/u/new/sub" gives root "/" and the names home, u, new, sub; when "new" is missing the
    // loop stops there with existing "/home/u".
    const QStringList names = clean.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype k = 0; k < names.size(); ++k) {
        // Roots end in '/', longer paths do not, so a slash is added only when needed.
        current = current.endsWith(u'/') ? QString(current + names.at(k)) : QString(current + u'/' + names.at(k));
        const QFileInfo info(current);
        // exists() follows the link: a link that leads nowhere, or round in a loop, never arrives.
        if (info.isSymbolicLink() && !info.exists())
            return QStringLiteral("%1 is a symbolic link that leads nowhere or back to itself (a loop).")
                .arg(native(current));
        if (!info.exists())
            break;
        if (!info.isDir()) {
            // A file as the last name means the path itself is a file; a file earlier means
            // nothing can be created below it.
            if (k == names.size() - 1)
                return QStringLiteral("This is a file, not a folder: %1").arg(native(clean));
            return QStringLiteral("The folder cannot be created: %1 is a file.").arg(native(current));
        }
        existing = current;
    }
    // Covers a missing root such as a drive "X:/" that is not there; the loop ended at the first
    // name then without saying so.
    if (!QFileInfo(root).exists())
        return QStringLiteral("The folder cannot be created: no part of the path exists.");

    // A link on the way may lead into the operating system's folders.
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    if (const QString folder = system_folder_holding(resolved); !folder.isEmpty())
        return QStringLiteral("%1 leads to %2, under %3, a folder of the operating system that cannot hold version "
                              "files.")
            .arg(native(clean), native(resolved), folder);

    // When the whole path exists only its own writability counts; otherwise the deepest existing
    // folder must allow writing for a save to create the rest.
    if (existing == clean) {
        if (!QFileInfo(clean).isWritable())
            return QStringLiteral("This is a folder this user may not write to: %1").arg(native(clean));
        return QString();
    }
    if (!QFileInfo(existing).isWritable())
        return QStringLiteral("The folder cannot be created: this user may not write to %1.").arg(native(existing));
    return QString();
}

QString SettingsValidator::sync_interval_problem(int minutes)
{
    // Both bounds are allowed.
    if (minutes >= settings_limits::kMinSyncIntervalMinutes && minutes <= settings_limits::kMaxSyncIntervalMinutes)
        return QString();
    return QStringLiteral("Choose a sync interval from %1 to %2 minutes.")
        .arg(settings_limits::kMinSyncIntervalMinutes)
        .arg(settings_limits::kMaxSyncIntervalMinutes);
}

std::optional<int> SettingsValidator::download_limit_of(const QString &text)
{
    bool number = false;
    // Parsed as 64-bit and range-checked before the cast, so "99999999999" is refused instead of
    // wrapping in an int. " 10 " passes after trimming; "1.5", "abc" and "" fail.
    const qlonglong kib = text.trimmed().toLongLong(&number);
    if (!number || kib < settings_limits::kMinDownloadLimitKib || kib > settings_limits::kMaxDownloadLimitKib)
        return std::nullopt;
    return static_cast<int>(kib);
}

QString SettingsValidator::download_limit_problem(const QString &text)
{
    // Uses the same parser, so a text accepted here is one download_limit_of converts.
    if (download_limit_of(text))
        return QString();
    return QStringLiteral("Enter the download limit as a whole number of KiB/s from %1 to %2; 0 means unlimited.")
        .arg(settings_limits::kMinDownloadLimitKib)
        .arg(settings_limits::kMaxDownloadLimitKib);
}

QString SettingsValidator::trusted_certificates_problem(const QString &path)
{
    const QString trimmed = path.trimmed();
    // No file means none besides the system's, so empty is no problem.
    if (trimmed.isEmpty())
        return QString();
    if (QDir::isRelativePath(QDir::fromNativeSeparators(trimmed)))
        return QStringLiteral("Enter the certificates file's full path, or choose it with Browse.");
    // exists is checked before isDir, so a missing path gets its own message.
    const QFileInfo info(trimmed);
    if (!info.exists())
        return QStringLiteral("There is no file %1.").arg(native(trimmed));
    if (info.isDir())
        return QStringLiteral("%1 is a folder; choose a PEM file of certificates.").arg(native(trimmed));
    // The size is checked before reading, so an oversized file is never loaded whole; 16 MiB shows
    // as 16 in the message.
    if (info.size() > kMaxCertificatesFileBytes)
        return QStringLiteral("%1 is larger than %2 MiB, too large for a file of certificates.")
            .arg(native(trimmed))
            .arg(kMaxCertificatesFileBytes / (1024 * 1024));
    QFile file(trimmed);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(native(trimmed), file.errorString());
    // Only a file yielding at least one certificate passes.
    if (pem_certificates_in(file.readAll()).isEmpty())
        return QStringLiteral("%1 holds no PEM certificate. Choose a file with at least one block that begins with "
                              "-----BEGIN CERTIFICATE----- (a company's root certificate, exported as Base64/PEM).")
            .arg(native(trimmed));
    return QString();
}

QString SettingsValidator::proxy_address_problem(const NetworkOptions &proxy)
{
    if (proxy.proxy_mode != ProxyMode::Manual)
        return QString();
    const QString example =
        QStringLiteral("Enter the proxy as http://host:port, such as http://proxy.example.com:8080.");
    const QString trimmed = proxy.proxy_url.trimmed();
    if (trimmed.isEmpty())
        return example;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"http" || url.host().isEmpty())
        return QStringLiteral("Only an http:// proxy is supported. %1").arg(example);
    // Whatever the address holds is saved in clear in the settings file and shown back.
    if (!url.userInfo().isEmpty())
        return QStringLiteral("The proxy's address must not carry a user name or password ('name:password@'): "
                              "enter them in their own fields; the password is kept in the credential store.");
    if (url.port() < 1)
        return QStringLiteral("The proxy's address needs its port. %1").arg(example);
    if ((!url.path().isEmpty() && url.path() != u"/") || url.hasQuery() || url.hasFragment())
        return QStringLiteral("The proxy's address is only its host and port. %1").arg(example);
    return QString();
}

QString SettingsValidator::proxy_username_problem(const NetworkOptions &proxy)
{
    if (proxy.proxy_mode != ProxyMode::Manual)
        return QString();
    // An empty user name is allowed; only one made of spaces is refused.
    if (!proxy.proxy_username.isEmpty() && proxy.proxy_username.trimmed().isEmpty())
        return QStringLiteral("The proxy user name cannot be only spaces; leave it empty when the proxy asks for "
                              "none.");
    // A user name without a password passes; a password without a user name does not.
    if (proxy.proxy_username.isEmpty() && !proxy.proxy_password.isEmpty())
        return QStringLiteral("A proxy password needs a proxy user name; without one it would be stored nowhere.");
    return QString();
}

void SettingsValidator::remove_created_folders(const QStringList &created)
{
    // rmdir leaves a folder alone that something else has filled meanwhile; the marker of a folder
    // made here is ours to take back.
    for (auto folder = created.crbegin(); folder != created.crend(); ++folder) {
        QFile::remove(QDir(*folder).filePath(StorageFolder::marker_name()));
        QDir().rmdir(*folder);
    }
}

QString SettingsValidator::prepare_storage_folder(const QString &path, QStringList *created_folders)
{
    // Cleaned as storage_folder_problem cleans it, so the missing folders here are those that
    // check walked up to.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed()));
    // Listed before mkpath runs, since afterwards they would all exist.
    const QStringList created = missing_folders(clean);
    const auto remove_created = [&] { remove_created_folders(created); };
    // mkpath can fail after creating some folders; remove_created takes back whichever of the
    // listed ones it made.
    if (!created.isEmpty() && !QDir().mkpath(clean)) {
        remove_created();
        return QStringLiteral("The folder cannot be created: %1").arg(native(clean));
    }
    // Permission bits do not tell the whole story (ACLs, read-only mounts): try to write a file.
    bool writable = false;
    {
        // The XXXXXX becomes a unique name; QTemporaryFile removes the file when it goes out of
        // scope, so the probe leaves nothing behind.
        QTemporaryFile probe(QDir(clean).filePath(QStringLiteral(".nolvar-write-check-XXXXXX")));
        writable = probe.open();
    }
    // The marker tells a sync this folder from an empty one, or a bare mount point, in its place.
    if (!writable || !StorageFolder(clean).mark()) {
        remove_created();
        return QStringLiteral("Files cannot be written in this folder: %1").arg(native(clean));
    }
    // Filled only on success, with the folders made here, or an empty list when the folder already
    // existed, ready to pass to remove_created_folders.
    if (created_folders)
        *created_folders = created;
    return QString();
}

} // namespace nolvar

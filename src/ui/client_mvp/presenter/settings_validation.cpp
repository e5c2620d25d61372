#include "ui/client_mvp/presenter/settings_validation.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

namespace nolvar {

QString blank_value_problem(const QString &text, const QString &what)
{
    if (!text.trimmed().isEmpty())
        return QString();
    return QStringLiteral("Enter a %1; it cannot be empty or only spaces.").arg(what);
}

QString api_url_problem(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        return QStringLiteral("Enter the service's base address, such as https://cloud.example.com.");
    // The client appends its own paths to the address; a query or fragment would end up in the
    // middle of every request.
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("Enter the base address without '?' or '#' parts, such as https://cloud.example.com.");
    return QString();
}

QString storage_folder_problem(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Choose the folder that receives the version files.");
    if (QDir::isRelativePath(QDir::fromNativeSeparators(trimmed)))
        return QStringLiteral("Enter the folder's full path, or choose it with Browse.");
    const QFileInfo info(trimmed);
    if (info.exists() && !info.isDir())
        return QStringLiteral("This is a file, not a folder: %1").arg(QDir::toNativeSeparators(trimmed));
    if (!info.exists() && !QDir().mkpath(trimmed))
        return QStringLiteral("The folder cannot be created: %1").arg(QDir::toNativeSeparators(trimmed));
    // Asking for the permission bits is not enough (ACLs, read-only mounts): try to write a file.
    QTemporaryFile probe(QDir(trimmed).filePath(QStringLiteral(".nolvar-write-check-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("Files cannot be written in this folder: %1").arg(QDir::toNativeSeparators(trimmed));
    return QString();
}

QList<SettingsProblem> validate_settings(const SyncSettings &settings)
{
    QList<SettingsProblem> problems;
    const auto add = [&](SettingsProblem::Field field, const QString &message) {
        if (!message.isEmpty())
            problems.append(SettingsProblem{field, message});
    };
    add(SettingsProblem::Field::Username, blank_value_problem(settings.username, QStringLiteral("user name")));
    add(SettingsProblem::Field::Password, blank_value_problem(settings.password, QStringLiteral("password")));
    add(SettingsProblem::Field::ApiUrl, api_url_problem(settings.api_url));
    add(SettingsProblem::Field::LocalPath, storage_folder_problem(settings.local_path));
    return problems;
}

} // namespace nolvar

#include "cli/setting_checks.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace nolvar::cli {

std::optional<QString> api_url_problem(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        return QStringLiteral("is not a service address such as https://cloud.example.com");
    // The client appends its GraphQL paths to the address; a query or fragment would end up in
    // the middle of every request.
    if (url.hasQuery())
        return QStringLiteral("must not carry a query ('?...')");
    if (url.hasFragment())
        return QStringLiteral("must not carry a fragment ('#...')");
    return std::nullopt;
}

std::optional<QString> storage_folder_problem(const QString &absolute_path)
{
    const QFileInfo target(absolute_path);
    if (target.exists()) {
        if (!target.isDir())
            return QStringLiteral("is a file, not a folder");
        if (!target.isWritable())
            return QStringLiteral("is a folder this user may not write to");
        return std::nullopt;
    }
    // Walk up to the nearest path that exists: it decides whether the folder can be created.
    QString above = QFileInfo(absolute_path).absolutePath();
    while (!QFileInfo::exists(above)) {
        const QString parent = QFileInfo(above).absolutePath();
        if (parent == above)
            return QStringLiteral("cannot be created: no part of the path exists");
        above = parent;
    }
    const QFileInfo existing(above);
    if (!existing.isDir())
        return QStringLiteral("cannot be created: %1 is a file").arg(QDir::toNativeSeparators(above));
    if (!existing.isWritable())
        return QStringLiteral("cannot be created: this user may not write to %1").arg(QDir::toNativeSeparators(above));
    return std::nullopt;
}

} // namespace nolvar::cli

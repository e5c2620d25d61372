/*
 * Moves a stored file whose bytes no longer match the record to a dated name in the same folder,
 * so that a repair keeps it. The location must lie below the storage folder, its folder is opened
 * through NoFollowFolder, and numbered names are tried in turn until one is free.
 */
#include "changed_copy.h"

#include "helpers/sync_errors.h"
#include "no_follow_folder.h"

#include <QDir>
#include <QFileInfo>

namespace nolvar {

namespace {

// Enough for many repairs of one file on one day; a name that is taken that often is a fault.
constexpr int kMaxAttempts = 1000;

} // namespace

// Attempt 1 gets no number, so the first copy of a day has the plain dated name; attempt 3 appends
// "-3".
QString ChangedCopy::aside_name(const QString &file_name, const QDate &date, int attempt)
{
    QString name = file_name + QStringLiteral(".changed-") + date.toString(Qt::ISODate);
    if (attempt > 1)
        name += u'-' + QString::number(attempt);
    return name;
}

QString ChangedCopy::move_aside(const QString &storage_folder, const QString &location, const QDate &date)
{
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(storage_folder));
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(location));
    // Both paths are cleaned first, so "/data/x/../../etc" becomes "/etc" and is refused. The
    // added slash keeps "/data2/f" from passing as lying below "/data", and it also refuses the
    // root itself.
    if (root.isEmpty() || !path.startsWith(root + u'/'))
        throw StorageError(QStringLiteral("%1 lies outside the storage folder %2; it is left as it is")
                               .arg(QDir::toNativeSeparators(location), QDir::toNativeSeparators(storage_folder)));
    // The parts after the root are the folders to open one by one; the last part is the file's own
    // name.
    QStringList below = path.mid(root.size() + 1).split(u'/', Qt::SkipEmptyParts);
    const QString file_name = below.takeLast();
    NoFollowFolder::Reach reach = NoFollowFolder::Reach::Failed;
    QString link;
    const std::unique_ptr<NoFollowFolder> folder = NoFollowFolder::open_existing(root, below, &reach, &link);
    if (!folder)
        throw StorageError(reach == NoFollowFolder::Reach::Link
                               ? QStringLiteral("Refusing to move a file through the link '%1'").arg(link)
                               : QStringLiteral("Could not open the folder of %1").arg(location));
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const QString aside = aside_name(file_name, date, attempt);
        const QFileInfo taken(folder->file_path(aside));
        // A dangling link makes exists() false, so isSymLink() is checked as well, and such a name
        // also counts as taken.
        if (taken.exists() || taken.isSymLink())
            continue;
        folder->replace(file_name, aside);
        return folder->file_path(aside);
    }
    // Reached only after all 1000 names were taken.
    throw StorageError(QStringLiteral("Could not find a free name to move %1 aside").arg(location));
}

} // namespace nolvar

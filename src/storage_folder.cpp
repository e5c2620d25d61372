#include "storage_folder.h"

#include "helpers/location_key.h"
#include "helpers/sync_errors.h"
#include "history_row_keys.h"
#include "project_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace nolvar {

StorageFolder::StorageFolder(QString path) : path_(std::move(path))
{
}

QString StorageFolder::marker_name()
{
    return QStringLiteral(".nolvar-sync-folder");
}

bool StorageFolder::mark() const
{
    if (!QFileInfo(path_).isDir())
        return false;
    QFile marker(QDir(path_).filePath(marker_name()));
    // An existing marker counts as success and is left unchanged.
    if (marker.exists())
        return true;
    if (!marker.open(QIODevice::WriteOnly))
        return false;
    marker.write("This folder holds the versions that Sync Client stores. A sync writes here only while this "
                 "file is present.\n");
    // Success rests on the flush; the file closes when marker goes out of scope.
    return marker.flush();
}

bool StorageFolder::is_marked() const
{
    return !path_.isEmpty() && QFileInfo(QDir(path_).filePath(marker_name())).isFile();
}

bool StorageFolder::is_present(ProjectDatabase &database) const
{
    if (path_.isEmpty() || !QFileInfo(path_).isDir())
        return false;
    if (is_marked())
        return true;
    if (!holds_recorded_version(database))
        return false;
    // The result of mark is not checked: the folder counts as present even when its marker cannot
    // be written.
    mark();
    return true;
}

void StorageFolder::require_marked() const
{
    if (!is_marked())
        throw StorageFolderMissingError(missing_message());
}

QString StorageFolder::missing_message() const
{
    return QStringLiteral("The storage folder '%1' is missing; is its drive or share connected?")
        .arg(QDir::toNativeSeparators(path_));
}

bool StorageFolder::holds_recorded_version(ProjectDatabase &database) const
{
    // The appended "/" keeps a sibling whose name merely starts the same from matching. For
    // example, root "/s/a/" does not prefix "/s/ab/p/v/f".
    const QString root = location_key(path_) + u'/';
    for (const QVariantMap &row : database.get_recorded_locations()) {
        const QString location = row.value(history_row::kLocation).toString();
        if (location_key(location).startsWith(root) && QFileInfo::exists(location))
            return true;
    }
    return false;
}

} // namespace nolvar

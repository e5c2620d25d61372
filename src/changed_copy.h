#pragma once

#include <QDate>
#include <QString>

namespace nolvar {

// A stored file whose bytes are no longer those recorded may be the user's own edit: a repair
// moves it aside, beside its location, instead of deleting it.
class ChangedCopy {
public:
    // "<name>.changed-<date>" (the date as YYYY-MM-DD), or with "-2", "-3", ... after it when that
    // name is taken.
    static QString aside_name(const QString &file_name, const QDate &date, int attempt);

    // Moves the file at `location`, which lies below `storage_folder`, to the first free aside name
    // in its folder, without following a link on the way; returns the new path. Throws StorageError
    // when the location lies outside the storage folder or the file cannot be moved.
    static QString move_aside(const QString &storage_folder, const QString &location, const QDate &date);
};

} // namespace nolvar

/*
 * Counts regular files in a folder and all its subfolders, leaving out any whose name begins with
 * a dot.
 */
#include "support/storage_files.h"

#include <QDir>
#include <QDirIterator>

namespace nolvar::test {

int stored_files(const QString &folder)
{
    int count = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (!files.fileName().startsWith(u'.'))
            ++count;
    }
    return count;
}

} // namespace nolvar::test

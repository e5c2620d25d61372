/*
 * Creates the program's folders and narrows the modes of its files to the owner; set_mode is the
 * one place that changes a mode, and it does nothing on Windows. make_folder notes which folders
 * are missing before creating them, so only those get the folder mode. restrict_file and
 * restrict_tree skip symbolic links.
 */
#include "helpers/private_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace nolvar::private_files {

namespace {

// Owner and User flags are both set; together these give 0700 for folders and, below, 0600 for
// files.
constexpr QFileDevice::Permissions kFolderMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                 QFileDevice::WriteUser | QFileDevice::ExeUser;
constexpr QFileDevice::Permissions kFileMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

void set_mode(const QString &path, QFileDevice::Permissions mode)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    Q_UNUSED(mode);
#else
    QFile::setPermissions(path, mode);
#endif
}

} // namespace

QString program_folder(const QString &home_dir)
{
    return QDir(home_dir.isEmpty() ? QDir::homePath() : home_dir).filePath(QStringLiteral(".nolvar_sync"));
}

bool make_folder(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The folders that do not exist yet, innermost first.
    QStringList missing;
    // For "/home/u/.nolvar_sync/logs" with only /home/u existing, missing becomes [.../logs,
    // .../.nolvar_sync]; the root's parent is itself, which ends the walk.
    for (QString folder = absolute; !folder.isEmpty() && !QFileInfo::exists(folder);) {
        missing.append(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    if (!QDir().mkpath(absolute))
        return false;
    for (const QString &folder : missing)
        set_mode(folder, kFolderMode);
    // A folder that already existed is narrowed itself, but its parents are left as they are.
    if (missing.isEmpty() && QFileInfo(absolute).isDir())
        set_mode(absolute, kFolderMode);
    // The result rests on the disk afterwards: false when the path is not a folder.
    return QFileInfo(absolute).isDir();
}

void restrict_file(const QString &path)
{
    const QFileInfo file(path);
    if (file.isFile() && !file.isSymLink())
        set_mode(path, kFileMode);
}

void restrict_tree(const QString &root)
{
    const QFileInfo top(root);
    // A root that is a link, or not a folder, is left untouched.
    if (!top.isDir() || top.isSymLink())
        return;
    set_mode(root, kFolderMode);
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        // Links are skipped, and the iterator does not follow them, so nothing reached through a
        // link changes.
        if (entry.isSymLink())
            continue;
        if (entry.isDir())
            set_mode(entry.filePath(), kFolderMode);
        else if (entry.isFile())
            set_mode(entry.filePath(), kFileMode);
    }
}

} // namespace nolvar::private_files

#include "no_follow_folder.h"

#include "helpers/sync_errors.h"
#include "known_folders.h"
#include "storage_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nolvar {

namespace {

StorageError link_refused(const QString &path)
{
    return StorageError(QStringLiteral("Refusing to write through the link '%1'").arg(QDir::toNativeSeparators(path)));
}

#ifndef _WIN32
QByteArray native_name(const QString &name)
{
    return QFile::encodeName(name);
}
#endif

} // namespace

NoFollowFolder::NoFollowFolder(const QString &root, const QStringList &components, bool *created_last,
                               KnownFolders *known)
{
    open_root(root);
    target_ = path_;
    for (const QString &name : components)
        target_ += u'/' + name;
    bool created = false;
    for (const QString &name : components) {
        created = step_into(name, known);
        if (created)
            ++folders_created_;
    }
    if (created_last)
        *created_last = created;
}

int NoFollowFolder::native_handle() const
{
#ifdef _WIN32
    return -1;
#else
    return fd_;
#endif
}

NoFollowFolder::~NoFollowFolder()
{
#ifndef _WIN32
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

QString NoFollowFolder::file_path(const QString &name) const
{
    return path_ + u'/' + name;
}

// The root is never created: a storage folder that is gone (a share that dropped out) must not
// come back as an empty folder on the local disk.
void NoFollowFolder::open_root(const QString &root)
{
    path_ = QDir::cleanPath(QDir::fromNativeSeparators(root));
#ifdef _WIN32
    if (!QFileInfo(path_).isDir())
        throw StorageFolderMissingError(StorageFolder(root).missing_message());
#else
    fd_ = ::open(native_name(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw StorageFolderMissingError(StorageFolder(root).missing_message());
#endif
}

// True when the folder was created by this call.
bool NoFollowFolder::step_into(const QString &name, KnownFolders *known)
{
    const QString next = file_path(name);
    if (known && known->contains(next) && open_known(name))
        return false;
    if (known)
        known->add(next);
#ifdef _WIN32
    bool created = false;
    QDir current(path_);
    if (!current.exists(name)) {
        created = current.mkdir(name);
        if (!created && !QFileInfo(next).isDir())
            throw StorageError(
                QStringLiteral("Could not create the folder '%1'").arg(QDir::toNativeSeparators(target_)));
    }
    const QFileInfo info(next);
    if (info.isSymLink() || info.isJunction())
        throw link_refused(next);
    if (!info.isDir())
        throw StorageError(QStringLiteral("Could not create the folder '%1'").arg(QDir::toNativeSeparators(target_)));
    path_ = next;
    return created;
#else
    const QByteArray native = native_name(name);
    bool created = false;
    if (::mkdirat(fd_, native.constData(), 0777) == 0)
        created = true;
    else if (errno != EEXIST)
        throw StorageError(QStringLiteral("Could not create the folder '%1': '%2' failed: %3")
                               .arg(target_, next, QString::fromLocal8Bit(std::strerror(errno))));
    const int child = ::openat(fd_, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        const int cause = errno;
        struct stat info {};
        if (cause == ELOOP ||
            (::fstatat(fd_, native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)))
            throw link_refused(next);
        throw StorageError(QStringLiteral("Could not create the folder '%1': '%2' is no folder (%3)")
                               .arg(target_, next, QString::fromLocal8Bit(std::strerror(cause))));
    }
    ::close(fd_);
    fd_ = child;
    path_ = next;
    return created;
#endif
}

// Steps into a folder that was there before, still refusing a link; false when it is gone, or
// no folder any more, so that the usual way creates it or names the error.
bool NoFollowFolder::open_known(const QString &name)
{
    const QString next = file_path(name);
#ifdef _WIN32
    const QFileInfo info(next);
    if (info.isSymLink() || info.isJunction())
        throw link_refused(next);
    if (!info.isDir())
        return false;
#else
    const int child = ::openat(fd_, native_name(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        if (errno == ELOOP)
            throw link_refused(next);
        return false;
    }
    ::close(fd_);
    fd_ = child;
#endif
    path_ = next;
    return true;
}

std::unique_ptr<NoFollowFolder> NoFollowFolder::open_existing(const QString &root, const QStringList &components,
                                                              Reach *reach, QString *link)
{
    auto folder = std::make_unique<NoFollowFolder>(Unopened{});
    folder->path_ = QDir::cleanPath(QDir::fromNativeSeparators(root));
    folder->target_ = folder->path_;
    Reach reached = Reach::Opened;
#ifdef _WIN32
    if (!QFileInfo(folder->path_).isDir())
        reached = Reach::Missing;
#else
    folder->fd_ = ::open(native_name(folder->path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd_ < 0)
        reached = errno == ENOENT ? Reach::Missing : Reach::Failed;
#endif
    for (qsizetype k = 0; k < components.size() && reached == Reach::Opened; ++k)
        reached = folder->step_into_existing(components[k], link);
    if (reach)
        *reach = reached;
    if (reached != Reach::Opened)
        return nullptr;
    return folder;
}

// Windows has no openat(): each step is checked just before it is taken.
NoFollowFolder::Reach NoFollowFolder::step_into_existing(const QString &name, QString *link)
{
    const QString next = file_path(name);
#ifdef _WIN32
    const QFileInfo info(next);
    if (info.isSymLink() || info.isJunction()) {
        if (link)
            *link = next;
        return Reach::Link;
    }
    if (!info.exists())
        return Reach::Missing;
    if (!info.isDir())
        return Reach::Failed;
#else
    const QByteArray native = native_name(name);
    const int child = ::openat(fd_, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        const int cause = errno;
        struct stat info {};
        if (cause == ELOOP ||
            (::fstatat(fd_, native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))) {
            if (link)
                *link = next;
            return Reach::Link;
        }
        return cause == ENOENT ? Reach::Missing : Reach::Failed;
    }
    ::close(fd_);
    fd_ = child;
#endif
    path_ = next;
    return Reach::Opened;
}

NoFollowFolder::Removal NoFollowFolder::remove_file(const QString &name) const
{
#ifdef _WIN32
    const QFileInfo info(file_path(name));
    if (!info.exists() && !info.isSymLink())
        return Removal::Missing;
    // A link is removed itself; a folder (a junction included) never goes this way.
    if ((info.isDir() && !info.isSymLink()) || info.isJunction())
        return Removal::Failed;
    return QFile::remove(file_path(name)) ? Removal::Removed : Removal::Failed;
#else
    if (::unlinkat(fd_, native_name(name).constData(), 0) == 0)
        return Removal::Removed;
    return errno == ENOENT ? Removal::Missing : Removal::Failed;
#endif
}

bool NoFollowFolder::remove_empty_folder(const QString &name) const
{
#ifdef _WIN32
    const QFileInfo info(file_path(name));
    if (info.isSymLink() || info.isJunction() || !info.isDir())
        return false;
    return QDir(path_).rmdir(name);
#else
    // rmdir() refuses a link (ENOTDIR) and a folder that holds anything (ENOTEMPTY).
    return ::unlinkat(fd_, native_name(name).constData(), AT_REMOVEDIR) == 0;
#endif
}

std::optional<qint64> NoFollowFolder::file_size(const QString &name) const
{
#ifdef _WIN32
    const QFileInfo info(file_path(name));
    if (info.isSymLink() || info.isJunction() || !info.isFile())
        return std::nullopt;
    return info.size();
#else
    struct stat info {};
    if (::fstatat(fd_, native_name(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
#endif
}

bool NoFollowFolder::create_new_file(QFile &file, const QString &name, QString *error) const
{
    return open_in_folder(file, name, Opening{.create = true, .exclusive = true, .truncate = false, .read = false},
                          error);
}

bool NoFollowFolder::open_file(QFile &file, const QString &name, bool create, bool truncate, QString *error) const
{
    return open_in_folder(file, name, Opening{.create = create, .exclusive = false, .truncate = truncate, .read = true},
                          error);
}

bool NoFollowFolder::open_in_folder(QFile &file, const QString &name, Opening how, QString *error) const
{
    QIODevice::OpenMode mode = (how.read ? QIODevice::ReadWrite : QIODevice::WriteOnly) | QIODevice::Unbuffered;
    file.setFileName(file_path(name));
#ifdef _WIN32
    const QFileInfo info(file_path(name));
    if (info.isSymLink() || info.isJunction()) {
        if (error)
            *error = link_refused(file_path(name)).message();
        return false;
    }
    if (how.exclusive)
        mode |= QIODevice::NewOnly;
    else if (!how.create)
        mode |= QIODevice::ExistingOnly;
    if (how.truncate)
        mode |= QIODevice::Truncate;
    if (file.open(mode))
        return true;
    if (error)
        *error = file.errorString();
    return false;
#else
    const int flags = (how.read ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC | (how.create ? O_CREAT : 0) |
                      (how.exclusive ? O_EXCL : 0) | (how.truncate ? O_TRUNC : 0);
    const int fd = ::openat(fd_, native_name(name).constData(), flags, 0666);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
#endif
}

void NoFollowFolder::replace(const QString &from, const QString &to) const
{
#ifdef _WIN32
    std::error_code error;
    std::filesystem::rename(QFileInfo(file_path(from)).filesystemFilePath(),
                            QFileInfo(file_path(to)).filesystemFilePath(), error);
    if (error)
        throw StorageError(QStringLiteral("Could not move the downloaded file to %1: %2")
                               .arg(file_path(to), QString::fromStdString(error.message())));
#else
    if (::renameat(fd_, native_name(from).constData(), fd_, native_name(to).constData()) != 0)
        throw StorageError(QStringLiteral("Could not move the downloaded file to %1: %2")
                               .arg(file_path(to), QString::fromLocal8Bit(std::strerror(errno))));
#endif
}

bool NoFollowFolder::remove(const QString &name) const
{
#ifdef _WIN32
    return QFile::remove(file_path(name));
#else
    return ::unlinkat(fd_, native_name(name).constData(), 0) == 0;
#endif
}

} // namespace nolvar

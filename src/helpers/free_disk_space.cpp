/*
 * Asks the operating system how many bytes the current user can still write on the file system
 * that holds a folder, and returns nothing for an empty path or a failed query.
 */
#include "helpers/free_disk_space.h"

#include <QDir>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <QFile>
#include <sys/statvfs.h>
#endif

namespace nolvar {

std::optional<qint64> free_disk_bytes(const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
#ifdef _WIN32
    ULARGE_INTEGER available{};
    const QString native = QDir::toNativeSeparators(folder);
    if (!GetDiskFreeSpaceExW(reinterpret_cast<LPCWSTR>(native.utf16()), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<qint64>(available.QuadPart);
#else
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    // Free blocks for unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
    // 4,096,000 bytes.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
#endif
}

} // namespace nolvar

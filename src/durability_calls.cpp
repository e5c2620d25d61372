#include "durability_calls.h"

#include "helpers/sync_errors.h"
#include "no_follow_folder.h"
#include "staged_file.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <array>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace nolvar {

namespace {

#ifndef _WIN32
// A file system that cannot sync (some FUSE and special mounts) says so: nothing to wait for.
bool synced(int result)
{
    return result == 0 || errno == EINVAL || errno == ENOTSUP;
}
#endif

// statfs() types of the local file systems on which one syncfs reaches the device. Those
// not named (FAT, exFAT, NFS, SMB, FUSE, 9p, Ceph and the rest) take the per-file way.
constexpr std::array<quint64, 12> kLocalFileSystems{
    0xEF53,     // ext2, ext3, ext4
    0x58465342, // xfs
    0x9123683E, // btrfs
    0xF2F52010, // f2fs
    0x01021994, // tmpfs
    0x858458F6, // ramfs
    0x794C7630, // overlayfs
    0xCA451A4E, // bcachefs
    0x3153464A, // jfs
    0x52654973, // reiserfs
    0x3434,     // nilfs
    0x2FC12FC1, // zfs
};

} // namespace

DurabilityWay DurabilityCalls::way_for(const NoFollowFolder &folder) const
{
#if defined(__APPLE__)
    Q_UNUSED(folder);
    return DurabilityWay::EachFileThenDevice;
#elif defined(__linux__)
    const std::optional<quint64> type = file_system_type(folder);
    return type ? way_for_type(*type) : DurabilityWay::EachFile;
#else
    Q_UNUSED(folder);
    return DurabilityWay::EachFile;
#endif
}

DurabilityWay DurabilityCalls::way_for_type(quint64 type)
{
    for (const quint64 local : kLocalFileSystems)
        if (type == local)
            return DurabilityWay::WholeFileSystem;
    return DurabilityWay::EachFile;
}

std::optional<quint64> DurabilityCalls::file_system_type(const NoFollowFolder &folder) const
{
#ifdef __linux__
    struct statfs info {};
    if (::fstatfs(folder.native_handle(), &info) != 0)
        return std::nullopt;
    return static_cast<quint64>(static_cast<unsigned long>(info.f_type));
#else
    Q_UNUSED(folder);
    return std::nullopt;
#endif
}

bool DurabilityCalls::sync_file(StagedFile &file)
{
    return sync_open_file(file.file(), file.folder().file_path(file.staged_name()));
}

bool DurabilityCalls::sync_open_file(QFile &file, const QString &path)
{
#ifdef _WIN32
    file.close();
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return flushed;
#else
    Q_UNUSED(path);
    return file.isOpen() && synced(::fsync(file.handle()));
#endif
}

bool DurabilityCalls::sync_folder(const NoFollowFolder &folder)
{
#ifdef _WIN32
    // NTFS keeps its folders in its journal, and each rename was written through.
    Q_UNUSED(folder);
    return true;
#else
    return synced(::fsync(folder.native_handle()));
#endif
}

bool DurabilityCalls::sync_file_system(const NoFollowFolder &folder)
{
#ifdef __linux__
    return ::syncfs(folder.native_handle()) == 0;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

bool DurabilityCalls::flush_device(const NoFollowFolder &folder)
{
#if defined(_WIN32)
    Q_UNUSED(folder);
    return true;
#elif defined(__APPLE__)
    return ::fcntl(folder.native_handle(), F_FULLFSYNC) == 0 || synced(::fsync(folder.native_handle()));
#else
    // After the renames, syncfs() wrote their entries but did not make the device flush its cache
    // past them (seen in a block trace on ext4 without a journal); an fsync does.
    return synced(::fsync(folder.native_handle()));
#endif
}

void DurabilityCalls::replace(const NoFollowFolder &folder, const QString &from, const QString &to)
{
#ifdef _WIN32
    const QString source = QDir::toNativeSeparators(folder.file_path(from));
    const QString target = QDir::toNativeSeparators(folder.file_path(to));
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()), reinterpret_cast<LPCWSTR>(target.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw StorageError(QStringLiteral("Could not move the downloaded file to %1: error %2")
                               .arg(folder.file_path(to))
                               .arg(static_cast<qulonglong>(GetLastError())));
#else
    folder.replace(from, to);
#endif
}

} // namespace nolvar

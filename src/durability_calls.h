#pragma once

#include <QtGlobal>
#include <optional>

class QFile;
class QString;

namespace nolvar {

class NoFollowFolder;
class StagedFile;

// How a batch of new files is made durable under their names on the file system that holds them.
enum class DurabilityWay {
    // Local Linux file systems: one syncfs for the batch's data, the renames, one syncfs for the
    // new names and one fsync, after which the device has flushed its cache past the names too.
    WholeFileSystem,
    // FAT and exFAT, network and FUSE file systems, where syncfs does not reach the server or the
    // device: fsync of each file, the renames, one fsync of each folder that gained a name. Windows
    // too, where each file is flushed and each rename is written through.
    EachFile,
    // macOS: as EachFile, but fsync leaves the drive's cache alone there, so the batch ends with
    // one F_FULLFSYNC.
    EachFileThenDevice,
};

// The operating system's calls that make files and their names durable: the one place that knows
// how each system does it. Its members are virtual so that a test can see which calls a batch
// makes and in which order.
class DurabilityCalls {
public:
    virtual ~DurabilityCalls() = default;

    // The way for the file system that holds `folder`.
    DurabilityWay way_for(const NoFollowFolder &folder) const;
    // On Linux, the way for a file system of the type statfs() reports (f_type): only file systems
    // known to be local take the whole-file-system way.
    static DurabilityWay way_for_type(quint64 type);

    // statfs()'s f_type of the file system that holds `folder`; nothing off Linux or on failure.
    virtual std::optional<quint64> file_system_type(const NoFollowFolder &folder) const;
    // The staged file's bytes to stable storage (sync_open_file).
    virtual bool sync_file(StagedFile &file);
    // The bytes of `file`, open at `path`, to stable storage. On Windows, where a file open in this
    // process cannot be renamed, it is closed and flushed through a handle of its own.
    static bool sync_open_file(QFile &file, const QString &path);
    // The folder's entries to stable storage; nothing to do on Windows.
    virtual bool sync_folder(const NoFollowFolder &folder);
    // Everything written to the file system that holds `folder` to stable storage, reporting the
    // write-back errors seen since `folder` was opened or last synced this way; false where there
    // is no such call.
    virtual bool sync_file_system(const NoFollowFolder &folder);
    // The device's own cache to stable storage, after what was synced before.
    virtual bool flush_device(const NoFollowFolder &folder);
    // Moves `from` over `to` in `folder` (NoFollowFolder::replace); on Windows written through.
    // Throws StorageError.
    virtual void replace(const NoFollowFolder &folder, const QString &from, const QString &to);
};

} // namespace nolvar

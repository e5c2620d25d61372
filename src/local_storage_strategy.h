#pragma once

#include "storage_strategy.h"
#include "stored_files.h"

#include <QString>
#include <memory>

namespace nolvar {

class DurabilityCalls;
class DurablePublisher;
class KnownFolders;
class LoggingManager;
class NoFollowFolder;

// Keeps version files under one base folder: base / project / version / file.
// Folder and file names come from the service and are cleaned so that every
// location lies inside the base folder, then made into names that every file system a
// storage folder may live on takes (helpers/stored_name.h). A download is written to a temporary
// file beside its location and renamed over it only when complete and durable, so the
// location holds either the previous file or the whole new one, never a part nor bytes that a
// power loss could take back. A sync stages its downloads and has a batch of them made durable
// and renamed at once (publish_staged, DurablePublisher); the other writes do that one file at a time.
// Its only state, the folders it has reached before, is behind a lock: download workers may
// write through one store at once.
class LocalStorageStrategy : public StorageStrategy {
public:
    // Creates nothing: the base folder is made when the user chooses it, and a write into a base
    // folder that is not there fails with StorageFolderMissingError.
    // `free_space`: how the free bytes of the base folder's disk are found (tests hand in their own).
    // `durability`: the calls that make files durable (tests hand in their own).
    explicit LocalStorageStrategy(const QString &base_path, LoggingManager *logger = nullptr,
                                  DiskSpaceBudget::FreeSpaceProbe free_space = {},
                                  std::shared_ptr<DurabilityCalls> durability = {});

    QString save_version_file(const ProjectData &project, const ProjectVersion &version,
                              const QByteArray &content) override;
    // Throws StorageError when the file system fails; errors of the stream itself
    // (NetworkError, TimeoutError) reach the caller as they are.
    QString save_version_stream(const ProjectData &project, const ProjectVersion &version,
                                ByteChunkStream &content_stream) override;
    QString get_version_location(const ProjectData &project, const ProjectVersion &version) const override;
    // The version folder gains " [<version id>]" (variant 1), then also " <variant>" (2, 3, ...):
    // base / project / "<version> [<id>]" / file.
    QString get_alternative_version_location(const ProjectData &project, const ProjectVersion &version,
                                             int variant) const override;
    // Throws StorageError for a location outside the base folder, and NetworkError when the
    // version lists a size above 0 and the content differs from it (reading stops as soon as
    // it runs past it); nothing is stored then.
    QString save_version_stream_at(const ProjectData &project, const ProjectVersion &version, const QString &location,
                                   ByteChunkStream &content_stream, QString *sha256 = nullptr) override;

    // " .<file name>.<computer>-resume-<name digest>.part" beside the location: hidden like a
    // writer's temporary file, named by the location alone so that the next run finds it, and by
    // the computer so that two computers sharing the folder never fill one part file.
    QString part_file_path(const QString &location) const override;
    qint64 part_file_size(const QString &location) const override;
    // Throws StorageError as save_version_stream_at does, and NetworkError when the part file
    // holds fewer than `offset` bytes or the whole differs from a listed size above 0.
    QString continue_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                       const QString &location, ByteChunkStream &content_stream, qint64 offset,
                                       QString *sha256 = nullptr) override;
    // As continue_version_stream_at, leaving the whole part file beside the location.
    std::unique_ptr<StagedFile> stage_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                                        const QString &location, ByteChunkStream &content_stream,
                                                        qint64 offset) override;
    void publish_staged(const std::vector<StagedFile *> &files) override;
    // Removes the part file without following a link below the base folder.
    void discard_part_file(const QString &location) override;
    std::optional<qint64> stored_file_size(const QString &location) const override;
    std::unique_ptr<DiskSpaceBudget::Claim> claim_space(qint64 bytes, qint64 keep_free, QString *refusal) override;

    QString base_path() const { return base_path_; }

    // The name of the temporary file that a writer fills for the file `file_name`:
    // " .<file_name>.<writer>.part", where <writer> is "<computer>-<process id>-<counter>"
    // (<computer>: eight hex digits) and a
    // file name longer than 60 UTF-16 units is cut to 60. Derived names never begin
    // with white space, so no stored version can be mistaken for a temporary file.
    static QString temporary_file_name(const QString &file_name, const QString &writer);
    // The <computer> part of this computer's writers.
    static QString computer_tag();

private:
    QString location_of(const ProjectData &project, const ProjectVersion &version, const QString &folder_suffix) const;
    std::unique_ptr<StagedFile> staged(std::unique_ptr<NoFollowFolder> folder, std::unique_ptr<QFile> file,
                                       const QString &staged_name, const QString &location,
                                       bool remove_unless_published, quint64 epoch) const;
    void publish_now(std::unique_ptr<StagedFile> file);

    QString base_path_;
    LoggingManager *logger_;
    std::shared_ptr<KnownFolders> known_folders_;
    StoredFiles stored_files_;
    std::shared_ptr<DiskSpaceBudget> disk_space_;
    std::shared_ptr<DurablePublisher> publisher_;
};

} // namespace nolvar

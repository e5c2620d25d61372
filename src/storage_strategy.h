#pragma once

#include "api_manager.h"
#include "disk_space_budget.h"
#include "project_types.h"
#include "staged_file.h"

#include <QByteArray>
#include <QFileInfo>
#include <optional>
#include <vector>

namespace nolvar {

// Where version files are stored. Locations are file system paths as text.
class StorageStrategy {
public:
    virtual ~StorageStrategy() = default;

    virtual QString save_version_file(const ProjectData &project, const ProjectVersion &version,
                                      const QByteArray &content) = 0;
    virtual QString save_version_stream(const ProjectData &project, const ProjectVersion &version,
                                        ByteChunkStream &content_stream) = 0;
    virtual QString get_version_location(const ProjectData &project, const ProjectVersion &version) const = 0;

    // Another place for the version's file, for when its usual location belongs to another
    // version. Variants 1, 2, ... give distinct locations, each the same in every call.
    virtual QString get_alternative_version_location(const ProjectData &project, const ProjectVersion &version,
                                                     int variant) const = 0;
    // Writes the stream to `location`, one of the locations this store gave for the version.
    // `sha256`, when given, learns the SHA-256 of the file's bytes (64 hex digits), computed as they
    // are written.
    virtual QString save_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                           const QString &location, ByteChunkStream &content_stream,
                                           QString *sha256 = nullptr) = 0;

    // Downloads that can continue where they stopped keep their bytes in one part file per
    // location, between attempts and from one run to the next. The defaults keep none: every
    // download then starts from its first byte.

    // The part file of a download to `location`; empty when this store keeps none.
    virtual QString part_file_path(const QString &location) const
    {
        Q_UNUSED(location);
        return {};
    }
    // The bytes in that part file; -1 when there is none.
    virtual qint64 part_file_size(const QString &location) const
    {
        Q_UNUSED(location);
        return -1;
    }
    // Writes the stream into the part file after its first `offset` bytes (0: from the start),
    // checks the whole against the version's listed size and moves it to `location` once it is
    // on disk. When anything fails the part file stays with what it holds, for the caller to
    // continue or discard. `sha256` as for save_version_stream_at: of the whole file, kept part included.
    virtual QString continue_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                               const QString &location, ByteChunkStream &content_stream, qint64 offset,
                                               QString *sha256 = nullptr)
    {
        Q_UNUSED(offset);
        return save_version_stream_at(project, version, location, content_stream, sha256);
    }
    virtual void discard_part_file(const QString &location) { Q_UNUSED(location); }

    // Writes as continue_version_stream_at does, but leaves the whole file beside `location`,
    // neither durable nor under its name: publish_staged does both for a batch of such files, so
    // that one sync of the disk serves many files. The default stores the file at once and hands
    // back nothing to publish.
    virtual std::unique_ptr<StagedFile> stage_version_stream_at(const ProjectData &project,
                                                                const ProjectVersion &version, const QString &location,
                                                                ByteChunkStream &content_stream, qint64 offset)
    {
        continue_version_stream_at(project, version, location, content_stream, offset);
        return nullptr;
    }
    // Makes the files' bytes durable, moves each to its location and makes the names durable, in
    // that order; each file ends published or failed with its reason (StagedFile).
    virtual void publish_staged(const std::vector<StagedFile *> &files) { Q_UNUSED(files); }

    // Room on the storage folder's disk for a download of `bytes` more bytes, held until the claim
    // goes; nothing, and the reason in `refusal`, when the disk lacks room for it, for the rest of
    // the downloads under way and for `keep_free` bytes. The default holds and refuses nothing.
    virtual std::unique_ptr<DiskSpaceBudget::Claim> claim_space(qint64 bytes, qint64 keep_free, QString *refusal)
    {
        Q_UNUSED(bytes);
        Q_UNUSED(keep_free);
        Q_UNUSED(refusal);
        return nullptr;
    }

    // The size of the plain file at `location`, one of this store's locations; nothing when there is
    // none. A store that refuses links below its folder looks without following them.
    virtual std::optional<qint64> stored_file_size(const QString &location) const
    {
        const QFileInfo file(location);
        if (file.isSymLink() || !file.isFile())
            return std::nullopt;
        return file.size();
    }
};

} // namespace nolvar

#pragma once

#include "api_manager.h"
#include "project_types.h"

#include <QByteArray>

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
    virtual QString save_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                           const QString &location, ByteChunkStream &content_stream) = 0;
};

} // namespace nolvar

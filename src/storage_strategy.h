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
};

} // namespace nolvar

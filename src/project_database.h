#pragma once

#include "project_types.h"

#include <QList>
#include <QVariantMap>

namespace nolvar {

// The metadata of what was stored. Errors are thrown as DatabaseError.
class ProjectDatabase {
public:
    virtual ~ProjectDatabase() = default;

    virtual void save_project(const ProjectData &project) = 0;
    virtual void save_version(const QString &project_id, const ProjectVersion &version, const QString &location) = 0;
    virtual QString get_last_sync_timestamp() = 0;
    virtual void set_last_sync_timestamp(const QString &timestamp) = 0;
    // History rows, newest first.
    virtual QList<QVariantMap> get_history() = 0;
    // Maps with "version_id", "updated_time" and "location", newest updated_time first.
    virtual QList<QVariantMap> get_versions_for_project(const QString &project_id) = 0;
    virtual void delete_version(const QString &version_id) = 0;
};

} // namespace nolvar

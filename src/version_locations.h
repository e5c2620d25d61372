#pragma once

#include "location_claims.h"
#include "project_types.h"
#include "storage_strategy.h"

#include <QString>

namespace nolvar {

// Which file each version of a cycle is written to. No two versions share a file: a location
// that another version records or has been handed is taken for this one.
class VersionLocations {
public:
    VersionLocations(const StorageStrategy &store, LocationClaims &claims) : store_(store), claims_(claims) {}

    // The version keeps the location it was recorded with, as long as that is one of its own
    // forms in the current storage folder; otherwise it takes the usual location, or, when
    // another version holds that one, the first alternative no other version holds. The
    // location is claimed for the version.
    QString choose(const ProjectData &project, const ProjectVersion &version);
    // True when the version goes to its usual location whatever frees up meanwhile: no other
    // version holds that location and the version records no other one.
    bool takes_usual_location(const ProjectData &project, const ProjectVersion &version) const;

private:
    const StorageStrategy &store_;
    LocationClaims &claims_;
};

} // namespace nolvar

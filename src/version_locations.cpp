/*
 * Chooses the file each version of a cycle is written to and records that choice in the shared
 * LocationClaims, so that later versions see it as taken. Also answers whether a version lands at
 * its usual location.
 */
#include "version_locations.h"

namespace nolvar {

QString VersionLocations::choose(const ProjectData &project, const ProjectVersion &version)
{
    // The recorded location is looked for only among the first hundred alternatives. If it lies
    // beyond them, the version falls back to its usual location.
    constexpr int kRecognisedVariants = 100;
    const QString usual = store_.get_version_location(project, version);
    QString chosen;
    const QString recorded = claims_.recorded_location(version.id);
    const QString recorded_key = claims_.file_key(recorded);
    // Locations compare by file_key rather than by text. A recorded location that has the same key
    // as the usual one therefore counts as the usual one.
    if (!recorded.isEmpty() && recorded_key != claims_.file_key(usual)) {
        for (int variant = 1; variant <= kRecognisedVariants && chosen.isEmpty(); ++variant) {
            const QString alternative = store_.get_alternative_version_location(project, version, variant);
            if (claims_.file_key(alternative) == recorded_key && !claims_.taken_by_other(alternative, version.id))
                chosen = alternative;
        }
    }
    if (chosen.isEmpty() && !claims_.taken_by_other(usual, version.id))
        chosen = usual;
    // This loop has no upper bound. It runs until some alternative is not held by another version.
    for (int variant = 1; chosen.isEmpty(); ++variant) {
        const QString alternative = store_.get_alternative_version_location(project, version, variant);
        if (!claims_.taken_by_other(alternative, version.id))
            chosen = alternative;
    }
    // Claiming here makes the location taken for every version chosen after this one.
    claims_.claim(chosen, version.id);
    return chosen;
}

bool VersionLocations::takes_usual_location(const ProjectData &project, const ProjectVersion &version) const
{
    const QString usual = store_.get_version_location(project, version);
    const QString recorded = claims_.recorded_location(version.id);
    return !claims_.taken_by_other(usual, version.id) &&
           (recorded.isEmpty() || claims_.file_key(recorded) == claims_.file_key(usual));
}

} // namespace nolvar

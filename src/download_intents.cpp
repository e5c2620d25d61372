#include "download_intents.h"

#include "location_claims.h"
#include "version_selection.h"

#include <QFileInfo>

namespace nolvar {

namespace {

// Locations compare as the claims compare them, with every path of the storage folder as one: a
// location recorded under a link to the folder is the file an intent names under the folder itself.
bool same_location(const LocationClaims &claims, const QString &a, const QString &b)
{
    return !a.isEmpty() && !b.isEmpty() && claims.file_key(a) == claims.file_key(b);
}

// A file that a recorded row names holds what was stored for that row: the version's own earlier
// bytes (the service may replace a version's file in place, with the same size), or another
// version's. Only what this client downloaded for the intent counts as its download.
bool holds_recorded_file(const LocationClaims &claims, const QString &location, const QString &version_id)
{
    return same_location(claims, claims.recorded_location(version_id), location) ||
           claims.taken_by_other(location, version_id);
}

} // namespace

DownloadIntents::DownloadIntents(ProjectDatabase &database, StorageStrategy &store, SyncLog log)
    : database_(database), store_(store), log_(log)
{
}

void DownloadIntents::load(LocationClaims &claims)
{
    earlier_.clear();
    for (const DownloadIntent &intent : database_.get_download_intents()) {
        earlier_.insert(intent.version_id, intent);
        if (!intent.location.isEmpty())
            claims.claim(intent.location, intent.version_id);
    }
}

QList<DownloadStart> DownloadIntents::begin(const ProjectData &project, const QList<ProjectVersion> &versions,
                                            const QStringList &locations, const LocationClaims &claims,
                                            const VersionSelection &selection)
{
    QList<DownloadStart> starts;
    QList<DownloadIntent> intents;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const ProjectVersion &version = versions[i];
        const QString &location = locations[i];
        DownloadStart start;
        DownloadIntent intent{version.id, project.id, location, store_.part_file_path(location), version.file_size, {}};
        const auto found = earlier_.constFind(version.id);
        if (found != earlier_.constEnd()) {
            const DownloadIntent earlier = *found;
            earlier_.erase(found);
            // What was fetched for another location or another listed size is not this download's.
            if (same_location(claims, earlier.location, location) && earlier.file_size == version.file_size) {
                start.validator = earlier.validator;
                start.whole_file_may_be_there =
                    version.file_size > 0 && !holds_recorded_file(claims, location, version.id);
                intent.validator = earlier.validator;
            } else {
                remove_leftovers(earlier, claims, selection);
                store_.discard_part_file(location);
            }
        }
        starts.append(start);
        intents.append(intent);
    }
    database_.save_download_intents(intents);
    return starts;
}

void DownloadIntents::settle_unwanted(const LocationClaims &claims, const VersionSelection &selection,
                                      const std::function<bool(const DownloadIntent &)> &known_unwanted)
{
    for (const DownloadIntent &intent : std::as_const(earlier_)) {
        if (!known_unwanted(intent))
            continue;
        remove_leftovers(intent, claims, selection);
        database_.delete_download_intent(intent.version_id);
        log_.info(QStringLiteral("settled unfinished download of version %s at %s: no longer wanted"),
                  intent.version_id, intent.location);
    }
    earlier_.clear();
}

std::function<void(const QString &validator)> DownloadIntents::validator_note(const QString &version_id) const
{
    ProjectDatabase *database = &database_;
    return [database, version_id](const QString &validator) {
        database->set_download_intent_validator(version_id, validator);
    };
}

// The part file, and the file at the location unless a version records it or this cycle handed it
// to another: nothing that belongs to a recorded version is touched.
void DownloadIntents::remove_leftovers(const DownloadIntent &intent, const LocationClaims &claims,
                                       const VersionSelection &selection)
{
    if (intent.location.isEmpty())
        return;
    const StoredFiles &files = selection.stored_files();
    const auto removed = [&files](const QString &path) {
        return !path.isEmpty() && files.remove_file(path) == StoredFiles::Outcome::Removed;
    };
    const QString folder = QFileInfo(intent.location).path();
    bool any_removed = removed(intent.part_path.isEmpty() ? store_.part_file_path(intent.location) : intent.part_path);
    if (!holds_recorded_file(claims, intent.location, intent.version_id))
        any_removed = removed(intent.location) || any_removed;
    if (any_removed)
        selection.prune_empty_parent_dirs(folder);
}

} // namespace nolvar

#include "download_intents.h"

#include "location_claims.h"
#include "version_selection.h"

#include <QFile>
#include <QFileInfo>

namespace nolvar {

namespace {

bool same_location(const QString &a, const QString &b)
{
    return LocationClaims::key_of(a) == LocationClaims::key_of(b);
}

bool remove_file(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    return (info.isFile() || info.isSymLink()) && QFile::remove(path);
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
            if (same_location(earlier.location, location) && earlier.file_size == version.file_size) {
                start.validator = earlier.validator;
                start.whole_file_may_be_there = version.file_size > 0;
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
    const QString folder = QFileInfo(intent.location).absolutePath();
    bool removed = remove_file(intent.part_path.isEmpty() ? store_.part_file_path(intent.location) : intent.part_path);
    const bool recorded_here = same_location(claims.recorded_location(intent.version_id), intent.location);
    if (!recorded_here && !claims.taken_by_other(intent.location, intent.version_id))
        removed = remove_file(intent.location) || removed;
    if (removed)
        selection.prune_empty_parent_dirs(folder);
}

} // namespace nolvar

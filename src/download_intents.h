#pragma once

#include "project_database.h"
#include "project_types.h"
#include "storage_strategy.h"
#include "sync_log.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

namespace nolvar {

class LocationClaims;
class VersionSelection;

// What one version's download starts from, as the intents of earlier runs left it.
struct DownloadStart {
    // The validator of the bytes the part file holds; empty: the part file is not to be continued.
    QString validator;
    // An earlier run may have moved the whole file to the location without recording it.
    bool whole_file_may_be_there = false;
};

// The downloads a cycle begins, noted in the history database before they start, and what earlier
// runs left of theirs: a whole file not recorded, a part file kept to continue. Made for one cycle
// and used on its thread, except the validator notes, which the download workers send.
//
// An intent of an earlier run whose version the cycle downloads again goes with that download
// (continued, or recorded when its file is whole). Any other is settled once a cycle has seen every
// listing it asked for: its version is not wanted any more, so its part file and unrecorded file go.
class DownloadIntents {
public:
    DownloadIntents(ProjectDatabase &database, StorageStrategy &store, SyncLog log);

    // Reads the intents of earlier runs and claims their locations for their versions, so that no
    // other version of this cycle is handed a location whose leftovers are still to be settled.
    void load(LocationClaims &claims);

    // Notes the downloads of one project about to be queued, `locations[i]` for `versions[i]`, and
    // tells each where it starts. Leftovers of an earlier intent at another location go first.
    QList<DownloadStart> begin(const ProjectData &project, const QList<ProjectVersion> &versions,
                               const QStringList &locations, const LocationClaims &claims,
                               const VersionSelection &selection);

    // Removes what the intents of earlier runs that no download of this cycle took left behind, of
    // those `known_unwanted` says the cycle knows to be no longer wanted; the others wait.
    void settle_unwanted(const LocationClaims &claims, const VersionSelection &selection,
                         const std::function<bool(const DownloadIntent &)> &known_unwanted);

    // For the download worker: notes the validator of the bytes its part file is about to hold.
    std::function<void(const QString &validator)> validator_note(const QString &version_id) const;

private:
    void remove_leftovers(const DownloadIntent &intent, const LocationClaims &claims,
                          const VersionSelection &selection);

    ProjectDatabase &database_;
    StorageStrategy &store_;
    const SyncLog log_;
    QHash<QString, DownloadIntent> earlier_; // version id -> intent of an earlier run, not yet taken
};

} // namespace nolvar

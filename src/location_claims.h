#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace nolvar {

class ProjectDatabase;

// Which versions each file location belongs to: the locations the history database records,
// and those a running cycle has handed to downloads it queued. No two versions may share a
// file, so a location held by one version is taken for every other.
//
// Locations compare by location_key (see helpers/location_key.h). A storage folder may be reached
// by more than one path (a link to it, or the link's target): locations recorded under another
// path of the current storage folder name the same files as those below the current path.
class LocationClaims {
public:
    // `rows`: maps with "version_id" and "location", one per recorded version.
    explicit LocationClaims(const QList<QVariantMap> &rows = {});
    // The recorded locations stay in the database and are looked up one at a time, by index:
    // a cycle's cost does not grow with the history. Only this cycle's claims are held here; the
    // database must outlive the object, and record and forget follow the database's own writes.
    //
    // `storage_folder`, the current setting, is resolved here once: every recorded storage folder
    // that resolves to the same real folder is an other path of it.
    explicit LocationClaims(ProjectDatabase &database, const QString &storage_folder = QString());

    // The location recorded for the version, empty when none.
    QString recorded_location(const QString &version_id) const;
    // True when a version other than `version_id` records or claims `location`.
    bool taken_by_other(const QString &location, const QString &version_id) const;

    // The version is going to be written at `location` in this cycle.
    void claim(const QString &location, const QString &version_id);
    // The version's row now records `location` (and no longer its earlier one).
    void record(const QString &location, const QString &version_id);
    // The version's row is gone: its recorded location and its claims are free again.
    void forget(const QString &version_id);

    // The key of the file `location` names, spelled below the current storage folder when it lies
    // below another path of it: two locations with equal file keys are one file.
    QString file_key(const QString &location) const;

private:
    void add(const QString &location, const QString &version_id);
    void find_other_paths_of(const QString &storage_folder);
    // The keys of every spelling of the location: below the current storage folder and below
    // each other path of it. The location's own key alone when it lies below none of them.
    QStringList spellings(const QString &location) const;

    ProjectDatabase *database_ = nullptr;
    QStringList folder_keys_; // the current storage folder's key first, then its other paths'

    QHash<QString, QSet<QString>> holders_;         // location key -> version ids
    QHash<QString, QString> recorded_;              // version id -> recorded location
    QHash<QString, QSet<QString>> keys_of_version_; // version id -> every key it holds
};

} // namespace nolvar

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
// Locations compare by location_key (see helpers/location_key.h).
class LocationClaims {
public:
    // `rows`: maps with "version_id" and "location", one per recorded version.
    explicit LocationClaims(const QList<QVariantMap> &rows = {});
    // The recorded locations stay in the database and are looked up one at a time, by index:
    // a cycle's cost does not grow with the history. Only this cycle's claims are held here; the
    // database must outlive the object, and record and forget follow the database's own writes.
    explicit LocationClaims(ProjectDatabase &database);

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

    static QString key_of(const QString &location);

private:
    void add(const QString &location, const QString &version_id);

    ProjectDatabase *database_ = nullptr;
    QHash<QString, QSet<QString>> holders_;         // location key -> version ids
    QHash<QString, QString> recorded_;              // version id -> recorded location
    QHash<QString, QSet<QString>> keys_of_version_; // version id -> every key it holds
};

} // namespace nolvar

#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace nolvar {

// Which versions each file location belongs to: the locations the history database records,
// and those a running cycle has handed to downloads it queued. No two versions may share a
// file, so a location held by one version is taken for every other.
//
// Locations compare as the file system compares them: without regard to letter case on
// Windows and macOS, where "Main" and "main" name one folder.
class LocationClaims {
public:
    // `rows`: maps with "version_id" and "location", one per recorded version.
    explicit LocationClaims(const QList<QVariantMap> &rows = {});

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

    QHash<QString, QSet<QString>> holders_;         // location key -> version ids
    QHash<QString, QString> recorded_;              // version id -> recorded location
    QHash<QString, QSet<QString>> keys_of_version_; // version id -> every key it holds
};

} // namespace nolvar

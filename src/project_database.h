#pragma once

#include "not_stored_version.h"
#include "project_types.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace nolvar {

// A download that was started and whose version is not recorded yet: where its file goes, and the
// part file kept to continue it, with what makes that part trustworthy. Written before the download
// starts and gone once the version is recorded at that location, so that whatever an abrupt end
// leaves behind (a whole file not recorded, a part file) is known to the next cycle.
struct DownloadIntent {
    QString version_id;
    QString project_id;
    QString location;
    QString part_path;
    qint64 file_size = 0; // as listed when the download started
    // The server's ETag or Last-Modified for the bytes in the part file; empty: not to be continued.
    QString validator;

    bool operator==(const DownloadIntent &) const = default;
};

// One version stored at a location, to be recorded with others of the same project.
struct StoredVersion {
    ProjectVersion version;
    QString location;
    QString sha256; // of the file's bytes, 64 hex digits; empty when unknown
};

// The metadata of what was stored. Errors are thrown as DatabaseError.
class ProjectDatabase {
public:
    virtual ~ProjectDatabase() = default;

    virtual void save_project(const ProjectData &project) = 0;
    virtual void save_version(const QString &project_id, const ProjectVersion &version, const QString &location) = 0;
    // Records several versions of one project together: all of them, or none when it throws.
    // The default records them one by one.
    virtual void save_versions(const QString &project_id, const QList<StoredVersion> &stored);
    virtual QString get_last_sync_timestamp() = 0;
    virtual void set_last_sync_timestamp(const QString &timestamp) = 0;
    // History rows, newest first.
    virtual QList<QVariantMap> get_history() = 0;
    // Maps with "version_id", "updated_time" and "location", newest updated_time first.
    virtual QList<QVariantMap> get_versions_for_project(const QString &project_id) = 0;
    virtual void delete_version(const QString &version_id) = 0;

    // Maps with "version_id" and "location" for every recorded version, of every project.
    virtual QList<QVariantMap> get_recorded_locations() = 0;
    // The ids of every recorded project.
    virtual QStringList get_project_ids() = 0;
    // A named value of the sync state beside the checkpoint; empty text when none.
    virtual QString get_sync_value(const QString &key) = 0;
    virtual void set_sync_value(const QString &key, const QString &value) = 0;
    // Moves every committed row from the write-ahead log into the database file, so that
    // a copy of the file alone is complete. False when a reader kept it from finishing.
    virtual bool checkpoint_write_ahead_log() = 0;

    // Downloads begun and not recorded. Recording a version at an intent's location clears the
    // intent in the same transaction. The defaults keep none: a database without them neither
    // continues downloads nor settles leftovers.
    virtual QList<DownloadIntent> get_download_intents() { return {}; }
    // Replaces the intents of the same versions, all in one transaction.
    virtual void save_download_intents(const QList<DownloadIntent> &intents) { Q_UNUSED(intents); }
    virtual void set_download_intent_validator(const QString &version_id, const QString &validator)
    {
        Q_UNUSED(version_id);
        Q_UNUSED(validator);
    }
    virtual void delete_download_intent(const QString &version_id) { Q_UNUSED(version_id); }

    // Versions set aside after they failed, oldest first. The defaults keep none: a database
    // without them holds the checkpoint back for every failure instead.
    virtual bool keeps_not_stored() const { return false; }
    virtual QList<NotStoredVersion> get_not_stored_versions() { return {}; }
    // Adds the version or replaces its earlier note.
    virtual void save_not_stored_version(const NotStoredVersion &version) { Q_UNUSED(version); }
    virtual void delete_not_stored_version(const QString &version_id) { Q_UNUSED(version_id); }
    // Projects whose version listing failed in the last syncs; the same defaults.
    virtual QList<ListingFailure> get_listing_failures() { return {}; }
    virtual void save_listing_failure(const ListingFailure &failure) { Q_UNUSED(failure); }
    virtual void delete_listing_failure(const QString &project_id) { Q_UNUSED(project_id); }

    // What the sync asks every cycle, at a cost that does not grow with the history. The
    // defaults answer from the whole-table reads above, for databases that hold little.

    // The newest history row (as get_history's first), empty when there is none.
    virtual QVariantMap get_newest_history_row();
    // The number of rows get_history would return.
    virtual qint64 count_history_rows();
    // The location recorded for the version; empty when none or blank.
    virtual QString get_recorded_location(const QString &version_id);
    // True when a version other than `version_id` records a location whose location_key is `key`.
    virtual bool location_key_held_by_other(const QString &key, const QString &version_id);
    // Some recorded location whose location_key begins with none of `key_prefixes`; empty when
    // there is none.
    virtual QString recorded_location_outside(const QStringList &key_prefixes);
};

} // namespace nolvar

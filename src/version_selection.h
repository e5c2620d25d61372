#pragma once

#include "location_claims.h"
#include "project_database.h"
#include "project_types.h"
#include "stored_files.h"
#include "sync_log.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace nolvar {

// Which versions of a project a cycle fetches and which it keeps: the version policy's choice
// among the versions listed, less those already stored unchanged; after the downloads, the
// newest-N retention with its file and folder deletion. Made for one cycle (or one check) and
// used on its thread. What it knows of earlier cycles it reads from the history database and
// the file system.
class VersionSelection {
public:
    // `storage_root`: the storage folder; retention never prunes a folder outside it, nor it.
    VersionSelection(std::shared_ptr<ProjectDatabase> database, const QString &storage_root, SyncLog log);

    // The policy is literally "all" (any unknown one behaves as it, but is not it).
    static bool is_policy_all(const QString &version_policy);
    // Retention runs with this policy: the newest N with deletion of older versions.
    static bool deletes_older(const QString &version_policy, bool delete_older_versions);

    // Only chooses a log line.
    static bool is_project_changed_since_sync(const QString &project_updated_time, const QString &last_sync_timestamp);

    QList<ProjectVersion> select_versions_for_policy(const QList<ProjectVersion> &versions,
                                                     const QString &version_policy, int last_n_versions,
                                                     const QString &updated_after_time_utc) const;
    // The policy's candidates, when the newest-N clean-up follows the downloads: the listed
    // versions that rank among the N newest of the listed and recorded versions together.
    QList<ProjectVersion> select_candidates(const QString &project_id, const QList<ProjectVersion> &versions,
                                            const QString &version_policy, int last_n_versions,
                                            bool delete_older_versions, const QString &updated_after_time_utc) const;
    // Drops the versions stored unchanged: recorded with the same time, their file still there.
    QList<ProjectVersion> select_versions_to_download(const QString &project_id, const QList<ProjectVersion> &versions,
                                                      const QString &version_policy, int project_index,
                                                      int total_projects) const;

    void apply_delete_older_policy_if_needed(const QString &version_policy, bool delete_older_versions,
                                             bool had_failures, const QString &project_id, int last_n_versions,
                                             int project_index, int total_projects);
    void cleanup_older_versions_for_project(const QString &project_id, int keep_n, int project_index,
                                            int total_projects);
    // True when the row may go: the file is removed, or was not there, or is not ours to remove
    // (outside the storage folder, or behind a link).
    bool delete_local_file(const QString &location) const;
    void prune_empty_parent_dirs(const QString &start_dir) const;
    // The stored files as this cycle removes and checks them, never through a link.
    const StoredFiles &stored_files() const { return stored_files_; }

    // The locations the history database records, with those the cycle has handed out since;
    // read when first needed.
    LocationClaims &claims();

private:
    // Removes the file and prunes the folders it leaves empty; a failure is logged.
    StoredFiles::Outcome remove_version_file(const QString &location) const;

    std::shared_ptr<ProjectDatabase> database_;
    QString storage_root_;
    SyncLog log_;
    StoredFiles stored_files_;
    std::optional<LocationClaims> claims_;
};

} // namespace nolvar

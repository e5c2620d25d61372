#include "version_selection.h"

#include "helpers/iso_timestamp.h"
#include "helpers/text_order.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <optional>
#include <utility>

namespace nolvar {

namespace {

const QString kPolicyAll = QStringLiteral("all");
const QString kPolicyLastN = QStringLiteral("last_n");
const QString kPolicyUpdatedAfter = QStringLiteral("updated_after_time");

// A version's place in the newest-N order, shared by the selection and the retention so that
// the versions selected are the ones retention keeps. Times compare as instants, whatever form
// the service wrote them in; a time that does not parse comes after all that do.
struct Ranked {
    std::optional<UtcTimestamp> time;
    QString id;
    qsizetype index = -1;

    Ranked(const QString &time_text, const QString &version_id, qsizetype at)
        : time(parse_utc_iso_timestamp(time_text)), id(version_id), index(at)
    {
    }
};

// Newest first; equal times by id, greatest first.
bool ranks_before(const Ranked &a, const Ranked &b)
{
    if (a.time != b.time)
        return a.time > b.time;
    return code_point_less(b.id, a.id);
}

// The database orders the rows by their time texts; the retention keeps the newest instants.
QList<QVariantMap> newest_first(const QList<QVariantMap> &rows)
{
    QList<Ranked> ranked;
    for (qsizetype k = 0; k < rows.size(); ++k)
        ranked.append(Ranked(rows[k].value(QStringLiteral("updated_time")).toString(),
                             rows[k].value(QStringLiteral("version_id")).toString(), k));
    std::stable_sort(ranked.begin(), ranked.end(), ranks_before);
    QList<QVariantMap> ordered;
    for (const Ranked &entry : ranked)
        ordered.append(rows[entry.index]);
    return ordered;
}

// The service writes one instant in more than one form ("...00Z", "...00.000Z", "+00:00"); text that
// is no time compares as text.
bool same_time(const QString &recorded, const QString &listed)
{
    const std::optional<UtcTimestamp> a = parse_utc_iso_timestamp(recorded);
    const std::optional<UtcTimestamp> b = parse_utc_iso_timestamp(listed);
    if (a && b)
        return *a == *b;
    return recorded.trimmed() == listed.trimmed();
}

// A file removed by hand, or cut short by an earlier build that recorded partial answers, is fetched
// again. A listed size of 0 says nothing about the file. A link below the storage folder is no file.
bool holds_whole_file(const StoredFiles &files, const QString &location, qint64 listed_size)
{
    if (location.isEmpty())
        return false;
    const std::optional<qint64> size = files.file_size(location);
    return size && (listed_size <= 0 || *size == listed_size);
}

} // namespace

VersionSelection::VersionSelection(std::shared_ptr<ProjectDatabase> database, const QString &storage_root, SyncLog log)
    : database_(std::move(database)), storage_root_(storage_root), log_(log), stored_files_(storage_root, log)
{
}

bool VersionSelection::is_policy_all(const QString &version_policy)
{
    return version_policy == kPolicyAll;
}

bool VersionSelection::deletes_older(const QString &version_policy, bool delete_older_versions)
{
    return version_policy == kPolicyLastN && delete_older_versions;
}

bool VersionSelection::is_project_changed_since_sync(const QString &project_updated_time,
                                                     const QString &last_sync_timestamp)
{
    const auto project_time = parse_utc_iso_timestamp(project_updated_time);
    if (!project_time)
        return false;
    const auto checkpoint = parse_utc_iso_timestamp(last_sync_timestamp);
    return !checkpoint || *project_time > *checkpoint;
}

QList<ProjectVersion> VersionSelection::select_versions_for_policy(const QList<ProjectVersion> &versions,
                                                                   const QString &version_policy, int last_n_versions,
                                                                   const QString &updated_after_time_utc) const
{
    if (version_policy == kPolicyLastN) {
        QList<Ranked> ranked;
        for (qsizetype k = 0; k < versions.size(); ++k)
            ranked.append(Ranked(versions[k].updated_time, versions[k].id, k));
        std::stable_sort(ranked.begin(), ranked.end(), ranks_before);
        const qsizetype keep = std::min<qsizetype>(std::max(1, last_n_versions), ranked.size());
        QList<ProjectVersion> selected;
        for (qsizetype k = 0; k < keep; ++k)
            selected.append(versions[ranked[k].index]);
        return selected;
    }
    if (version_policy == kPolicyUpdatedAfter) {
        const auto threshold = parse_utc_iso_timestamp(updated_after_time_utc);
        if (!threshold) {
            log_.warning(QStringLiteral("Invalid updated_after_time_utc for version policy; falling back to all "
                                        "versions: %s"),
                         updated_after_time_utc);
            return versions;
        }
        QList<ProjectVersion> selected;
        for (const ProjectVersion &version : versions) {
            const auto created = parse_utc_iso_timestamp(version.updated_time);
            if (created && *created >= *threshold)
                selected.append(version);
        }
        return selected;
    }
    return versions;
}

QList<ProjectVersion> VersionSelection::select_candidates(const QString &project_id,
                                                          const QList<ProjectVersion> &versions,
                                                          const QString &version_policy, int last_n_versions,
                                                          bool delete_older_versions,
                                                          const QString &updated_after_time_utc) const
{
    if (!deletes_older(version_policy, delete_older_versions) || project_id.isEmpty() || !database_)
        return select_versions_for_policy(versions, version_policy, last_n_versions, updated_after_time_utc);

    // The clean-up after the downloads keeps the N newest recorded versions. A listed version
    // outside the N newest of listed and recorded together would be deleted by it right away,
    // and fetched again by the next cycle, so it is not fetched at all. A recorded version the
    // listing does not name still takes its place: a listing since the checkpoint names only
    // what is new, so its absence does not say that the service deleted it, and even when it
    // did, the local copy is then the only one left; only newer versions push it out.
    QList<Ranked> ranked; // index into `versions`; -1 for a recorded version the listing does not name
    QSet<QString> listed_ids;
    for (qsizetype k = 0; k < versions.size(); ++k) {
        ranked.append(Ranked(versions[k].updated_time, versions[k].id, k));
        listed_ids.insert(versions[k].id);
    }
    for (const QVariantMap &row : database_->get_versions_for_project(project_id)) {
        const QString id = row.value(QStringLiteral("version_id")).toString();
        if (!id.isEmpty() && listed_ids.contains(id))
            continue;
        ranked.append(Ranked(row.value(QStringLiteral("updated_time")).toString(), id, -1));
    }
    std::stable_sort(ranked.begin(), ranked.end(), ranks_before);

    const qsizetype keep = std::min<qsizetype>(std::max(1, last_n_versions), ranked.size());
    QList<ProjectVersion> selected;
    for (qsizetype k = 0; k < keep; ++k)
        if (ranked[k].index >= 0)
            selected.append(versions[ranked[k].index]);
    return selected;
}

QList<ProjectVersion> VersionSelection::select_versions_to_download(const QString &project_id,
                                                                    const QList<ProjectVersion> &versions,
                                                                    const QString &version_policy, int project_index,
                                                                    int total_projects) const
{
    if (project_id.isEmpty() || !database_)
        return versions;

    struct Recorded {
        QString updated_time;
        QString location;
    };
    QHash<QString, Recorded> recorded;
    for (const QVariantMap &row : database_->get_versions_for_project(project_id)) {
        const QString id = row.value(QStringLiteral("version_id")).toString().trimmed();
        if (id.isEmpty() || recorded.contains(id))
            continue;
        recorded.insert(id, Recorded{row.value(QStringLiteral("updated_time")).toString().trimmed(),
                                     row.value(QStringLiteral("location")).toString().trimmed()});
    }

    QList<ProjectVersion> to_download;
    int skipped = 0;
    for (const ProjectVersion &version : versions) {
        const QString id = version.id.trimmed();
        const auto found = recorded.constFind(id);
        const bool stored_unchanged = !id.isEmpty() && found != recorded.constEnd() &&
                                      same_time(found->updated_time, version.updated_time) &&
                                      holds_whole_file(stored_files_, found->location, version.file_size);
        if (stored_unchanged)
            ++skipped;
        else
            to_download.append(version);
    }
    log_.info(QStringLiteral("Version dedupe for project %s of %s | policy=%s | candidates=%s | to_download=%s | "
                             "skipped_existing=%s"),
              project_index, total_projects, version_policy, versions.size(), to_download.size(), skipped);
    return to_download;
}

void VersionSelection::apply_delete_older_policy_if_needed(const QString &version_policy, bool delete_older_versions,
                                                           bool had_failures, const QString &project_id,
                                                           int last_n_versions, int project_index, int total_projects)
{
    if (!deletes_older(version_policy, delete_older_versions))
        return;
    if (had_failures) {
        log_.warning(QStringLiteral("Skipping delete-older cleanup for project %s of %s because this project had "
                                    "download failures."),
                     project_index, total_projects);
        return;
    }
    cleanup_older_versions_for_project(project_id, std::max(1, last_n_versions), project_index, total_projects);
}

void VersionSelection::cleanup_older_versions_for_project(const QString &project_id, int keep_n, int project_index,
                                                          int total_projects)
{
    if (project_id.isEmpty() || !database_)
        return;
    const QList<QVariantMap> rows = newest_first(database_->get_versions_for_project(project_id));
    if (rows.size() <= keep_n) {
        log_.info(QStringLiteral("Delete older versions skipped for project %s of %s | keep_n=%s | total_versions=%s"),
                  project_index, total_projects, keep_n, rows.size());
        return;
    }

    // A file that another row records (of this project or another, written before versions got
    // locations of their own) belongs to that row too and stays.
    LocationClaims &held = claims();
    int removed_rows = 0;
    int removed_files = 0;
    int failed_files = 0;
    for (qsizetype k = std::max(0, keep_n); k < rows.size(); ++k) {
        const QString id = rows[k].value(QStringLiteral("version_id")).toString().trimmed();
        const QString location = rows[k].value(QStringLiteral("location")).toString().trimmed();
        const QString recorded_id = rows[k].value(QStringLiteral("version_id")).toString();
        bool row_may_go = true;
        if (!location.isEmpty() && !held.taken_by_other(location, recorded_id)) {
            // The file goes first; a row whose file could not be removed is kept for a later
            // clean-up. A file that is not ours to remove (outside the storage folder, behind a
            // link) stays, and its row goes: it names no file of this store.
            const StoredFiles::Outcome outcome = remove_version_file(location);
            row_may_go = outcome != StoredFiles::Outcome::Failed;
            if (outcome == StoredFiles::Outcome::Removed || outcome == StoredFiles::Outcome::NothingThere)
                ++removed_files;
            else if (outcome == StoredFiles::Outcome::Failed)
                ++failed_files;
        }
        if (!id.isEmpty() && row_may_go) {
            database_->delete_version(id);
            held.forget(recorded_id);
            ++removed_rows;
        }
    }
    log_.info(QStringLiteral("Delete older versions applied for project %s of %s | keep_n=%s | removed_db=%s | "
                             "removed_files=%s | file_delete_failures=%s"),
              project_index, total_projects, keep_n, removed_rows, removed_files, failed_files);
}

bool VersionSelection::delete_local_file(const QString &location) const
{
    return remove_version_file(location) != StoredFiles::Outcome::Failed;
}

StoredFiles::Outcome VersionSelection::remove_version_file(const QString &location) const
{
    const StoredFiles::Outcome outcome = stored_files_.remove_file(location);
    if (outcome == StoredFiles::Outcome::Removed || outcome == StoredFiles::Outcome::NothingThere)
        prune_empty_parent_dirs(QFileInfo(location).path());
    if (outcome == StoredFiles::Outcome::Failed)
        log_.warning(QStringLiteral("Failed to delete old version file: %s"), location);
    return outcome;
}

// Removes empty folders from start_dir upwards while they lie inside the storage folder, reached
// from it without following a link: a link inside it never leads the pruning elsewhere.
void VersionSelection::prune_empty_parent_dirs(const QString &start_dir) const
{
    stored_files_.prune_empty_folders(start_dir);
}

LocationClaims &VersionSelection::claims()
{
    if (!claims_)
        claims_.emplace(*database_, storage_root_);
    return *claims_;
}

} // namespace nolvar

/*
 * Holds, for one cycle, a copy of the database's set-aside version notes and failed-listing
 * counts. load fills both from their tables. projects_due, project_due and may_try then answer
 * from the copy against the cycle's fixed clock. note_failure, note_listing_failure, settle_listed
 * and note_listing_success write each change to the table as well as the copy; note_stored changes
 * only the copy, because the database drops the note itself. noted_order_ keeps the database's
 * order of notes.
 */
#include "set_aside.h"

#include "sync_cycle_log.h"

#include <utility>

namespace nolvar {

namespace {

QString utc_text(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

SetAside::SetAside(ProjectDatabase &database, SyncLog log, QDateTime now_utc, bool retry_all_now)
    : database_(database), log_(log), now_(std::move(now_utc)), retry_all_now_(retry_all_now)
{
}

// With a failure at 10:00, attempts 1 gives 10:00 (due at the next sync), 2 gives 11:00, 3 gives
// 14:00, and 4 or more gives 10:00 the next day.
QDateTime SetAside::next_attempt(int attempts, const QDateTime &failed_at_utc)
{
    // The first retry comes with the next sync: a version that failed once often fails for a
    // passing reason. After that the waits grow, so that a version the service cannot serve
    // costs a few requests a day, not a download per sync.
    if (attempts <= 1)
        return failed_at_utc;
    if (attempts == 2)
        return failed_at_utc.addSecs(3600);
    if (attempts == 3)
        return failed_at_utc.addSecs(4 * 3600);
    return failed_at_utc.addDays(1);
}

void SetAside::load(const QStringList &selected_ids)
{
    versions_.clear();
    noted_order_.clear();
    for (const NotStoredVersion &note : database_.get_not_stored_versions()) {
        // An empty selection keeps every note; otherwise the notes of unselected projects are
        // deleted from the database, not only skipped.
        if (!selected_ids.isEmpty() && !selected_ids.contains(note.project_id)) {
            drop(note, QStringLiteral("its project is no longer selected"));
            continue;
        }
        versions_.insert(note.version_id, note);
        noted_order_.append(note.version_id);
    }
    listing_failures_.clear();
    // Failures below the set-aside threshold are loaded too, so that note_listing_failure counts
    // on from them.
    for (const ListingFailure &failure : database_.get_listing_failures())
        listing_failures_.insert(failure.project_id, failure);
}

bool SetAside::due(const QString &next_attempt_utc) const
{
    if (retry_all_now_)
        return true;
    const QDateTime next = QDateTime::fromString(next_attempt_utc, Qt::ISODate);
    // A note whose time cannot be read is tried rather than kept waiting for ever.
    return !next.isValid() || next <= now_;
}

QList<ProjectData> SetAside::projects_due() const
{
    QList<ProjectData> projects;
    QSet<QString> seen;
    // Each project appears once, at the place of its earliest-noted due version; an empty id is
    // skipped because no listing could be asked for it.
    const auto add = [&](const QString &id, const QString &name) {
        if (id.isEmpty() || seen.contains(id))
            return;
        seen.insert(id);
        ProjectData project;
        project.id = id;
        project.name = name;
        projects.append(project);
    };
    for (const QString &version_id : noted_order_) {
        const NotStoredVersion &note = versions_[version_id];
        if (due(note.next_attempt_utc))
            add(note.project_id, note.project_name);
    }
    // Only listings failed three or more times in a row add a project here, after the version
    // notes and in no fixed order.
    for (const ListingFailure &failure : listing_failures_)
        if (failure.failures >= listing_failures_to_set_aside && due(failure.next_attempt_utc))
            add(failure.project_id, failure.project_name);
    return projects;
}

bool SetAside::project_due(const QString &project_id) const
{
    for (const NotStoredVersion &note : versions_)
        if (note.project_id == project_id && due(note.next_attempt_utc))
            return true;
    const auto failure = listing_failures_.constFind(project_id);
    return failure != listing_failures_.constEnd() && failure->failures >= listing_failures_to_set_aside &&
           due(failure->next_attempt_utc);
}

bool SetAside::may_try(const QString &version_id) const
{
    const auto note = versions_.constFind(version_id);
    return note == versions_.constEnd() || due(note->next_attempt_utc);
}

QString SetAside::next_attempt_of(const QString &version_id) const
{
    return versions_.value(version_id).next_attempt_utc;
}

void SetAside::settle_listed(const QString &project_id, const QList<ProjectVersion> &listed,
                             const QList<ProjectVersion> &chosen)
{
    QSet<QString> listed_ids;
    for (const ProjectVersion &version : listed)
        listed_ids.insert(version.id);
    QSet<QString> chosen_ids;
    for (const ProjectVersion &version : chosen)
        chosen_ids.insert(version.id);
    // Copied because drop removes entries from versions_ while the loop runs.
    const QList<NotStoredVersion> notes = versions_.values();
    for (const NotStoredVersion &note : notes) {
        if (note.project_id != project_id)
            continue;
        // Absence is checked first, so a vanished version gets that reason even if the policy
        // would not choose it either.
        if (!listed_ids.contains(note.version_id))
            drop(note, QStringLiteral("the cloud no longer lists it"));
        else if (!chosen_ids.contains(note.version_id))
            drop(note, QStringLiteral("the version policy no longer chooses it"));
    }
}

void SetAside::drop(const NotStoredVersion &note, const QString &why)
{
    // Database first: if the delete throws, the note stays in the copy, matching the table.
    database_.delete_not_stored_version(note.version_id);
    versions_.remove(note.version_id);
    noted_order_.removeAll(note.version_id);
    log_.info(QStringLiteral("version %s of project '%s' is no longer set aside: %s"), note.version_label,
              note.project_name, why);
}

bool SetAside::note_failure(const ProjectData &project, const ProjectVersion &version, const QString &cause)
{
    // A known note keeps its attempts and first_failed_utc; every other field is refreshed from
    // the latest version data.
    const bool known = versions_.contains(version.id);
    NotStoredVersion note = versions_.value(version.id);
    note.version_id = version.id;
    note.project_id = project.id;
    note.project_name = project_display_name(project);
    note.version_label = version_display_name(version);
    note.file_name = version.file_name;
    note.updated_time = version.updated_time;
    note.file_size = version.file_size;
    note.cause = cause;
    // A note with 2 attempts that fails again at 09:00 gets 3 attempts and its next try at 13:00.
    note.attempts = known ? note.attempts + 1 : 1;
    if (!known)
        note.first_failed_utc = utc_text(now_);
    note.next_attempt_utc = utc_text(next_attempt(note.attempts, now_));
    database_.save_not_stored_version(note);
    versions_.insert(note.version_id, note);
    if (!known)
        noted_order_.append(note.version_id);
    log_.warning(QStringLiteral("version %s of project '%s' set aside after %s failed sync(s); next try %s | "
                                "reason=%s"),
                 note.version_label, note.project_name, note.attempts, note.next_attempt_utc, cause);
    // True only on the first failure, telling a newly set-aside version from a repeated one.
    return !known;
}

void SetAside::note_stored(const QString &version_id)
{
    if (versions_.remove(version_id) > 0)
        noted_order_.removeAll(version_id);
}

bool SetAside::note_listing_failure(const ProjectData &project, const QString &cause)
{
    ListingFailure failure = listing_failures_.value(project.id);
    failure.project_id = project.id;
    failure.project_name = project_display_name(project);
    failure.failures += 1;
    failure.cause = cause;
    // Retries count from the third failure: 3 failures give 1 (next sync), 4 give 2 (one hour), 5
    // give 3 (four hours), 6 and more a day; 1 or 2 give an empty next attempt.
    const int retries = failure.failures - listing_failures_to_set_aside + 1;
    failure.next_attempt_utc = retries >= 1 ? utc_text(next_attempt(retries, now_)) : QString();
    database_.save_listing_failure(failure);
    listing_failures_.insert(project.id, failure);
    if (failure.failures < listing_failures_to_set_aside)
        return false;
    log_.warning(QStringLiteral("project '%s' set aside after its version listing failed in %s syncs in a row; "
                                "listed whole again %s"),
                 failure.project_name, failure.failures, failure.next_attempt_utc);
    return true;
}

void SetAside::note_listing_success(const QString &project_id)
{
    if (listing_failures_.remove(project_id) > 0)
        database_.delete_listing_failure(project_id);
}

QString SetAside::next_attempt_utc() const
{
    // ISO 8601 UTC texts of one form sort as their times do, so the smallest text is the soonest;
    // no notes give an empty result.
    QString soonest;
    for (const NotStoredVersion &note : versions_)
        if (soonest.isEmpty() || note.next_attempt_utc < soonest)
            soonest = note.next_attempt_utc;
    return soonest;
}

} // namespace nolvar

#pragma once

#include "not_stored_version.h"
#include "project_database.h"
#include "project_types.h"
#include "sync_log.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nolvar {

// What a cycle does with failures that would otherwise hold every later sync back: a version that
// failed all its attempts, and a project whose version listing failed in three syncs in a row, are
// noted in the history database and set aside. The checkpoint then moves on as if they were
// handled, and later syncs try them again, without listing everything, by listing their project
// whole on a backoff: at the next sync, then after 1 hour, 4 hours, and then once a day. A note
// goes when its version is stored, when a whole listing of its project no longer shows it or its
// policy no longer chooses it, or when its project leaves the selection.
//
// Made for one cycle and used on its thread.
class SetAside {
public:
    // The consecutive failed listings from which a project is set aside.
    static constexpr int listing_failures_to_set_aside = 3;

    // `retry_all_now`: the user asked, so every note is due whatever its backoff says.
    SetAside(ProjectDatabase &database, SyncLog log, QDateTime now_utc, bool retry_all_now);

    // A history database that keeps no notes holds the checkpoint back for every failure instead.
    bool available() const { return database_.keeps_not_stored(); }

    // When a note with this many failed attempts is tried again.
    static QDateTime next_attempt(int attempts, const QDateTime &failed_at_utc);

    // Reads the notes; a selection drops those of the projects it leaves out.
    void load(const QStringList &selected_ids);

    // Projects with a note due now, in the order they were noted, each with what is known of it.
    QList<ProjectData> projects_due() const;
    bool project_due(const QString &project_id) const;
    // A version without a note, or whose note is due.
    bool may_try(const QString &version_id) const;
    bool is_noted(const QString &version_id) const { return versions_.contains(version_id); }
    QString next_attempt_of(const QString &version_id) const;

    // A whole listing of the project came back: the notes of its versions that the listing no
    // longer shows, or that the policy did not choose from it, go.
    void settle_listed(const QString &project_id, const QList<ProjectVersion> &listed,
                       const QList<ProjectVersion> &chosen);

    // A version failed all its attempts: noted, or its note counts one more attempt. True when it
    // had no note yet.
    bool note_failure(const ProjectData &project, const ProjectVersion &version, const QString &cause);

    // The version was recorded: the database dropped its note with the record.
    void note_stored(const QString &version_id);

    // The project's version listing failed; true when the project is set aside by it.
    bool note_listing_failure(const ProjectData &project, const QString &cause);
    void note_listing_success(const QString &project_id);

    // The notes after the cycle: how many versions, and when the soonest is tried again.
    int versions_remaining() const { return static_cast<int>(versions_.size()); }
    QString next_attempt_utc() const;

private:
    bool due(const QString &next_attempt_utc) const;
    void drop(const NotStoredVersion &note, const QString &why);

    ProjectDatabase &database_;
    const SyncLog log_;
    const QDateTime now_;
    const bool retry_all_now_;
    QHash<QString, NotStoredVersion> versions_;       // version id -> note
    QHash<QString, ListingFailure> listing_failures_; // project id -> failed listings
    QStringList noted_order_;                         // version ids, as the database lists them
};

} // namespace nolvar

/*
 * Decides which projects must be listed whole and keeps those marks across runs. Known project ids
 * and marked ids are each read from the database once per instance and then kept; the marks are
 * stored as a compact JSON array of ids under one sync value, and set_marked rewrites that value
 * only when a mark actually changes.
 */
#include "full_listing_marks.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nolvar {

namespace {

// Projects listed whole because they were new to the history, until a cycle stored all their versions.
const QString kFullListingPendingKey = QStringLiteral("projects_pending_full_listing");

} // namespace

bool FullListingMarks::wanted(const QString &project_id)
{
    // The known ids are read once, so a project stored by this cycle still counts as new to wanted
    // until a new instance is made.
    if (!known_projects_) {
        const QStringList ids = database_.get_project_ids();
        known_projects_ = QSet<QString>(ids.begin(), ids.end());
    }
    return !known_projects_->contains(project_id) || marked_ids().contains(project_id);
}

QStringList &FullListingMarks::marked_ids()
{
    // A value that is empty or not a JSON array gives no marks.
    if (!marked_ids_) {
        const QJsonArray stored =
            QJsonDocument::fromJson(database_.get_sync_value(kFullListingPendingKey).toUtf8()).array();
        QStringList ids;
        for (const QJsonValue &id : stored)
            ids.append(id.toString());
        marked_ids_ = ids;
    }
    return *marked_ids_;
}

void FullListingMarks::set_marked(const QString &project_id, bool marked)
{
    QStringList &ids = marked_ids();
    // An empty id, or a mark that already has the asked state (no duplicate append, no removal of
    // an absent id), writes nothing.
    if (project_id.isEmpty() || marked == ids.contains(project_id))
        return;
    if (marked)
        ids.append(project_id);
    else
        ids.removeAll(project_id);
    database_.set_sync_value(
        kFullListingPendingKey,
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
}

} // namespace nolvar

#pragma once

#include "project_database.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace nolvar {

// A project the history database does not know yet may hold versions older than the
// checkpoint (created elsewhere, imported): it is listed whole. Until one cycle has stored
// all of them, it stays marked in the database, so that a failure does not leave the older
// ones behind. What the database holds is read when first needed, once per cycle.
class FullListingMarks {
public:
    explicit FullListingMarks(ProjectDatabase &database) : database_(database) {}

    // The project is new to the history database or still marked.
    bool wanted(const QString &project_id);
    void set_marked(const QString &project_id, bool marked);

private:
    QStringList &marked_ids();

    ProjectDatabase &database_;
    std::optional<QSet<QString>> known_projects_;
    std::optional<QStringList> marked_ids_;
};

} // namespace nolvar

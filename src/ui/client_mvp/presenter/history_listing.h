#pragma once

#include "history_query.h"
#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/history_filtering.h"

#include <QList>
#include <QString>
#include <functional>

namespace nolvar {

// Hands out the next rows of one listing, newest first, at most `max_rows` of them; fewer than
// asked means the listing has no more.
using HistoryPageSource = std::function<QList<HistoryEntry>(int max_rows)>;

// Where the History window reads the stored versions from, so that it holds only what it shows:
// the projects with their counts, and one project's versions a page at a time. Used on the UI
// thread only.
class HistoryListing {
public:
    using ProjectCount = HistoryQuery::ProjectCount;

    virtual ~HistoryListing() = default;

    // Every project with versions that pass the filter, with their counts, the project with the
    // newest version first. No filter (the default inputs) counts every version.
    virtual QList<ProjectCount> project_counts(const history_filtering::FilterInputs &inputs = {},
                                               const history_filtering::ResolvedIds &resolved = {}) = 0;
    // The versions of `project`, newest first, a page at a time.
    virtual HistoryPageSource pages(const QString &project) = 0;
    // The versions of `project` newer than every one its pages or an earlier call handed out:
    // what a sync added since.
    virtual QList<HistoryEntry> newer_rows(const QString &project) = 0;
    // Whether the rows of `project` its pages and newer_rows handed out are still exactly the
    // versions listed from the oldest of them on: false when one was removed or one with an older
    // time was stored among them, so that they cannot be kept.
    virtual bool handed_out_rows_unchanged(const QString &project) = 0;
    // Whether the history may have changed since the last call (true on the first).
    virtual bool changed() = 0;

    static qint64 total_versions(const QList<ProjectCount> &counts)
    {
        qint64 total = 0;
        for (const ProjectCount &count : counts)
            total += count.versions;
        return total;
    }
};

} // namespace nolvar

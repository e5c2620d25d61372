#pragma once

#include "ui/client_mvp/presenter/history_listing.h"
#include "ui/client_mvp/presenter/history_presenter.h"

#include <QHash>

namespace nolvar {

// A history listing over entries held in memory, newest first: what the window shows when it is
// handed its entries instead of a database to read.
class EntryListHistoryListing : public HistoryListing {
public:
    explicit EntryListHistoryListing(const QList<HistoryEntry> &entries);

    QList<ProjectCount> project_counts(const history_filtering::FilterInputs &inputs = {},
                                       const history_filtering::ResolvedIds &resolved = {}) override;
    HistoryPageSource pages(const QString &project) override;
    QList<HistoryEntry> newer_rows(const QString &project) override;
    // Entries are only ever added on top here.
    bool handed_out_rows_unchanged(const QString &) override { return true; }
    bool changed() override;

    // Adds entries newer than every one held (newest first), as a sync stores them.
    void add_newer(const QList<HistoryEntry> &entries);
    qsizetype entry_count() const;

private:
    QList<HistoryEntry> entries_of(const QString &project) const;

    GroupedHistory history_;
    // How many of a project's entries its pages or newer_rows handed out.
    QHash<QString, qsizetype> handed_out_;
    bool changed_ = true;
};

} // namespace nolvar

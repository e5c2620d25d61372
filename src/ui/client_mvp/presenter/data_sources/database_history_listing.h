#pragma once

#include "ui/client_mvp/presenter/history_listing.h"

#include <QHash>
#include <memory>
#include <optional>

namespace nolvar {

// A history listing read from the history database on a read-only connection of its own: the
// window holds the rows on screen, never the history. Neither waits for the sync's writes (the
// database is in write-ahead-log mode). A database that does not exist yet reads as an empty
// history until the first sync makes it. Read failures are logged and read as no rows.
class DatabaseHistoryListing : public HistoryListing {
public:
    explicit DatabaseHistoryListing(const QString &db_path);

    QList<ProjectCount> project_counts(const history_filtering::FilterInputs &inputs = {},
                                       const history_filtering::ResolvedIds &resolved = {}) override;
    HistoryPageSource pages(const QString &project) override;
    QList<HistoryEntry> newer_rows(const QString &project) override;
    bool handed_out_rows_unchanged(const QString &project) override;
    bool changed() override;

    // The database narrowing of the window's filter; empty when nothing can pass (a From Time
    // without a time).
    static std::optional<HistoryQuery::Narrowing> narrowing_of(const history_filtering::FilterInputs &inputs,
                                                               const history_filtering::ResolvedIds &resolved);
    static QList<HistoryEntry> entries_of(const QList<QVariantMap> &rows);

private:
    // What was handed out of one project: from `oldest` to `newest`, `rows` rows.
    struct HandedOut {
        HistoryQuery::RowKey newest;
        HistoryQuery::RowKey oldest;
        qint64 rows = 0;
    };

    std::shared_ptr<HistoryQuery> query_;
    // Shared with the page sources, which add to it as the user scrolls.
    std::shared_ptr<QHash<QString, HandedOut>> handed_out_;
    std::optional<qint64> data_version_;
    // The unfiltered counts, read once for each state of the database.
    std::optional<QList<ProjectCount>> all_counts_;
};

} // namespace nolvar

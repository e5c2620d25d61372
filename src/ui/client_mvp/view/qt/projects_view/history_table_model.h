#pragma once

#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/history_listing.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <functional>

namespace nolvar {

// The History window's entries as a read-only table: one row per entry, the columns Version,
// Time, Size, IDE Type, IDE Version, Path and Commit Message. With a row count known from the
// start (the listing's indexed count) the view has every row from the start, so that the scroll
// bar tells the project's length and Ctrl+End reaches its last version; a row is read, with its
// page, only when the view asks for it. Without a count, rows are handed to the view a page at a
// time as it scrolls towards the end of what it has. Every non-empty cell carries its full text
// as its tool tip, for the cells the view shortens.
class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    HistoryTableModel(const QStringList &headers, int page_rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;

    // Shows these entries. When they are the ones shown with newer entries before them, only the
    // newer rows are inserted, so that the view keeps its selection and position; the same
    // entries change nothing; anything else starts the table over.
    void set_entries(const QList<HistoryEntry> &entries);
    // Starts the table over on rows read from `source` a page at a time; `total_rows` is how many
    // it holds (the table has them all from the start), or -1 when that is not known.
    void set_source(HistoryPageSource source, qint64 total_rows = -1);
    // Adds entries newer than every row shown at the top, without starting the table over.
    void insert_newest(const QList<HistoryEntry> &entries);

    // The entry of a row the view has; a default entry for any other row.
    HistoryEntry entry_at(int row) const;
    // The rows read so far, which may be fewer than the listing holds.
    int loaded_rows() const { return static_cast<int>(total_ >= 0 ? known_.size() : shown_); }

private:
    static QString cell_text(const HistoryEntry &entry, int column);
    // The Path cell's tool tip: the path, then the recorded checksum.
    static QString path_tool_tip(const HistoryEntry &entry);
    static constexpr int kPathColumn = 5;
    void reset_to(QList<HistoryEntry> entries, HistoryPageSource source, qint64 total_rows);
    bool ends_with_shown_list(const QList<HistoryEntry> &entries) const;
    // Reads pages until `row` is known or the source has no more; true when it is known.
    bool read_through(int row) const;
    // The source ended before the count it was given: the rows past its end go.
    void drop_rows_past_the_end();

    QStringList headers_;
    int page_rows_;
    // Rows known so far; the view has the first shown_ of them.
    // Read on demand from data(), which is const to the view.
    mutable QList<HistoryEntry> known_;
    qsizetype shown_ = 0;
    // Reads further rows once every known one is shown; empty when every row is known.
    mutable HistoryPageSource source_;
    // The rows the view has, when known from the start; -1: rows arrive as the view scrolls.
    qint64 total_ = -1;
    mutable bool trim_queued_ = false;
};

} // namespace nolvar

#pragma once

#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/history_listing.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <functional>

namespace nolvar {

// The History window's entries as a read-only table: one row per entry, the columns Version,
// Time, Size, IDE Type, IDE Version, Path and Commit Message. Rows are handed to the view a page
// at a time as it scrolls towards the end of what it has, so that a project with a long history
// costs only the rows on screen. Every non-empty cell carries its full text as its tool tip,
// for the cells the view shortens.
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
    // Starts the table over on rows read from `source` a page at a time.
    void set_source(HistoryPageSource source);
    // Adds entries newer than every row shown at the top, without starting the table over.
    void insert_newest(const QList<HistoryEntry> &entries);

    // The entry of a row the view has; a default entry for any other row.
    HistoryEntry entry_at(int row) const;
    // The rows the view has, which may be fewer than the listing holds.
    int loaded_rows() const { return static_cast<int>(shown_); }

private:
    static QString cell_text(const HistoryEntry &entry, int column);
    // The Path cell's tool tip: the path, then the recorded checksum.
    static QString path_tool_tip(const HistoryEntry &entry);
    static constexpr int kPathColumn = 5;
    void reset_to(QList<HistoryEntry> entries, HistoryPageSource source);
    bool ends_with_shown_list(const QList<HistoryEntry> &entries) const;

    QStringList headers_;
    int page_rows_;
    // Rows known so far; the view has the first shown_ of them.
    QList<HistoryEntry> known_;
    qsizetype shown_ = 0;
    // Reads further rows once every known one is shown; empty when every row is known.
    HistoryPageSource source_;
};

} // namespace nolvar

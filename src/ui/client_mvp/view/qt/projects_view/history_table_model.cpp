/*
 * Serves history entries to a Qt table view in one of two modes. With a known count (total_ >= 0),
 * the view has every row at once and data() reads pages on demand through read_through. Without
 * one, the view holds only shown_ rows, and canFetchMore/fetchMore add a page at a time. Rows read
 * from the page source pile up in known_. set_entries, set_source and insert_newest all go through
 * reset_to or a row insert, so the view sees each change.
 */
#include "ui/client_mvp/view/qt/projects_view/history_table_model.h"

#include <algorithm>
#include <limits>

namespace nolvar {

// Clamped to 1, so each call to the source asks for at least one row and a short page can end it.
HistoryTableModel::HistoryTableModel(const QStringList &headers, int page_rows, QObject *parent)
    : QAbstractTableModel(parent), headers_(headers), page_rows_(std::max(1, page_rows))
{
}

int HistoryTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Qt counts rows as int, so a larger count is capped. Without a count, the view has only the
    // shown_ rows.
    return static_cast<int>(total_ >= 0 ? std::min<qint64>(total_, std::numeric_limits<int>::max()) : shown_);
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QString HistoryTableModel::cell_text(const HistoryEntry &entry, int column)
{
    switch (column) {
    case 0:
        return entry.version;
    case 1:
        return entry.timestamp;
    case 2:
        return entry.size;
    case 3:
        return entry.ide_type;
    case 4:
        return entry.ide_version;
    case 5:
        return entry.path;
    case 6:
        return entry.commit_message;
    default:
        return {};
    }
}

// The checksum recorded when the file was written, which `nolvar-sync verify` compares the file with.
QString HistoryTableModel::path_tool_tip(const HistoryEntry &entry)
{
    const QString checksum = entry.sha256.isEmpty() ? QStringLiteral("none recorded yet") : entry.sha256;
    return entry.path + QStringLiteral("\nSHA-256: ") + checksum;
}

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= headers_.size())
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Only matters with a count; without one, every row below shown_ is already known.
    if (!read_through(index.row()))
        return {};
    const QString text = cell_text(known_.at(index.row()), index.column());
    // An empty or blank cell gets no tool tip rather than an empty one.
    if (role == Qt::ToolTipRole && text.trimmed().isEmpty())
        return {};
    if (role == Qt::ToolTipRole && index.column() == kPathColumn)
        return path_tool_tip(known_.at(index.row()));
    return text;
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool HistoryTableModel::read_through(int row) const
{
    while (row >= known_.size() && source_) {
        QList<HistoryEntry> page = source_(page_rows_);
        // A page shorter than asked for is the last, so the source is dropped and later reads
        // stop.
        if (page.size() < page_rows_)
            source_ = {};
        known_.append(std::move(page));
    }
    if (row < known_.size())
        return true;
    // Versions removed since the count was read: the table shrinks once the view is done asking.
    if (total_ > known_.size() && !trim_queued_) {
        trim_queued_ = true;
        QMetaObject::invokeMethod(const_cast<HistoryTableModel *>(this), &HistoryTableModel::drop_rows_past_the_end,
                                  Qt::QueuedConnection);
    }
    return false;
}

void HistoryTableModel::drop_rows_past_the_end()
{
    trim_queued_ = false;
    // A source that is still set can read more, so no rows go yet.
    if (total_ <= known_.size() || source_)
        return;
    beginRemoveRows(QModelIndex(), static_cast<int>(known_.size()), static_cast<int>(total_ - 1));
    total_ = known_.size();
    endRemoveRows();
}

bool HistoryTableModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && total_ < 0 && (shown_ < known_.size() || source_);
}

void HistoryTableModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || total_ >= 0)
        return;
    // A page is read only once every known row is shown. Rows already known are handed out first.
    if (shown_ == known_.size() && source_) {
        QList<HistoryEntry> page = source_(page_rows_);
        if (page.size() < page_rows_)
            source_ = {};
        known_.append(std::move(page));
    }
    // Example: page_rows_ 50, known_ 120, shown_ 100 gives 20 more rows, 100 to 119.
    const qsizetype more = std::min<qsizetype>(page_rows_, known_.size() - shown_);
    if (more <= 0)
        return;
    beginInsertRows(QModelIndex(), static_cast<int>(shown_), static_cast<int>(shown_ + more - 1));
    shown_ += more;
    endInsertRows();
}

bool HistoryTableModel::ends_with_shown_list(const QList<HistoryEntry> &entries) const
{
    if (source_ || entries.size() < known_.size())
        return false;
    // Example: known_ [B, C] and entries [A, B, C] compare B, C with the last two entries.
    return std::equal(known_.cbegin(), known_.cend(), entries.cend() - known_.size());
}

void HistoryTableModel::set_entries(const QList<HistoryEntry> &entries)
{
    // An empty known_ matches the tail of any list, so a first non-empty list restarts the table
    // instead.
    if (!ends_with_shown_list(entries) || (known_.isEmpty() && !entries.isEmpty())) {
        reset_to(entries, {}, -1);
        return;
    }
    insert_newest(entries.first(entries.size() - known_.size()));
}

void HistoryTableModel::set_source(HistoryPageSource source, qint64 total_rows)
{
    reset_to({}, std::move(source), total_rows);
}

void HistoryTableModel::reset_to(QList<HistoryEntry> entries, HistoryPageSource source, qint64 total_rows)
{
    beginResetModel();
    known_ = std::move(entries);
    source_ = std::move(source);
    shown_ = 0;
    total_ = total_rows;
    endResetModel();
    // Without a count, this shows the first page at once; with a count, fetchMore returns at once.
    fetchMore();
}

void HistoryTableModel::insert_newest(const QList<HistoryEntry> &entries)
{
    if (entries.isEmpty())
        return;
    const int count = static_cast<int>(entries.size());
    beginInsertRows(QModelIndex(), 0, count - 1);
    known_ = entries + known_;
    // shown_ grows too, so that without a count rowCount includes the inserted rows.
    shown_ += count;
    if (total_ >= 0)
        total_ += count;
    endInsertRows();
}

HistoryEntry HistoryTableModel::entry_at(int row) const
{
    if (row < 0 || row >= rowCount() || !read_through(row))
        return {};
    return known_.at(row);
}

} // namespace nolvar

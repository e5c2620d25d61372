/*
 * A default item delegate that shortens the text of one chosen column in its middle.
 */
#include "ui/client_mvp/view/qt/projects_view/history_cell_delegate.h"

namespace nolvar {

HistoryCellDelegate::HistoryCellDelegate(int middle_elided_column, QObject *parent)
    : QStyledItemDelegate(parent), middle_elided_column_(middle_elided_column)
{
}

void HistoryCellDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // The other columns keep the elide mode the base class set.
    if (index.column() == middle_elided_column_)
        option->textElideMode = Qt::ElideMiddle;
}

} // namespace nolvar

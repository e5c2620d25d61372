#pragma once

#include <QStyledItemDelegate>

namespace nolvar {

// Paints the History window's entries as the default delegate does, except that the text of one
// column (the Path) is shortened in its middle: a path's start and its file name say more than
// either alone.
class HistoryCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    HistoryCellDelegate(int middle_elided_column, QObject *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    int middle_elided_column_;
};

} // namespace nolvar

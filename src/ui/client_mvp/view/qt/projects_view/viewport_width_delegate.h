#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace nolvar {

// Paints a list's rows as the default delegate does, but never wider than the list's viewport: a
// name longer than the list is wide is shortened at its end (its row's tool tip tells it whole)
// instead of pushing the row past the edge and the list into sideways scrolling. The rows follow
// the viewport's width as the list is resized.
class ViewportWidthDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Becomes the view's item delegate (the view owns it) and turns its sideways scrolling off.
    explicit ViewportWidthDelegate(QAbstractItemView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *view_;
};

} // namespace nolvar

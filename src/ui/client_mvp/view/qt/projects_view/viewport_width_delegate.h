#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace nolvar {

// Paints a list's rows as the default delegate does, but never wider than the list's viewport: a
// name longer than the list is wide is shortened at its end (its row's tool tip tells it whole)
// instead of pushing the row past the edge and the list into sideways scrolling. The rows follow
// the viewport's width as the list is resized.
//
// With Fit::Wrap a row too long for the list takes more lines instead, breaking a word that is
// wider than the list anywhere, so that every name shows whole.
class ViewportWidthDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum class Fit { Elide, Wrap };

    // Becomes the view's item delegate (the view owns it) and turns its sideways scrolling off.
    // `padding`: what the style sheet pads a row with on its left and right together, which the
    // style leaves out when it measures wrapped text.
    explicit ViewportWidthDelegate(QAbstractItemView *view, Fit fit = Fit::Elide, int padding = 0);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *view_;
    Fit fit_;
    int padding_;
};

} // namespace nolvar

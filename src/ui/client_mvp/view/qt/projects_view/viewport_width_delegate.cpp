#include "ui/client_mvp/view/qt/projects_view/viewport_width_delegate.h"

#include <QAbstractItemView>
#include <QResizeEvent>

namespace nolvar {

ViewportWidthDelegate::ViewportWidthDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), view_(view)
{
    view_->setItemDelegate(this);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setTextElideMode(Qt::ElideRight);
    view_->viewport()->installEventFilter(this);
}

QSize ViewportWidthDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    hint.setWidth(std::min(hint.width(), view_->viewport()->width()));
    return hint;
}

bool ViewportWidthDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // A list lays its rows out again only when they change, not when it is resized: rows measured
    // for the old width would stay too wide or too narrow.
    if (watched == view_->viewport() && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->size().width() != resize->oldSize().width())
            view_->doItemsLayout();
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace nolvar

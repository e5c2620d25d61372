/*
 * Sizes the content widget itself instead of leaving that to QScrollArea. The width is the
 * viewport's, and the height is the larger of the viewport's height and what the content needs at
 * that width. fit_content() runs when content is set, when the content's layout asks for new
 * geometry, and when the viewport or the area is resized.
 */
#include "ui/client_mvp/view/qt/projects_view/vertical_scroll_area.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>

namespace nolvar {

VerticalScrollArea::VerticalScrollArea(QWidget *parent) : QScrollArea(parent)
{
    // Off because fit_content() sets the widget's size; resizable mode would apply the content's
    // own preferred height instead.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->installEventFilter(this);
}

void VerticalScrollArea::set_content(QWidget *content)
{
    setWidget(content);
    content->installEventFilter(this);
    fit_content();
}

QSize VerticalScrollArea::minimumSizeHint() const
{
    const QSize own = QScrollArea::minimumSizeHint();
    if (!widget())
        return own;
    // The content's minimum width plus room for the scroll bar and both frame edges, so the
    // controls keep their width even when the bar appears.
    const int width = widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return {std::max(own.width(), width), own.height()};
}

bool VerticalScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // A control shown or hidden changes the height the controls need; the viewport changes with
    // the scroll bar.
    const bool content_changed = watched == widget() && event->type() == QEvent::LayoutRequest;
    const bool viewport_changed = watched == viewport() && event->type() == QEvent::Resize;
    const bool handled = QScrollArea::eventFilter(watched, event);
    if (content_changed || viewport_changed)
        fit_content();
    return handled;
}

void VerticalScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    fit_content();
}

void VerticalScrollArea::fit_content()
{
    QWidget *content = widget();
    if (!content)
        return;
    const int width = viewport()->width();
    int needed = content->minimumSizeHint().height();
    // With word-wrapped content the needed height grows as the width shrinks, so the layout is
    // asked for its minimum height at the viewport's width.
    if (QLayout *layout = content->layout(); layout && layout->hasHeightForWidth())
        needed = std::max(needed, layout->minimumHeightForWidth(width));
    const QSize size(width, std::max(viewport()->height(), needed));
    if (content->size() != size)
        content->resize(size);
}

} // namespace nolvar

/*
 * Shortens each section's label to the width left inside the padding and shows the whole label as
 * a tool tip only when it was shortened. Painting and tool tips both go through shown_label, so
 * they agree on which labels are cut.
 */
#include "ui/client_mvp/view/qt/projects_view/history_header_view.h"

#include <QHelpEvent>
#include <QStyleOptionHeader>
#include <QToolTip>

namespace nolvar {

namespace {

// The section's right border line and a pixel of rounding.
constexpr int kLabelSlack = 2;

} // namespace

HistoryHeaderView::HistoryHeaderView(Qt::Orientation orientation, int label_padding, QWidget *parent)
    : QHeaderView(orientation, parent), label_padding_(label_padding)
{
}

QString HistoryHeaderView::label(int logical_index) const
{
    return model() ? model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString() : QString();
}

int HistoryHeaderView::label_width(int logical_index) const
{
    // Section size minus the padding on both sides and the slack, clamped at zero. Example: a
    // 100-pixel section with 8-pixel padding leaves 100 - 16 - 2 = 82 pixels.
    return std::max(0, sectionSize(logical_index) - 2 * label_padding_ - kLabelSlack);
}

QString HistoryHeaderView::shown_label(int logical_index) const
{
    return fontMetrics().elidedText(label(logical_index), Qt::ElideRight, label_width(logical_index));
}

void HistoryHeaderView::initStyleOptionForIndex(QStyleOptionHeader *option, int logical_index) const
{
    QHeaderView::initStyleOptionForIndex(option, logical_index);
    // Replaces the style's text, so the padded section draws the already shortened label.
    option->text = shown_label(logical_index);
}

bool HistoryHeaderView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int logical_index = logicalIndexAt(help->pos());
        // An uncut label falls through to the base handling, which shows no tool tip of its own.
        if (logical_index >= 0 && shown_label(logical_index) != label(logical_index)) {
            QToolTip::showText(help->globalPos(), label(logical_index), viewport());
            return true;
        }
    }
    return QHeaderView::viewportEvent(event);
}

} // namespace nolvar

/*
 * A list widget in which selection serves only to flip check boxes.
 */
#include "ui/client_mvp/view/qt/projects_view/checklist_widget.h"

#include <QSignalBlocker>

namespace nolvar {

ChecklistWidget::ChecklistWidget(QWidget *parent) : QListWidget(parent)
{
    // MultiSelection lets a selection request add a row without taking others.
    setSelectionMode(QAbstractItemView::MultiSelection);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &) { toggle_selected(selected); });
}

// Clicks and keys never change the selection, so only a programmatic select, such as an
// accessibility toggle, reaches toggle_selected.
QItemSelectionModel::SelectionFlags ChecklistWidget::selectionCommand(const QModelIndex &, const QEvent *) const
{
    return QItemSelectionModel::NoUpdate;
}

void ChecklistWidget::toggle_selected(const QItemSelection &selected)
{
    const QModelIndexList rows = selected.indexes();
    if (rows.isEmpty())
        return;
    {
        // Blocked, so that clearing does not send selectionChanged back into this method.
        const QSignalBlocker quiet(selectionModel());
        selectionModel()->clearSelection();
    }
    // With the signals blocked the view is not told, so it is repainted here.
    viewport()->update();
    for (const QModelIndex &row : rows) {
        QListWidgetItem *item = itemFromIndex(row);
        // Only checkable, enabled rows flip.
        if (item && (item->flags() & Qt::ItemIsUserCheckable) && (item->flags() & Qt::ItemIsEnabled))
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

} // namespace nolvar

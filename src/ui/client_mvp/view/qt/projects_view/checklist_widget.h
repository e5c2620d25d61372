#pragma once

#include <QListWidget>

namespace nolvar {

// A list of check boxes. A screen reader ticks a row through its Toggle action, which Qt carries
// out by selecting or deselecting the row; a list without selection would report the action done
// and leave the row as it was. Here selecting a row flips its tick (and the selection is dropped
// at once), while clicks and keys never select: they tick through the check box as in any list.
class ChecklistWidget : public QListWidget {
    Q_OBJECT

public:
    // The flags of a row: selectable too, since only a selectable row can be toggled that way.
    static constexpr Qt::ItemFlags kRowFlags{Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable};

    explicit ChecklistWidget(QWidget *parent = nullptr);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

private:
    void toggle_selected(const QItemSelection &selected);
};

} // namespace nolvar

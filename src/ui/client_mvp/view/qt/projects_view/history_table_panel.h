#pragma once

#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/history_listing.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QTableView;
class QTableWidget;
class QToolButton;

namespace nolvar {

class HistoryTableModel;

// Hands a local file address to the desktop, which opens it with the application registered
// for the file's type. Replaceable so that tests can record the call instead of launching one.
using DesktopFileOpener = std::function<void(const QUrl &file_address)>;

// The History window's middle panel: a header row with the entries title and the button that
// opens and closes the filters panel, over a read-only table of the selected project's
// versions. A double click on any cell of a row opens that row's version file. The table is a
// view on a HistoryTableModel that loads its rows a page at a time as the user scrolls.
class HistoryTablePanel : public QWidget {
    Q_OBJECT

public:
    // Lays out the label the window made from its schema (it becomes a child of this panel); the
    // label's text at this moment is the base title. The schema's table gives the columns, the
    // name and the accessible name of the entries view that replaces it; the panel deletes it.
    HistoryTablePanel(QLabel *entries_label, QTableWidget *schema_table,
                      const HistoryWindowUiConfig &config = HistoryWindowUiConfig(), QWidget *parent = nullptr);

    // Shows the filters panel's state on the toggle button without emitting filters_toggled.
    void set_filter_panel_open(bool open);
    // No rows; the title goes back to the base title.
    void clear_entries();
    // "<base title> - <project>".
    void set_entries_title_for_project(const QString &project);
    // One row per entry, in the given order. Entries that are the shown ones with newer ones
    // before them only add those rows: selection and scroll position stay.
    void populate_entries(const QList<HistoryEntry> &entries);
    // Starts over on rows read from `source` a page at a time as the user scrolls.
    // `total_rows`: how many the source holds, so that the table has them all from the start and
    // reads each page as it is shown; -1 when not known (rows then arrive as the view scrolls).
    void show_entry_pages(HistoryPageSource source, qint64 total_rows = -1);
    // Adds entries newer than every row shown at the top: selection and scroll position stay.
    void add_newest_entries(const QList<HistoryEntry> &entries);

    // The width the panel wants for the table: the columns sized to their contents as they are,
    // the Path and the Commit Message TABLE_SHARED_COLUMN_ROOM each, the frame and the scroll bar.
    int width_for_columns() const;
    // The least width at which the columns up to the Path, the Path at least
    // TABLE_PATH_BESIDE_OVERLAY_ROOM wide, end left of the `covered` pixels at the table's right
    // (where the filters overlay lies).
    int width_to_show_path_beside(int covered) const;
    // `covered` pixels at the table's right lie under the filters overlay (0: none). While some
    // do, the Path takes the width left of them, and the columns after it lie beneath.
    void set_covered_width(int covered);

    QString base_title() const { return base_title_; }
    QLabel *entries_label() const { return entries_label_; }
    QTableView *entries_table() const { return entries_table_; }
    HistoryTableModel *entries_model() const { return entries_model_; }
    QToolButton *filter_toggle_button() const { return filter_toggle_; }

    // Replaces the desktop's file and folder opening (QDesktopServices::openUrl by default).
    void set_desktop_file_opener(DesktopFileOpener opener);

    // The context menu of a row ("Show in Folder"), as it pops up for the row under `position`
    // (viewport coordinates); null when no row is there.
    QMenu *entry_menu_at(const QPoint &position);
    // Opens the folder that holds the row's version file.
    void show_version_file_in_folder(int row);

protected:
    // Enter on a row opens its file, as a double click does; the title follows its label's width.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The user toggled the filter button: true asks for the filters panel to open.
    void filters_toggled(bool open);

private:
    void configure_filter_toggle();
    void configure_table();
    void open_version_file_for_cell(int row, int column);
    void configure_entry_menu();
    void pop_up_entry_menu(const QPoint &position);
    QString version_path_of_row(int row) const;
    void keep_rows_on_screen_after_insert(const QModelIndex &parent, int first, int last);
    void show_title(const QString &title);
    void fit_title();
    void fit_path_beside_cover();

    HistoryWindowUiConfig config_;
    QLabel *entries_label_;
    HistoryTableModel *entries_model_; // child of this panel
    QTableView *entries_table_;        // child of this panel
    QToolButton *filter_toggle_;       // child of this panel
    QIcon collapsed_icon_;
    QIcon expanded_icon_;
    QString base_title_;
    QString title_; // whole, as the label shows it when there is room
    DesktopFileOpener open_file_;
    QMenu *entry_menu_ = nullptr; // child of this panel
    QAction *show_in_folder_action_ = nullptr;
    int entry_menu_row_ = -1;
    int covered_ = 0;
};

} // namespace nolvar

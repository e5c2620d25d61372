#pragma once

#include "ui/client_mvp/presenter/history_listing.h"
#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"

#include <QIcon>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace nolvar {

// The History window's left panel: the projects label over a list with one row per project,
// "<name> (<entry count>)" beside a folder icon in the theme's accent colour, the project name
// kept as the row's user-role data. What to show and which row to select is the window's call.
class HistoryProjectsPanel : public QWidget {
    Q_OBJECT

public:
    // Lays out the label and the list the window made from its schema; both become children of
    // this panel.
    HistoryProjectsPanel(QLabel *projects_label, QListWidget *project_list,
                         const HistoryWindowUiConfig &config = HistoryWindowUiConfig(), QWidget *parent = nullptr);

    // Rebuilds the rows from project names with their entries, in the given order. Emits no
    // project_selection_changed: the window selects a row afterwards.
    void populate_project_counts(const QList<HistoryListing::ProjectCount> &projects);
    void populate_projects(const GroupedHistory &history_by_project);
    // Shows the counts of these projects on their rows, adds rows for projects it had none for at
    // the top and drops the rows of projects no longer listed, without changing the current row
    // (unless it is dropped) or emitting project_selection_changed.
    void update_project_counts(const QList<HistoryListing::ProjectCount> &projects);
    void update_project_counts(const GroupedHistory &history_by_project);
    // Makes the first row current when there is one.
    void select_first_row();

    QListWidget *project_list() const { return project_list_; }
    // The width at which every row shows whole: the longest row text, its icon and padding, the
    // frame and the scroll bar.
    int width_for_names() const;

    // The row text for a project with `entry_count` entries: "Alpha (12)".
    static QString project_row_text(const QString &project, qsizetype entry_count);

signals:
    // The list's current row changed; either row may be null.
    void project_selection_changed(QListWidgetItem *current, QListWidgetItem *previous);

private:
    static QList<HistoryListing::ProjectCount> counts_of(const GroupedHistory &history_by_project);
    QIcon accent_folder_icon() const;

    QLabel *projects_label_;
    QListWidget *project_list_;
};

} // namespace nolvar

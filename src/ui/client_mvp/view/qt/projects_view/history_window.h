#pragma once

#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/presenter/history_filtering.h"
#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_contract.h"

#include <QStringList>
#include <QWidget>
#include <memory>

class QAbstractItemView;
class QListWidgetItem;
class QSplitter;
class QTimer;

namespace nolvar {

class HistoryFiltersPanel;
class HistoryProjectsPanel;
class HistoryTablePanel;
class EntryListHistoryListing;
class HistoryWindowState;
class Logger;

// The History window: the stored versions by project on the left and in the middle, the filters
// panel on the right. The history shown is never filtered; the IDE, vendor and time filters only
// narrow the checklist of projects the background sync handles. Each apply step hands the policy
// record of the controls to the callback, which stores it.
//
// The saved project selection is never replaced by a record the user did not make: while the
// checklist cannot show it faithfully (the cloud's project list is not known yet, or a saved id
// has no row), the record of an automatic apply carries the saved ids unchanged, and project names
// never travel as ids. Ticking every project of the unnarrowed cloud list means "every project",
// which is stored as an empty selection so that projects created later are synced as well.
//
// Below FILTERS_OVERLAY_BELOW_WIDTH the open filters panel lies over the right side of the
// entries table (an overlay with an edge and a shadow) instead of taking a column of its own.
// Escape closes it, and with it closed Escape closes the window; Enter in it presses Apply.
class HistoryWindow : public QWidget, public HistoryWindowContract {
    Q_OBJECT

public:
    explicit HistoryWindow(const WindowSchema &schema = history_schema(), QWidget *parent = nullptr);
    ~HistoryWindow() override;

    void set_filters_applied_callback(FiltersAppliedCallback callback) override;
    void set_filter_options(const QStringList &ides, const QStringList &vendors, const QStringList &ide_ids = {},
                            const QStringList &vendor_ids = {}) override;
    void set_filter_projects(const QVariantList &projects) override;
    void apply_sync_policy(const QVariantMap &policy) override;
    void set_history(const QList<HistoryEntry> &entries) override;
    void add_newer_history(const QList<HistoryEntry> &entries) override;
    void set_history_listing(std::shared_ptr<HistoryListing> listing) override;
    void refresh_history_listing() override;
    QVariantMap sync_policy() const;
    // The size the window opens at on a screen whose free area is `available_geometry`: the
    // default size, shrunk to fit that area with the window frame.
    static QSize initial_size(const QRect &available_geometry);
    void show() override { QWidget::show(); }
    bool isVisible() const override { return QWidget::isVisible(); }

    // Restores the size and panel widths kept there, and keeps them there from now on.
    void set_window_state(std::shared_ptr<HistoryWindowState> state);
    // Whether the filters panel lies over the entries table (true) or has a column of its own.
    bool filters_overlaid() const { return overlay_; }
    bool filters_open() const { return filters_open_; }

    HistoryFiltersPanel *filters_panel() const { return filters_panel_; }
    HistoryProjectsPanel *projects_panel() const { return projects_panel_; }
    HistoryTablePanel *table_panel() const { return table_panel_; }
    QSplitter *splitter() const { return splitter_; }
    // The projects shown with their version counts, newest project first.
    const QList<HistoryListing::ProjectCount> &project_counts() const { return project_counts_; }
    const QList<history_filtering::ProjectOption> &supported_projects() const { return supported_projects_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    using ProjectCount = HistoryListing::ProjectCount;

    void show_listing(std::shared_ptr<HistoryListing> listing);
    void build(const WindowSchema &schema);
    // Moves width to the entries table until it has room for its columns, from the projects panel
    // down to its least width and then from the open filters panel; width the table does not need
    // goes back to them, up to their usual widths.
    void fit_panel_widths();
    // Once the table has measured its columns: the window shown, a column sized to new contents.
    void fit_panel_widths_later();
    void set_keyboard_order();
    // Puts the filters panel in the splitter or over the table, as the window's width asks, and
    // shows or hides it as it is open or closed.
    void place_filters_panel();
    int overlay_width() const;
    QRect overlay_geometry() const;
    // The projects panel's width when the table does not need its room: the width the user gave
    // it, else the longest name's, within PROJECTS_PANEL_MIN_WIDTH and PROJECTS_PANEL_MAX_WIDTH.
    int usual_projects_width() const;
    int usual_filters_width() const;
    void fit_projects_to_names();
    void on_splitter_moved();
    void save_window_state() const;
    void refresh_project_candidates();
    QList<ProjectCount> filter_history_by_active_filters(const history_filtering::FilterInputs &inputs) const;
    QList<history_filtering::ProjectOption>
    filter_project_options_by_active_filters(const history_filtering::FilterInputs &inputs) const;
    void show_saved_selection_when_possible();
    void update_summary_note();
    void apply_side_filters(bool by_user);
    // The checklist lists the cloud's whole project list, unnarrowed.
    bool shows_every_project_list() const;
    // ... and every row of it is ticked: the selection means every project, later ones included.
    bool shows_every_project() const;
    QStringList policy_project_ids() const;
    void populate_projects();
    void on_project_selected(QListWidgetItem *current);
    void show_project_entries(const QString &project);
    void on_filter_panel_toggled(bool open);

    std::shared_ptr<Logger> log_;
    // Where the rows come from; the in-memory one when the window was handed its entries.
    std::shared_ptr<HistoryListing> listing_;
    std::shared_ptr<EntryListHistoryListing> entry_listing_;
    // Every project of the history, and those the active filter lets through.
    QList<ProjectCount> project_counts_;
    QList<ProjectCount> filtered_counts_;
    QStringList supported_ides_;
    QStringList supported_vendors_;
    history_filtering::IdMaps id_maps_;
    QList<history_filtering::ProjectOption> supported_projects_;
    FiltersAppliedCallback filters_applied_callback_;

    // The selection last stored or loaded (empty: every project), and whether the checklist has
    // yet to show it.
    QStringList saved_selection_;
    bool saved_selection_pending_ = false;
    QString shown_project_;
    // Whether the checklist listed the cloud's whole project list at its last rebuild.
    bool whole_list_shown_ = false;

    bool filters_open_ = false;
    bool overlay_ = false;
    std::shared_ptr<HistoryWindowState> state_;
    // Widths the user dragged the panels to (or the window remembered); 0: none.
    int chosen_projects_width_ = 0;
    int chosen_filters_width_ = 0;

    QSplitter *splitter_ = nullptr;
    QTimer *fit_timer_ = nullptr; // child of this window
    HistoryProjectsPanel *projects_panel_ = nullptr;
    HistoryTablePanel *table_panel_ = nullptr;
    HistoryFiltersPanel *filters_panel_ = nullptr;
};

} // namespace nolvar

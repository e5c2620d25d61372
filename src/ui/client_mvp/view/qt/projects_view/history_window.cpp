/*
 * Builds the History window from a schema and lays out the projects panel, the entries table and
 * the filters panel in a horizontal splitter, with the panels' signals wired to the window's
 * handlers. A listing handed in through set_history or set_history_listing gives the project
 * counts, which fill the projects list, the filter checklist and, for the selected project, the
 * table's pages. The filter inputs narrow only the checklist of candidate projects. An apply
 * builds the policy record in sync_policy and, when the user asked for it, hands it to the
 * callback; saved_selection_ and its pending flag keep a stored selection from being overwritten
 * before the checklist can show it. place_filters_panel chooses between a column and an overlay by
 * the window's width, fit_panel_widths shares the width among the panels, and the chosen widths
 * and geometry go to the HistoryWindowState.
 */
#include "ui/client_mvp/view/qt/projects_view/history_window.h"

#include "helpers/logger.h"
#include "helpers/text_lists.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/entry_list_history_listing.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_styling.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_state.h"
#include "ui/client_mvp/view/qt/projects_view/panel_width_fit.h"
#include "ui/client_mvp/view/qt/renderer.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QAbstractItemView>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

namespace nolvar {
namespace {

using Config = HistoryWindowUiConfig;
using namespace history_filtering;
using namespace history_policy;

// Turns any range of numbers into the QList<int> that QSplitter::setSizes takes, narrowing each
// element with int().
QList<int> to_sizes(const auto &sizes)
{
    QList<int> list;
    for (const auto size : sizes)
        list.append(int(size));
    return list;
}

// "2025-03-07T14:05:09+00:00", with six fractional digits when there are milliseconds.
QString utc_iso_text(const QDateTime &time)
{
    // Converting to UTC first makes the fixed "+00:00" suffix true whatever time spec the input
    // carried.
    const QDateTime utc = time.toUTC();
    QString text =
        utc.date().toString(Qt::ISODate) + QLatin1Char('T') + utc.time().toString(QStringLiteral("HH:mm:ss"));
    // Milliseconds are scaled to microseconds and zero padded to six digits: 123 ms gives
    // ".123000" and 5 ms gives ".005000". A whole second gets no fraction at all.
    if (const int msec = utc.time().msec(); msec != 0)
        text += QStringLiteral(".%1").arg(msec * 1000, 6, 10, QLatin1Char('0'));
    return text + QStringLiteral("+00:00");
}

} // namespace

// All construction happens in build, so the panels exist before any setter can be called.
HistoryWindow::HistoryWindow(const WindowSchema &schema, QWidget *parent)
    : QWidget(parent, Qt::Window), log_(Logger::named(QStringLiteral("nolvar_sync")))
{
    build(schema);
}

// A window that is still shown saves here; one that was hidden saved its state in hideEvent
// already.
HistoryWindow::~HistoryWindow()
{
    if (isVisible())
        save_window_state();
}

void HistoryWindow::build(const WindowSchema &schema)
{
    // The renderer creates every widget the schema names, and get_as fetches each one by its name,
    // as the type asked for.
    QtSchemaRenderer renderer;
    renderer.make_all(schema);
    auto *projects_label = renderer.get_as<QLabel>(QStringLiteral("projects_label"));
    auto *project_list = renderer.get_as<QListWidget>(QStringLiteral("project_list"));
    auto *entries_label = renderer.get_as<QLabel>(QStringLiteral("entries_label"));
    auto *history_table = renderer.get_as<QTableWidget>(QStringLiteral("history_table"));

    setWindowTitle(schema.title);
    setWindowIcon(themed_app_icon());
    setMinimumSize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT);
    // screen() can be null before the window is placed, and then the default size is used
    // unchanged.
    if (const QScreen *where = screen())
        resize(initial_size(where->availableGeometry()));
    else
        resize(Config::WINDOW_DEFAULT_SIZE);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Config::MAIN_MARGIN, Config::MAIN_MARGIN, Config::MAIN_MARGIN, Config::MAIN_MARGIN);
    layout->setSpacing(Config::MAIN_SPACING);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    // The style sheet's handle width reaches a splitter only through its own setting.
    splitter_->setHandleWidth(Config::STYLE_SPLITTER_HANDLE_WIDTH);
    layout->addWidget(splitter_);

    // All three panels are children of the splitter; the filters panel can later be moved out of
    // it by place_filters_panel.
    projects_panel_ = new HistoryProjectsPanel(projects_label, project_list, Config{}, splitter_);
    projects_panel_->setMinimumWidth(Config::PROJECTS_PANEL_MIN_WIDTH);
    table_panel_ = new HistoryTablePanel(entries_label, history_table, Config{}, splitter_);
    filters_panel_ = new HistoryFiltersPanel(Config{}, splitter_);

    // Only the new current item matters; the previous one is ignored.
    connect(projects_panel_, &HistoryProjectsPanel::project_selection_changed, this,
            [this](QListWidgetItem *current, QListWidgetItem *) { on_project_selected(current); });
    // Every change to a filter control recomputes the candidate projects at once, while Apply
    // counts as the user's own decision.
    connect(filters_panel_, &HistoryFiltersPanel::filter_changed, this, &HistoryWindow::refresh_project_candidates);
    connect(filters_panel_, &HistoryFiltersPanel::apply_requested, this, [this] { apply_side_filters(true); });
    connect(table_panel_, &HistoryTablePanel::filters_toggled, this, &HistoryWindow::on_filter_panel_toggled);

    splitter_->addWidget(projects_panel_);
    splitter_->addWidget(table_panel_);
    splitter_->addWidget(filters_panel_);
    // Only the table (index 1) stretches, so a wider window widens the table and leaves the side
    // panels alone.
    splitter_->setSizes(to_sizes(Config::SPLITTER_SIZES_INITIAL));
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    // Dragged narrower than its controls, the filters panel would cut them off instead of closing.
    splitter_->setCollapsible(2, false);
    // The projects panel cannot be dragged shut either.
    splitter_->setCollapsible(0, false);
    connect(splitter_, &QSplitter::splitterMoved, this, &HistoryWindow::on_splitter_moved);

    // A single-shot timer with zero interval runs the fit once after the pending events are
    // handled, and starts made before it fires merge into that one run.
    fit_timer_ = new QTimer(this);
    fit_timer_->setSingleShot(true);
    fit_timer_->setInterval(0);
    connect(fit_timer_, &QTimer::timeout, this, &HistoryWindow::fit_panel_widths);
    // Any column resize other than the path or stretch column asks for a deferred fit.
    connect(table_panel_->entries_table()->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        // The shared columns follow the table's width; the others follow their contents.
        if (column != Config::TABLE_PATH_COLUMN && column != Config::TABLE_STRETCH_COLUMN)
            fit_panel_widths_later();
    });

    apply_history_styles(this, Config{});
    set_keyboard_order();

    // The window starts with the panel closed and no filter section chosen; with no listing yet
    // the candidates come out empty.
    filters_panel_->set_open(false, splitter_);
    filters_panel_->set_filter_section(Config::FILTER_NONE_INDEX);
    refresh_project_candidates();
}

// The free area minus the frame allowance caps the default size dimension by dimension. If only
// the height lacks room, the width stays the default and the height becomes the room's, and
// expandedTo(1, 1) keeps a tiny screen from giving a zero or negative size.
QSize HistoryWindow::initial_size(const QRect &available_geometry)
{
    const QSize room = available_geometry.size() - Config::WINDOW_FRAME_ALLOWANCE;
    return Config::WINDOW_DEFAULT_SIZE.boundedTo(room).expandedTo(QSize(1, 1));
}

void HistoryWindow::resizeEvent(QResizeEvent *event)
{
    // The layout has given the splitter its new width already.
    QWidget::resizeEvent(event);
    // The placement goes first because crossing the overlay width takes the filters panel in or
    // out of the splitter, which changes the sizes that the fit works on.
    place_filters_panel();
    fit_panel_widths();
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    // Here the fit is deferred, since the table measures its columns only after the window is
    // shown.
    QWidget::showEvent(event);
    place_filters_panel();
    fit_panel_widths_later();
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, such as minimizing, and do not save; explicit
    // hides and closes do.
    if (!event->spontaneous())
        save_window_state();
}

// Escape closes the filters overlay or column first, then the window, as in any dialog; a key
// a control used (an open drop-down list, a line edit's undo) never arrives here.
void HistoryWindow::keyPressEvent(QKeyEvent *event)
{
    // Only a plain Escape is handled here; with modifiers it goes on to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (filters_open_) {
            // Closing hides the control that had focus, so focus moves to the button that reopens
            // the panel.
            on_filter_panel_toggled(false);
            table_panel_->filter_toggle_button()->setFocus(Qt::OtherFocusReason);
        } else {
            close();
        }
        event->accept();
        return;
    }
    // Keys other than a plain Escape go on to QWidget.
    QWidget::keyPressEvent(event);
}

void HistoryWindow::set_window_state(std::shared_ptr<HistoryWindowState> state)
{
    state_ = std::move(state);
    // A null state detaches the window, and nothing is saved from then on.
    if (!state_)
        return;
    const QByteArray geometry = state_->geometry();
    // An empty geometry means none was kept, and the current size stays.
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    // A zero width means the user chose none, and the usual widths are used.
    chosen_projects_width_ = state_->projects_width();
    chosen_filters_width_ = state_->filters_width();
    // Restoring the geometry may have moved the window across the overlay width, so the placement
    // is redone before the projects width is set.
    place_filters_panel();
    fit_projects_to_names();
}

void HistoryWindow::save_window_state() const
{
    // Without a state this does nothing.
    if (state_)
        state_->save(saveGeometry(), chosen_projects_width_, chosen_filters_width_);
}

// Only the user's drags land here (setSizes emits nothing): what they chose is kept.
void HistoryWindow::on_splitter_moved()
{
    const QList<int> widths = splitter_->sizes();
    // value(0) gives 0 when the splitter is empty, which reads as no choice.
    chosen_projects_width_ = widths.value(0);
    // In overlay mode the splitter holds only two widgets, and a closed panel's zero width is no
    // choice, so the filters width is recorded only for an open column.
    if (!overlay_ && filters_open_ && widths.size() == 3)
        chosen_filters_width_ = widths.at(2);
}

int HistoryWindow::usual_projects_width() const
{
    // A width the user chose is kept down to the minimum but has no upper cap.
    if (chosen_projects_width_ > 0)
        return std::max(int(Config::PROJECTS_PANEL_MIN_WIDTH), chosen_projects_width_);
    // Otherwise the longest name decides: with a minimum of 150 and a maximum of 300, names
    // needing 420 give 300.
    return std::clamp(projects_panel_->width_for_names(), int(Config::PROJECTS_PANEL_MIN_WIDTH),
                      int(Config::PROJECTS_PANEL_MAX_WIDTH));
}

int HistoryWindow::usual_filters_width() const
{
    // The panel never gets less than its controls' size hint or the fit minimum, whichever is
    // larger.
    const int least = std::max(Config::FILTERS_PANEL_FIT_MIN_WIDTH, filters_panel_->minimumSizeHint().width());
    // With no chosen width, the expanded splitter layout's third size is the fallback.
    return std::max(least, chosen_filters_width_ > 0 ? chosen_filters_width_ : Config::SPLITTER_SIZES_EXPANDED.at(2));
}

// The projects panel takes its usual width; the table takes what it gains or loses, and then
// asks for the room its columns need.
void HistoryWindow::fit_projects_to_names()
{
    QList<int> widths = splitter_->sizes();
    // Fewer than two panels, or sizes that are all zero because nothing has been laid out yet,
    // leave the splitter alone.
    if (widths.size() < 2 || std::accumulate(widths.cbegin(), widths.cend(), 0) == 0)
        return;
    // The total is kept: with a usual width of 220 and a current width of 180, the change is 40,
    // and the table gives up 40.
    const int change = usual_projects_width() - widths.at(0);
    widths[0] += change;
    widths[1] -= change;
    splitter_->setSizes(widths);
    fit_panel_widths();
}

// Over the table the panel takes no more than its controls need, unless the user made the column
// wider; the table beside it keeps what it can.
int HistoryWindow::overlay_width() const
{
    // Same floor as usual_filters_width; the expanded default is not used here, so an unchosen
    // width gives just the floor.
    const int least = std::max(Config::FILTERS_PANEL_FIT_MIN_WIDTH, filters_panel_->minimumSizeHint().width());
    // Never wider than the table panel, whatever the user chose.
    return std::min(std::max(least, chosen_filters_width_), table_panel_->width());
}

// Over the table's rows, below its title row, so that the filters button stays in reach; right
// aligned with the table.
QRect HistoryWindow::overlay_geometry() const
{
    const QWidget *table = table_panel_->entries_table();
    // The table's origin is mapped into window coordinates, because the overlay is a child of the
    // window and not of the table.
    const QRect area(table->mapTo(this, QPoint(0, 0)), table->size());
    const int width = std::min(area.width(), overlay_width());
    // QRect::right() is left + width - 1, hence the + 1. A table at x 300 and 500 wide has its
    // right edge at 799, so an overlay 200 wide starts at x 600.
    return QRect(area.right() + 1 - width, area.top(), width, area.height());
}

void HistoryWindow::place_filters_panel()
{
    // The mode depends only on the window's width, and the panel is re-parented only when the mode
    // changes.
    const bool overlay = width() < Config::FILTERS_OVERLAY_BELOW_WIDTH;
    if (overlay != overlay_) {
        overlay_ = overlay;
        if (overlay_) {
            // Giving the panel the window as its parent takes it out of the splitter, leaving the
            // splitter with two widgets.
            filters_panel_->setParent(this);
            auto *shadow = new QGraphicsDropShadowEffect(filters_panel_); // the panel owns it
            shadow->setBlurRadius(Config::FILTERS_OVERLAY_SHADOW);
            shadow->setOffset(-2, 2);
            shadow->setColor(QColor(0, 0, 0, 160));
            filters_panel_->setGraphicsEffect(shadow);
        } else {
            // setGraphicsEffect(nullptr) removes the shadow, which the widget deletes.
            filters_panel_->setGraphicsEffect(nullptr);
            // The stretch factor and the collapsible flag belong to an index, so they are set
            // again for the reinserted panel.
            splitter_->insertWidget(2, filters_panel_);
            splitter_->setStretchFactor(2, 0);
            splitter_->setCollapsible(2, false);
            // A null splitter is passed because the splitter sizes are set just below.
            filters_panel_->set_open(filters_open_, nullptr);
            QList<int> widths = splitter_->sizes();
            if (widths.size() == 3 && filters_open_) {
                const int filters = usual_filters_width();
                // The table pays for the panel's width: a 700 table beside a reinserted panel at 0
                // with a usual width of 260 ends up at 440.
                widths[1] -= filters - widths.at(2);
                widths[2] = filters;
                splitter_->setSizes(widths);
            }
        }
        // Moving the panel from one parent to the other took its controls out of the Tab order.
        set_keyboard_order();
    }
    // In both modes the panel is visible exactly when it is open.
    filters_panel_->setVisible(filters_open_);
    // Under the overlay lie the columns after the Path: the table shows its leading columns
    // instead of a scroll bar that would only move them under it.
    QTableView *table = table_panel_->entries_table();
    // A closed overlay covers nothing, so the scroll bar and the covered width come back.
    const bool covered = overlay_ && filters_open_;
    table->setHorizontalScrollBarPolicy(covered ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    table_panel_->set_covered_width(covered ? overlay_width() : 0);
    if (covered) {
        // Scrolling back to zero keeps the leading columns, the Path among them, beside the
        // overlay.
        table->horizontalScrollBar()->setValue(0);
        filters_panel_->setGeometry(overlay_geometry());
        // Raising it among its sibling widgets makes the overlay draw over the table.
        filters_panel_->raise();
    }
}

void HistoryWindow::fit_panel_widths_later()
{
    // Restarting the running timer still leads to a single fit.
    fit_timer_->start();
}

void HistoryWindow::fit_panel_widths()
{
    const QList<int> widths = splitter_->sizes();
    // Nothing to share with fewer than two panels in the splitter.
    if (widths.size() < 2)
        return;
    const bool column = !overlay_ && filters_open_ && widths.size() == 3;
    // A width the user dragged the projects panel to is theirs: the table does not take it back.
    QList<WidthDonor> donors{{0, std::max(int(Config::PROJECTS_PANEL_MIN_WIDTH), chosen_projects_width_)}};
    if (column)
        donors.append({2, std::max(Config::FILTERS_PANEL_FIT_MIN_WIDTH, filters_panel_->minimumSizeHint().width())});
    int wanted = table_panel_->width_for_columns();
    if (overlay_ && filters_open_)
        wanted = std::max(wanted, table_panel_->width_to_show_path_beside(overlay_width()));
    // The usual widths are the ones donors get back when the table needs less; the table's own
    // entry and a missing column's entry are 0.
    const QList<int> usual{usual_projects_width(), 0, column ? usual_filters_width() : 0};
    const QList<int> fitted = fitted_panel_widths(widths, 1, wanted, donors, usual);
    // Sizes are set only when they changed.
    if (fitted != widths)
        splitter_->setSizes(fitted);
    if (overlay_ && filters_open_) {
        // The table's new width moves the overlay's edge, so its covered width and geometry are
        // refreshed.
        table_panel_->set_covered_width(overlay_width());
        filters_panel_->setGeometry(overlay_geometry());
    }
}

// Tab walks the panels left to right and the filters top to bottom; inside a list or table the
// arrow keys move, so Tab leaves the table instead of stepping through its cells.
void HistoryWindow::set_keyboard_order()
{
    QAbstractItemView *entries_view = table_panel_->entries_table();
    // With Tab key navigation off, Tab leaves the table instead of moving between its cells.
    entries_view->setTabKeyNavigation(false);
    QList<QWidget *> chain{projects_panel_->project_list(), table_panel_->filter_toggle_button(), entries_view};
    chain.append(filters_panel_->focus_order());
    // Each consecutive pair of the chain is linked, so the order runs from the project list to the
    // last filter control.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void HistoryWindow::set_filters_applied_callback(FiltersAppliedCallback callback)
{
    // The callback is only kept here; apply_side_filters calls it.
    filters_applied_callback_ = std::move(callback);
}

void HistoryWindow::set_history(const QList<HistoryEntry> &entries)
{
    // The window keeps its own pointer to the in-memory listing so that add_newer_history can
    // append to it.
    entry_listing_ = std::make_shared<EntryListHistoryListing>(entries);
    show_listing(entry_listing_);
}

void HistoryWindow::set_history_listing(std::shared_ptr<HistoryListing> listing)
{
    // A listing handed in from outside drops the in-memory pointer, so newer rows are no longer
    // appended to a listing that is not shown.
    entry_listing_.reset();
    show_listing(std::move(listing));
}

void HistoryWindow::show_listing(std::shared_ptr<HistoryListing> listing)
{
    listing_ = std::move(listing);
    // The listing must not be null: it is dereferenced here.
    project_counts_ = listing_->project_counts();
    log_->info(QStringLiteral("HistoryFlow 2 [Window -> History Input]: loaded %s history rows grouped into %s "
                              "projects."),
               HistoryListing::total_versions(project_counts_), project_counts_.size());
    filters_panel_->rebuild_filter_options(supported_ides_, supported_vendors_);
    refresh_project_candidates();
    // An automatic apply fills the projects and the table, and never reaches the callback.
    apply_side_filters(false);
}

void HistoryWindow::add_newer_history(const QList<HistoryEntry> &entries)
{
    log_->info(QStringLiteral("HistoryFlow 2 [Window -> History Input]: added %s newer history rows."), entries.size());
    // Empty batches are logged and ignored.
    if (entries.isEmpty())
        return;
    // Newer rows with no listing yet become the whole history.
    if (!listing_) {
        set_history(entries);
        return;
    }
    // A database listing has them already.
    if (entry_listing_)
        entry_listing_->add_newer(entries);
    refresh_history_listing();
}

// What a sync changed reaches the window without a reload: the counts change in place, the
// shown project gains its new rows on top, and the selection, the scroll position, the open
// filters panel and its unapplied ticks stay as the user left them.
void HistoryWindow::refresh_history_listing()
{
    // Without a listing there is nothing to refresh.
    if (!listing_)
        return;
    project_counts_ = listing_->project_counts();
    projects_panel_->update_project_counts(project_counts_);
    refresh_project_candidates();
    const auto shown = std::find_if(project_counts_.cbegin(), project_counts_.cend(),
                                    [this](const ProjectCount &count) { return count.name == shown_project_; });
    // With no shown project, or one that has vanished, the list is filled again and its first row
    // selected.
    if (shown_project_.isEmpty() || shown == project_counts_.cend()) {
        populate_projects();
        return;
    }
    const QList<HistoryEntry> newer = listing_->newer_rows(shown_project_);
    // Versions removed from the rows shown, or stored among them with an older time, cannot be
    // slotted in: the project's rows are read again.
    if (!listing_->handed_out_rows_unchanged(shown_project_)) {
        show_project_entries(shown_project_);
        return;
    }
    // The new rows go on top of the rows already shown, and the scroll position and selection
    // stay.
    table_panel_->add_newest_entries(newer);
}

void HistoryWindow::set_filter_options(const QStringList &ides, const QStringList &vendors, const QStringList &ide_ids,
                                       const QStringList &vendor_ids)
{
    // Only the display names are sanitized; the id maps are built from the lists as they were
    // passed.
    supported_ides_ = sanitize_name_list(ides);
    supported_vendors_ = sanitize_name_list(vendors);
    id_maps_.vendor_id_by_name = build_id_map(vendors, vendor_ids);
    id_maps_.ide_id_by_name = build_id_map(ides, ide_ids);
    log_->info(QStringLiteral("HistoryFlow 3 [Window -> Filter Options]: applied %s IDE options, %s vendor options, "
                              "%s IDE id mappings, %s vendor id mappings."),
               supported_ides_.size(), supported_vendors_.size(), id_maps_.ide_id_by_name.size(),
               id_maps_.vendor_id_by_name.size());
    filters_panel_->rebuild_filter_options(supported_ides_, supported_vendors_);
    refresh_project_candidates();
}

void HistoryWindow::set_filter_projects(const QVariantList &projects)
{
    // Duplicates and malformed entries are dropped by the cleanup; the log reports the counts
    // before and after.
    supported_projects_ = clean_project_options(projects);
    log_->info(QStringLiteral("HistoryFlow 4 [Window -> Project Source]: received %s backend projects, kept %s "
                              "unique projects after cleanup."),
               projects.size(), supported_projects_.size());
    refresh_project_candidates();
}

void HistoryWindow::refresh_project_candidates()
{
    const FilterInputs inputs = filters_panel_->filter_inputs();
    // The filtered counts are kept for the history-based checklist and for the apply log.
    filtered_counts_ = filter_history_by_active_filters(inputs);
    const QList<ProjectOption> options = filter_project_options_by_active_filters(inputs);
    log_->info(QStringLiteral("HistoryFlow 4 [Window -> Candidate Refresh]: history-matching projects=%s; backend "
                              "projects available=%s; backend projects matching IDE/vendor selection=%s."),
               filtered_counts_.size(), supported_projects_.size(), options.size());
    // "Every project" ticked stays every project when the cloud's list grows: its new rows come ticked.
    const bool every_project_before = whole_list_shown_ && filters_panel_->every_project_checked();
    QStringList history_projects;
    for (const ProjectCount &count : filtered_counts_)
        history_projects.append(count.name);
    filters_panel_->set_project_candidate_names(history_projects, options);
    // Recomputed after the rebuild, so the next refresh compares against this rebuild.
    whole_list_shown_ = shows_every_project_list();
    if (every_project_before && whole_list_shown_)
        filters_panel_->select_all_projects();
    // A rebuild may just have listed the rows that the saved selection needs.
    show_saved_selection_when_possible();
    update_summary_note();
}

QList<HistoryWindow::ProjectCount> HistoryWindow::filter_history_by_active_filters(const FilterInputs &inputs) const
{
    log_->info(QStringLiteral("HistoryFlow 4B [Window -> History Filter]: active filter='%s', selected IDE names=%s, "
                              "selected vendor names=%s, source history projects=%s."),
               inputs.active_key, inputs.ide_names.size(), inputs.vendor_names.size(), project_counts_.size());
    // Without an active filter, or without a listing, the unfiltered counts come back.
    if (inputs.active_key == kFilterKeyNone || !listing_)
        return project_counts_;
    QList<ProjectCount> kept = listing_->project_counts(inputs, resolve_selected_ids(inputs, id_maps_));
    log_->info(QStringLiteral("HistoryFlow 4B [Window -> History Filter Result]: %s projects and %s entries remain "
                              "after history filtering."),
               kept.size(), HistoryListing::total_versions(kept));
    return kept;
}

QList<ProjectOption> HistoryWindow::filter_project_options_by_active_filters(const FilterInputs &inputs) const
{
    // Without an IDE or vendor filter, every backend project stays selectable.
    if (!options_filter_active(inputs))
        return supported_projects_;
    const ResolvedIds resolved = resolve_selected_ids(inputs, id_maps_);
    log_->info(QStringLiteral("HistoryFlow 4A [Window -> Backend Candidate Filter]: selected IDE names=%s, selected "
                              "vendor names=%s, resolved IDE ids=%s, resolved vendor ids=%s, input backend "
                              "projects=%s."),
               inputs.ide_names.size(), inputs.vendor_names.size(), resolved.ide_ids.size(), resolved.vendor_ids.size(),
               supported_projects_.size());
    QList<ProjectOption> kept = filter_project_options(supported_projects_, inputs, resolved);
    log_->info(QStringLiteral("HistoryFlow 4A [Window -> Backend Candidate Filter Result]: %s backend projects remain "
                              "selectable in filter panel."),
               kept.size());
    return kept;
}

// Ticks the saved selection once the checklist lists the cloud's projects. It counts as shown
// only when the checklist can express it: every saved id has a row, and "every project" is shown
// on an unnarrowed list.
void HistoryWindow::show_saved_selection_when_possible()
{
    // Nothing is shown while the checklist lists only the local history, since its rows carry no
    // cloud ids.
    if (!saved_selection_pending_ || filters_panel_->shows_history_fallback())
        return;
    if (saved_selection_.isEmpty()) {
        // An empty saved selection means every project, so every row is ticked.
        filters_panel_->select_all_projects();
        // A narrowed list cannot say "every project", so the selection stays pending until the
        // list is unnarrowed.
        saved_selection_pending_ = options_filter_active(filters_panel_->filter_inputs());
        return;
    }
    filters_panel_->set_selected_project_ids(saved_selection_);
    const QStringList rows = filters_panel_->candidate_project_ids();
    // The selection stays pending while any saved id lacks a row: saved a and b against rows a and
    // c leaves b missing.
    saved_selection_pending_ = std::any_of(saved_selection_.cbegin(), saved_selection_.cend(),
                                           [&rows](const QString &id) { return !rows.contains(id); });
}

void HistoryWindow::update_summary_note()
{
    // Said in the panel, not only in a tool tip: Apply cannot change the selection now.
    if (filters_panel_->shows_history_fallback()) {
        // Three saved ids read "3 project(s)"; none reads "every project".
        const QString saved = saved_selection_.isEmpty() ? QStringLiteral("every project")
                                                         : QStringLiteral("%1 project(s)").arg(saved_selection_.size());
        filters_panel_->set_summary_note(
            QStringLiteral("Saved selection kept (%1). The cloud's project list is not available yet: Apply "
                           "stores only the version policy.")
                .arg(saved),
            QStringLiteral("These are the projects of the local history. The saved project selection stays as it "
                           "is until the cloud's project list can be read."));
    } else
        filters_panel_->set_summary_note({}, {});
}

void HistoryWindow::apply_side_filters(bool by_user)
{
    // Applying closes the filters panel first.
    on_filter_panel_toggled(false);
    const FilterInputs inputs = filters_panel_->filter_inputs();
    log_->info(QStringLiteral("HistoryFlow 5 [Window -> Apply Click]: active filter='%s'; selected projects=%s; "
                              "candidate projects in filter panel=%s; limit versions=%s (last_n=%s); delete "
                              "older=%s."),
               inputs.active_key, filters_panel_->selected_project_names().size(), filtered_counts_.size(),
               filters_panel_->limits_versions(), filters_panel_->last_n_value(),
               filters_panel_->delete_older_enabled());
    log_->info(QStringLiteral("HistoryFlow 5 [Window -> Apply Result]: history display remains unfiltered; showing "
                              "%s projects and %s history entries from database state."),
               project_counts_.size(), HistoryListing::total_versions(project_counts_));
    // The projects list shows the full history, whatever the filters say.
    populate_projects();
    filters_panel_->update_selected_projects_summary();
    // The user's own Apply on the cloud's list is the selection from now on.
    if (by_user && !filters_panel_->shows_history_fallback())
        saved_selection_pending_ = false;
    // Only the user's Apply is a decision: a fill shows the stored policy and must never store what
    // the controls made of it.
    if (by_user && filters_applied_callback_) {
        const QVariantMap policy = sync_policy();
        // The ids handed out become the saved selection, so later automatic records carry them
        // unchanged.
        saved_selection_ = policy.value(kSelectedProjectIds).toStringList();
        filters_applied_callback_(policy);
    }
}

bool HistoryWindow::shows_every_project_list() const
{
    // All three must hold: the cloud's list is shown, no IDE or vendor filter narrows it, and the
    // row count equals the number of backend projects.
    return !filters_panel_->shows_history_fallback() && !options_filter_active(filters_panel_->filter_inputs()) &&
           filters_panel_->candidate_project_ids().size() == supported_projects_.size();
}

bool HistoryWindow::shows_every_project() const
{
    return shows_every_project_list() && filters_panel_->every_project_checked();
}

QStringList HistoryWindow::policy_project_ids() const
{
    // While the checklist cannot show the saved ids, the record carries them untouched.
    if (filters_panel_->shows_history_fallback() || saved_selection_pending_)
        return saved_selection_;
    // An empty list stands for every project, including ones created later.
    if (shows_every_project())
        return {};
    return filters_panel_->selected_project_ids();
}

QVariantMap HistoryWindow::sync_policy() const
{
    const int index = filters_panel_->version_policy_index();
    // Any index other than the two named ones maps to the all-versions policy.
    const QString version_policy = index == Config::LAST_N_POLICY_INDEX       ? kPolicyLastN
                                   : index == Config::UPDATE_AFTER_TIME_INDEX ? kPolicyUpdatedAfterTime
                                                                              : kPolicyAll;
    const QStringList ids = policy_project_ids();
    // The time control's value goes out as UTC ISO text with a "+00:00" suffix.
    const QString time = utc_iso_text(filters_panel_->versions_updated_after_utc());
    QVariantMap policy;
    policy.insert(kSelectedProjectIds, ids);
    policy.insert(kVersionPolicy, version_policy);
    policy.insert(kLastNVersions, filters_panel_->last_n_value());
    policy.insert(kDeleteOlderVersions, filters_panel_->delete_older_enabled());
    policy.insert(kUpdatedAfterTimeUtc, time);
    log_->info(QStringLiteral("HistoryFlow 6 [Window -> Policy Output]: prepared policy with %s selected project ids, "
                              "version policy='%s', last_n_versions=%s, delete_older_versions=%s, "
                              "updated_after_time_utc=%s."),
               ids.size(), version_policy, filters_panel_->last_n_value(), filters_panel_->delete_older_enabled(),
               time);
    return policy;
}

void HistoryWindow::apply_sync_policy(const QVariantMap &policy)
{
    QString text = policy.value(kVersionPolicy).toString().trimmed();
    // A missing or blank policy reads as all versions.
    if (text.isEmpty())
        text = kPolicyAll;
    const int index = text == kPolicyLastN              ? Config::LAST_N_POLICY_INDEX
                      : text == kPolicyUpdatedAfterTime ? Config::UPDATE_AFTER_TIME_INDEX
                                                        : 0;
    filters_panel_->set_version_policy_index(index);
    // A missing key gives the configured default; a present one that is not a number becomes 0
    // through toInt.
    filters_panel_->set_last_n_value(policy.contains(kLastNVersions) ? policy.value(kLastNVersions).toInt()
                                                                     : int(Config::LAST_N_DEFAULT));
    filters_panel_->set_delete_older_checked(policy.value(kDeleteOlderVersions, false).toBool());
    // An unparsable or missing time leaves the control as it was.
    if (const auto time = parse_timestamp(policy.value(kUpdatedAfterTimeUtc).toString()))
        filters_panel_->set_versions_updated_after_utc(time->to_qdatetime());

    saved_selection_ = cleaned_text_list(policy.value(kSelectedProjectIds).toStringList());
    // A loaded selection always starts pending, until the checklist can show it.
    saved_selection_pending_ = true;
    filters_panel_->set_selected_project_ids(saved_selection_);
    show_saved_selection_when_possible();
}

void HistoryWindow::populate_projects()
{
    projects_panel_->populate_project_counts(project_counts_);
    fit_projects_to_names();
    // Cleared before the first row is selected, so the check below can tell whether the selection
    // signal showed the entries.
    shown_project_.clear();
    if (project_counts_.isEmpty()) {
        // An empty history leaves an empty table and no selection.
        table_panel_->clear_entries();
        return;
    }
    projects_panel_->select_first_row();
    // Selecting the row that was already current emits nothing: show its entries all the same.
    if (shown_project_ != project_counts_.constFirst().name)
        show_project_entries(project_counts_.constFirst().name);
}

void HistoryWindow::on_project_selected(QListWidgetItem *current)
{
    // A null item means the selection was cleared, so the table is emptied.
    if (!current) {
        shown_project_.clear();
        table_panel_->clear_entries();
        return;
    }
    // The project's name is stored in the item's UserRole data.
    show_project_entries(current->data(Qt::UserRole).toString());
}

void HistoryWindow::show_project_entries(const QString &project)
{
    shown_project_ = project;
    table_panel_->set_entries_title_for_project(project);
    // The count comes from the listing's grouped (indexed) count, read with the project list.
    const auto count = std::find_if(project_counts_.cbegin(), project_counts_.cend(),
                                    [&project](const ProjectCount &row) { return row.name == project; });
    // Without a listing the table gets an empty page source; without a matching count it gets 0
    // versions.
    table_panel_->show_entry_pages(listing_ ? listing_->pages(project) : HistoryPageSource(),
                                   listing_ && count != project_counts_.cend() ? count->versions : 0);
}

void HistoryWindow::on_filter_panel_toggled(bool open)
{
    filters_open_ = open;
    table_panel_->set_filter_panel_open(open);
    if (overlay_) {
        // In overlay mode the placement shows or hides the panel and sets how much of the table it
        // covers.
        place_filters_panel();
    } else {
        filters_panel_->set_open(open, nullptr);
        QList<int> widths = splitter_->sizes();
        if (widths.size() == 3) {
            const int filters = open ? usual_filters_width() : 0;
            // Opening takes the usual width from the table: a 900 table with the panel at 0 and a
            // usual width of 260 ends up at 640. Closing gives the panel's current width back.
            widths[1] -= filters - widths.at(2);
            widths[2] = filters;
            splitter_->setSizes(widths);
        }
    }
    // After either mode the widths are fitted again to the table's new room.
    fit_panel_widths();
}

} // namespace nolvar

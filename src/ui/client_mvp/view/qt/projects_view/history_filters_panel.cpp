/*
 * Builds and runs a side panel of history filter controls: a selector picks one filter section
 * (IDE, vendor, time or none), checklists hold IDE, vendor and project names, and a version-policy
 * selector shows only the controls its policy uses. The constructor creates the widgets, lays them
 * out in a vertically scrolling area with Apply kept below it, connects signals, and then syncs
 * visibility to both selectors. Changes to the filter type, the IDE and vendor lists or the From
 * time emit filter_changed. Project ticks and search text only refresh the summary label and
 * whether Apply is enabled. Apply, by button or Enter, emits apply_requested. Callers push IDE and
 * vendor options and project candidates in, and read back filter_inputs, the ticked project ids
 * and the version-policy values; each project row keeps its name under Qt::UserRole and its id
 * under kIdRole.
 */
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"

#include "ui/client_mvp/view/qt/projects_view/checklist_widget.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"
#include "ui/client_mvp/view/qt/projects_view/utc_date_time_edit.h"
#include "ui/client_mvp/view/qt/projects_view/vertical_scroll_area.h"
#include "ui/client_mvp/view/qt/projects_view/viewport_width_delegate.h"
#include "ui/client_mvp/view/qt/toggle_switch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

namespace nolvar {
namespace {

using Config = HistoryWindowUiConfig;
using namespace history_filtering;

// Second data role on project rows. Qt::UserRole holds the shown name, which checked_data and
// selected_project_names read; this role holds the project id, which selected_project_ids and
// set_selected_project_ids use. A row's name and id can differ.
constexpr int kIdRole = Qt::UserRole + 1;
// About two and a half rows of the style sheet's item height: small enough that the open panel
// shows every control at the window's default size; the project checklist takes the height left.
constexpr int kListMinimumHeight = 72;
// About five rows: a longer IDE or vendor list scrolls.
constexpr int kFilterListMaximumHeight = 2 * kListMinimumHeight;

// Creates a label owned by parent and gives it an object name, which is what the '#name' selectors
// in the panel's style sheet match.
QLabel *make_label(const QString &text, const QString &object_name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(object_name);
    return label;
}

// The button's accessible name is its visible text, so a screen reader announces what is shown.
QPushButton *make_button(const QString &text, const QString &object_name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setAccessibleName(text);
    return button;
}

// Turns any iterable of string-like values, such as the config's option arrays, into a QStringList
// for QComboBox::addItems; each element must convert to QString.
QStringList to_string_list(const auto &texts)
{
    QStringList list;
    for (const auto &text : texts)
        list.append(QString(text));
    return list;
}

// Narrows each config size to int, because QSplitter::setSizes takes a QList<int>.
QList<int> to_sizes(const auto &sizes)
{
    QList<int> list;
    for (const auto size : sizes)
        list.append(int(size));
    return list;
}

// Returns the Qt::UserRole data of every fully checked row as a set, so duplicate names collapse
// and row order is lost. Partially checked rows are left out, and rows hidden by a search still
// count.
QSet<QString> checked_data(const QListWidget *list)
{
    QSet<QString> names;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        if (item->checkState() == Qt::Checked)
            names.insert(item->data(Qt::UserRole).toString());
    }
    return names;
}

// Rebuilds the list from names, re-ticking only names found in checked. For example, checked {"A"}
// with names ["A", "B"] gives A ticked and B not. A name that is no longer offered loses its tick.
void fill_name_list(QListWidget *list, const QStringList &names, const QSet<QString> &checked)
{
    // With signals blocked, clearing and re-adding rows fires no itemChanged, so a rebuild emits
    // no filter_changed for each row.
    const QSignalBlocker blocker(list);
    list->clear();
    for (const QString &name : names) {
        auto *item = new QListWidgetItem(name, list);
        item->setData(Qt::UserRole, name);
        // A name longer than the panel is wide is elided: the tool tip tells it whole.
        item->setToolTip(name);
        item->setFlags(ChecklistWidget::kRowFlags);
        item->setCheckState(checked.contains(name) ? Qt::Checked : Qt::Unchecked);
    }
}

// Sets every row to state or, when shown_rows_only is true, only the rows a search has not hidden.
// For example, with "Xy" hidden by the search text "ab", Select All leaves Xy as it was. Signals
// are blocked, so callers must refresh the summary or emit on their own.
void set_every_row(QListWidget *list, Qt::CheckState state, bool shown_rows_only)
{
    const QSignalBlocker blocker(list);
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        if (!shown_rows_only || !item->isHidden())
            item->setCheckState(state);
    }
}

} // namespace

// The config argument is not read. The order matters: lay_out adds the members that build_widgets
// creates, and connect_widgets runs after the selectors already have their first index, so the two
// sync calls below run by hand.
HistoryFiltersPanel::HistoryFiltersPanel(const HistoryWindowUiConfig & /*config*/, QWidget *parent) : QWidget(parent)
{
    setObjectName(QString(Config::OBJECT_NAME_FILTER_PANEL));
    // A plain QWidget paints its style-sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    build_widgets();
    lay_out();
    connect_widgets();
    // Shows the chosen filter section without emitting filter_changed, because the slot that emits
    // it is not called here.
    set_filter_section(filter_type_combo_->currentIndex());
    on_version_policy_index_changed(version_policy_combo_->currentIndex());
}

// The returned list is parented to the panel. The delegate is created with the list as its parent
// and nothing else keeps it.
QListWidget *HistoryFiltersPanel::make_checklist(const QString &object_name)
{
    auto *list = new ChecklistWidget(this);
    list->setObjectName(object_name);
    list->setMinimumHeight(kListMinimumHeight);
    new ViewportWidthDelegate(list); // the list owns it
    return list;
}

// Only creates and configures widgets. Each label's buddy ties it to its control, so the label's
// mnemonic and accessibility point at that control.
void HistoryFiltersPanel::build_widgets()
{
    filter_type_label_ = make_label(QStringLiteral("Filters"), QStringLiteral("filter_type_label"), this);
    clear_active_filter_button_ =
        make_button(QStringLiteral("Clear"), QStringLiteral("clear_active_filter_button"), this);
    filter_type_combo_ = new QComboBox(this);
    filter_type_combo_->setObjectName(QStringLiteral("filter_type_combo"));
    filter_type_combo_->addItems(to_string_list(Config::FILTER_TYPE_OPTIONS));
    filter_type_combo_->setAccessibleName(QStringLiteral("Filters"));
    filter_type_label_->setBuddy(filter_type_combo_);

    ide_filter_label_ = make_label(QStringLiteral("IDE"), QStringLiteral("ide_filter_label"), this);
    ide_filter_list_ = make_checklist(QStringLiteral("ide_filter_list"));
    ide_filter_list_->setAccessibleName(QStringLiteral("IDE"));
    vendor_filter_label_ = make_label(QStringLiteral("Vendor"), QStringLiteral("vendor_filter_label"), this);
    vendor_filter_list_ = make_checklist(QStringLiteral("vendor_filter_list"));
    vendor_filter_list_->setAccessibleName(QStringLiteral("Vendor"));
    // As tall as their names, up to a few rows: the spare height is the project checklist's.
    for (QListWidget *list : {ide_filter_list_, vendor_filter_list_}) {
        // The IDE and vendor lists grow to fit their rows, but no taller than
        // kFilterListMaximumHeight (144 px); past that they scroll.
        list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        list->setMaximumHeight(kFilterListMaximumHeight);
    }

    time_range_label_ = make_label(QStringLiteral("Time Range"), QStringLiteral("time_range_label"), this);
    time_from_label_ = make_label(QStringLiteral("From"), QStringLiteral("time_from_label"), this);
    time_from_input_ = new UtcDateTimeEdit(this);
    time_from_input_->setObjectName(QStringLiteral("time_from_input"));
    time_from_input_->setAccessibleName(QStringLiteral("From"));
    // The From time starts DEFAULT_TIME_RANGE_DAYS before now, and it returns to that value when
    // the time filter is cleared.
    time_from_input_->reset_to_days_ago(Config::DEFAULT_TIME_RANGE_DAYS);
    time_from_label_->setBuddy(time_from_input_);

    search_label_ = make_label(QStringLiteral("Search Projects"), QStringLiteral("search_label"), this);
    project_search_input_ = new QLineEdit(this);
    project_search_input_->setObjectName(QStringLiteral("project_search_input"));
    project_search_input_->setPlaceholderText(QStringLiteral("Search by name..."));
    project_search_input_->setAccessibleName(QStringLiteral("Search Projects"));
    search_label_->setBuddy(project_search_input_);
    filter_projects_label_ = make_label(QStringLiteral("Projects"), QStringLiteral("filter_projects_label"), this);
    filter_project_list_ = make_checklist(QString(Config::OBJECT_NAME_FILTER_PROJECT_LIST));
    // Multiplying before dividing keeps integer precision: 72 * 5 / 3 = 120 px, taller than the
    // other lists' 72 px minimum.
    filter_project_list_->setMinimumHeight(kListMinimumHeight * 5 / 3);
    filter_project_list_->setAccessibleName(QStringLiteral("Projects"));
    selection_summary_label_ =
        make_label(QStringLiteral("0 selected"), QStringLiteral("selection_summary_label"), this);
    select_visible_button_ = make_button(QStringLiteral("Select All"), QStringLiteral("select_visible_button"), this);
    clear_visible_button_ = make_button(QStringLiteral("Clear All"), QStringLiteral("clear_visible_button"), this);

    version_policy_label_ = make_label(QStringLiteral("Version Policy"), QStringLiteral("version_policy_label"), this);
    version_policy_combo_ = new QComboBox(this);
    version_policy_combo_->setObjectName(QStringLiteral("version_policy_combo"));
    version_policy_combo_->addItems(to_string_list(Config::VERSION_POLICY_OPTIONS));
    version_policy_combo_->setAccessibleName(QStringLiteral("Version Policy"));
    version_policy_label_->setBuddy(version_policy_combo_);
    last_n_spin_ = new QSpinBox(this);
    last_n_spin_->setObjectName(QStringLiteral("last_n_spin"));
    // set_last_n_value clamps to the same bounds before it calls setValue.
    last_n_spin_->setRange(Config::LAST_N_MIN, Config::LAST_N_MAX);
    last_n_spin_->setValue(Config::LAST_N_DEFAULT);
    // Not the policy's name: a reader would announce two controls as "Last N Versions".
    last_n_spin_->setAccessibleName(QStringLiteral("Number of versions to keep"));
    // The label and the toggle share this row widget, so set_last_n_controls can show or hide both
    // by hiding the row.
    delete_toggle_row_ = new QWidget(this);
    delete_toggle_row_->setObjectName(QStringLiteral("delete_toggle_row"));
    delete_older_versions_label_ = make_label(QStringLiteral("Delete older versions"),
                                              QStringLiteral("delete_older_versions_label"), delete_toggle_row_);
    delete_older_versions_toggle_ = new ToggleSwitch(delete_toggle_row_);
    delete_older_versions_toggle_->setObjectName(QStringLiteral("delete_older_versions_toggle"));
    delete_older_versions_toggle_->setAccessibleName(QStringLiteral("Delete older versions"));
    delete_older_versions_label_->setBuddy(delete_older_versions_toggle_);
    version_after_time_label_ = make_label(QStringLiteral("From"), QStringLiteral("version_after_time_label"), this);
    versions_after_time_calender_ = new UtcDateTimeEdit(this);
    versions_after_time_calender_->setObjectName(QStringLiteral("versions_after_time_calender"));
    versions_after_time_calender_->setAccessibleName(QStringLiteral("Update after Time"));
    versions_after_time_calender_->reset_to_days_ago(Config::DEFAULT_TIME_RANGE_DAYS);
    version_after_time_label_->setBuddy(versions_after_time_calender_);

    apply_filter_button_ = make_button(QStringLiteral("Apply"), QString(Config::OBJECT_NAME_APPLY_FILTER_BUTTON), this);
}

// Builds two levels: the outer layout holds the scroll area, which stretches, with Apply fixed
// below it, and the content layout inside the scroll area stacks every other control.
void HistoryFiltersPanel::lay_out()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(Config::MAIN_MARGIN, Config::MAIN_MARGIN, Config::MAIN_MARGIN, Config::MAIN_MARGIN);
    outer->setSpacing(Config::FILTER_PANEL_SPACING);
    // The controls scroll when the window is too short for them, so that no list shrinks to a
    // sliver; Apply stays in reach below them. They never scroll sideways: the panel is never
    // narrower than they are.
    auto *scroll = new VerticalScrollArea(this);
    scroll->setObjectName(QStringLiteral("historyFilterScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Only a frame around the controls: Tab goes straight to them, and a reader names it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(QStringLiteral("Filters"));
    // Created without a parent; the scroll area receives it through set_content at the end.
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("historyFilterContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Config::FILTER_PANEL_SPACING);
    // Labels and containers show the panel's colour rather than the window's.
    setStyleSheet(QStringLiteral("QLabel, #historyFilterScroll, #qt_scrollarea_viewport, #historyFilterContent, "
                                 "#delete_toggle_row { background: transparent; }"));

    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(filter_type_label_, 1);
    header->addWidget(clear_active_filter_button_, 0, Qt::AlignRight);
    layout->addLayout(header);
    layout->addWidget(filter_type_combo_);
    for (QWidget *widget :
         {static_cast<QWidget *>(ide_filter_label_), static_cast<QWidget *>(ide_filter_list_),
          static_cast<QWidget *>(vendor_filter_label_), static_cast<QWidget *>(vendor_filter_list_),
          static_cast<QWidget *>(time_range_label_), static_cast<QWidget *>(time_from_label_),
          static_cast<QWidget *>(time_from_input_), static_cast<QWidget *>(search_label_),
          static_cast<QWidget *>(project_search_input_), static_cast<QWidget *>(filter_projects_label_)})
        layout->addWidget(widget);
    // Stretch factor 1: any spare height inside the content goes to the project list, not to the
    // other controls.
    layout->addWidget(filter_project_list_, 1);

    // The summary may be a sentence: it takes a line of its own above the two buttons, which sit
    // at the right of theirs.
    selection_summary_label_->setWordWrap(true);
    layout->addWidget(selection_summary_label_);
    auto *summary_row = new QHBoxLayout();
    summary_row->setContentsMargins(0, 0, 0, 0);
    summary_row->setSpacing(Config::SUMMARY_ROW_SPACING);
    summary_row->addStretch(1);
    summary_row->addWidget(select_visible_button_);
    summary_row->addWidget(clear_visible_button_);
    layout->addLayout(summary_row);

    layout->addWidget(version_policy_label_);
    layout->addWidget(version_policy_combo_);
    layout->addWidget(last_n_spin_);
    // The layout is installed on delete_toggle_row_, so the label and the toggle live inside that
    // one widget.
    auto *delete_row = new QHBoxLayout(delete_toggle_row_);
    delete_row->setContentsMargins(0, 0, 0, 0);
    delete_row->setSpacing(Config::DELETE_TOGGLE_ROW_SPACING);
    delete_row->addWidget(delete_older_versions_label_, 1);
    delete_row->addWidget(delete_older_versions_toggle_, 0, Qt::AlignRight);
    layout->addWidget(delete_toggle_row_);
    layout->addWidget(version_after_time_label_);
    layout->addWidget(versions_after_time_calender_);

    scroll->set_content(content);
    // The scroll area takes the spare height, which keeps Apply at the bottom of the panel.
    outer->addWidget(scroll, 1);
    outer->addWidget(apply_filter_button_);
}

// Lists the panel's interactive controls from top to bottom, labels excluded. Hidden controls are
// included, so whoever uses the order must cope with them.
QList<QWidget *> HistoryFiltersPanel::focus_order() const
{
    return {clear_active_filter_button_,   filter_type_combo_,     ide_filter_list_,
            vendor_filter_list_,           time_from_input_,       project_search_input_,
            filter_project_list_,          select_visible_button_, clear_visible_button_,
            version_policy_combo_,         last_n_spin_,           delete_older_versions_toggle_,
            versions_after_time_calender_, apply_filter_button_};
}

void HistoryFiltersPanel::connect_widgets()
{
    // A narrow panel elides a selector's text: its tool tip tells it whole.
    for (QComboBox *combo : {filter_type_combo_, version_policy_combo_}) {
        combo->setToolTip(combo->currentText());
        // The combo itself is the connection's context, so the connection ends when the combo is
        // destroyed.
        connect(combo, &QComboBox::currentTextChanged, combo, &QWidget::setToolTip);
    }
    // The section visibility is updated before filter_changed, so listeners see the panel already
    // showing the new section.
    connect(filter_type_combo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        set_filter_section(index);
        emit filter_changed();
    });
    connect(ide_filter_list_, &QListWidget::itemChanged, this, [this] { emit filter_changed(); });
    connect(vendor_filter_list_, &QListWidget::itemChanged, this, [this] { emit filter_changed(); });
    connect(time_from_input_, &QDateTimeEdit::dateTimeChanged, this, [this] { emit filter_changed(); });
    // Project ticks do not emit filter_changed; they only refresh the summary and Apply's enabled
    // state.
    connect(filter_project_list_, &QListWidget::itemChanged, this,
            &HistoryFiltersPanel::update_selected_projects_summary);
    connect(project_search_input_, &QLineEdit::textChanged, this, &HistoryFiltersPanel::filter_project_list_by_text);
    connect(version_policy_combo_, &QComboBox::currentIndexChanged, this,
            &HistoryFiltersPanel::on_version_policy_index_changed);
    connect(select_visible_button_, &QPushButton::clicked, this, &HistoryFiltersPanel::select_visible_projects);
    connect(clear_visible_button_, &QPushButton::clicked, this, &HistoryFiltersPanel::clear_visible_projects);
    connect(clear_active_filter_button_, &QPushButton::clicked, this,
            &HistoryFiltersPanel::clear_active_filter_selection);
    connect(apply_filter_button_, &QPushButton::clicked, this, [this] { emit apply_requested(); });
}

// Each section is shown only when index matches its config index. The none index, or any other
// index, hides all three. The search box and the project list are never hidden here.
void HistoryFiltersPanel::set_filter_section(int index)
{
    ide_filter_label_->setVisible(index == Config::FILTER_IDE_INDEX);
    ide_filter_list_->setVisible(index == Config::FILTER_IDE_INDEX);
    vendor_filter_label_->setVisible(index == Config::FILTER_VENDOR_INDEX);
    vendor_filter_list_->setVisible(index == Config::FILTER_VENDOR_INDEX);
    time_range_label_->setVisible(index == Config::FILTER_TIME_INDEX);
    time_from_label_->setVisible(index == Config::FILTER_TIME_INDEX);
    time_from_input_->setVisible(index == Config::FILTER_TIME_INDEX);
    update_clear_button_state();
}

void HistoryFiltersPanel::update_clear_button_state()
{
    // Clear is enabled for any index other than FILTER_NONE_INDEX, including an index that matches
    // no section.
    const bool active = filter_type_combo_->currentIndex() != Config::FILTER_NONE_INDEX;
    clear_active_filter_button_->setEnabled(active);
    clear_active_filter_button_->setToolTip(
        active ? QStringLiteral("Clear currently selected filter section.")
               : QStringLiteral("No filter is active. Time/IDE/Vendor filters are not applied."));
}

// Maps the selector's current index to a filter key. Any index without a case, including -1 for an
// empty combo, maps to kFilterKeyNone.
QString HistoryFiltersPanel::active_filter_key() const
{
    switch (filter_type_combo_->currentIndex()) {
    case Config::FILTER_IDE_INDEX:
        return kFilterKeyIde;
    case Config::FILTER_VENDOR_INDEX:
        return kFilterKeyVendor;
    case Config::FILTER_TIME_INDEX:
        return kFilterKeyTime;
    default:
        return kFilterKeyNone;
    }
}

QSet<QString> HistoryFiltersPanel::selected_ides() const
{
    return checked_data(ide_filter_list_);
}

QSet<QString> HistoryFiltersPanel::selected_vendors() const
{
    return checked_data(vendor_filter_list_);
}

QDateTime HistoryFiltersPanel::time_from_utc() const
{
    return time_from_input_->utc();
}

// The IDE and vendor sets are filled even when their section is not active, so consumers must use
// the key to decide which fields count.
FilterInputs HistoryFiltersPanel::filter_inputs() const
{
    return FilterInputs{active_filter_key(), selected_ides(), selected_vendors(), time_from_utc()};
}

// The ticks are read before the lists are cleared, so the rebuild can restore them by name. The
// rebuild emits no filter_changed.
void HistoryFiltersPanel::rebuild_filter_options(const QStringList &ide_options, const QStringList &vendor_options)
{
    const QSet<QString> checked_ides = selected_ides();
    const QSet<QString> checked_vendors = selected_vendors();
    fill_name_list(ide_filter_list_, sanitize_name_list(ide_options), checked_ides);
    fill_name_list(vendor_filter_list_, sanitize_name_list(vendor_options), checked_vendors);
}

// With an IDE or vendor key, unticks every row of that list. With the time key, resets the From
// time and switches the selector to none. With none, it does nothing.
void HistoryFiltersPanel::clear_active_filter_selection()
{
    const QString key = active_filter_key();
    if (key == kFilterKeyIde || key == kFilterKeyVendor) {
        set_every_row(key == kFilterKeyIde ? ide_filter_list_ : vendor_filter_list_, Qt::Unchecked, false);
        emit filter_changed();
    } else if (key == kFilterKeyTime) {
        time_from_input_->reset_to_days_ago(Config::DEFAULT_TIME_RANGE_DAYS);
        // setCurrentIndex also runs the selector's connected slot, which hides the time section
        // and emits filter_changed before this method emits it, so one click can reach listeners
        // more than once.
        filter_type_combo_->setCurrentIndex(Config::FILTER_NONE_INDEX);
        emit filter_changed();
    }
}

// Takes each group's first member as a project name, in the history's order, and passes the names
// on. Duplicates are kept.
void HistoryFiltersPanel::set_project_candidates(const GroupedHistory &history,
                                                 const QList<ProjectOption> &project_options)
{
    QStringList names;
    for (const auto &group : history)
        names.append(group.first);
    set_project_candidate_names(names, project_options);
}

// Fills the project list. The cloud's options win when there are any: names and ids are trimmed,
// rows with an empty name or id are skipped, and the first option with a given id wins. For
// example, options [("b","2"), ("a","1"), ("c","1")] give rows a(1) and b(2). Without options the
// history names are used as both name and id, untrimmed and not deduplicated.
void HistoryFiltersPanel::set_project_candidate_names(const QStringList &history_projects,
                                                      const QList<ProjectOption> &project_options)
{
    QList<std::pair<QString, QString>> candidates; // name, id
    history_fallback_ = project_options.isEmpty();
    if (!history_fallback_) {
        QSet<QString> taken;
        for (const ProjectOption &option : project_options) {
            const QString name = option.name.trimmed();
            const QString id = option.id.trimmed();
            if (name.isEmpty() || id.isEmpty() || taken.contains(id))
                continue;
            taken.insert(id);
            candidates.append({name, id});
        }
        // stable_sort keeps equal names in option order. QString's operator< compares UTF-16 code
        // units, so the order is case-sensitive: "Zeta" comes before "alpha".
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    } else {
        for (const QString &name : history_projects)
            candidates.append({name, name});
    }
    // Counts every row, including fallback rows, so the summary can tell when all rows are ticked.
    candidate_total_ = int(candidates.size());

    // Ticks are matched by name, not by id. When nothing was ticked (the first fill, or a list of
    // unticked rows), every new row starts ticked.
    QSet<QString> remembered = selected_project_names();
    const bool tick_all = remembered.isEmpty();
    {
        const QSignalBlocker blocker(filter_project_list_);
        // Signals are blocked so that adding rows fires no itemChanged for each row, and painting
        // is paused until the loop ends.
        filter_project_list_->setUpdatesEnabled(false);
        filter_project_list_->clear();
        for (const auto &[name, id] : candidates) {
            auto *item = new QListWidgetItem(name, filter_project_list_);
            item->setData(Qt::UserRole, name);
            item->setData(kIdRole, id);
            item->setToolTip(name);
            // Without the cloud's list the rows are the history's names, which cannot stand for
            // the saved project ids: they are listed without check boxes, so that nothing looks
            // ticked or untickable that Apply would not store.
            if (history_fallback_) {
                item->setFlags(Qt::ItemIsEnabled);
                continue;
            }
            item->setFlags(ChecklistWidget::kRowFlags);
            item->setCheckState(tick_all || remembered.contains(name) ? Qt::Checked : Qt::Unchecked);
        }
        filter_project_list_->setUpdatesEnabled(true);
    }
    // Applies the current search text to the new rows, which also refreshes the summary and
    // Apply's enabled state.
    filter_project_list_by_text(project_search_input_->text());
}

QSet<QString> HistoryFiltersPanel::selected_project_names() const
{
    return checked_data(filter_project_list_);
}

// Returns the trimmed ids of checked rows in row order, skipping empty ids and repeats. Fallback
// rows are never set to Checked here, so a fallback list yields no ids.
QStringList HistoryFiltersPanel::selected_project_ids() const
{
    QStringList ids;
    QSet<QString> seen;
    for (int row = 0; row < filter_project_list_->count(); ++row) {
        const QListWidgetItem *item = filter_project_list_->item(row);
        const QString id = item->data(kIdRole).toString().trimmed();
        if (item->checkState() != Qt::Checked || id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    return ids;
}

// Returns one trimmed id per row, hidden or unticked, keeping empty ids and duplicates, so its
// length always equals the row count.
QStringList HistoryFiltersPanel::candidate_project_ids() const
{
    QStringList ids;
    for (int row = 0; row < filter_project_list_->count(); ++row)
        ids.append(filter_project_list_->item(row)->data(kIdRole).toString().trimmed());
    return ids;
}

// An empty list gives false. Fallback rows are not Checked, so a fallback list also gives false.
bool HistoryFiltersPanel::every_project_checked() const
{
    for (int row = 0; row < filter_project_list_->count(); ++row)
        if (filter_project_list_->item(row)->checkState() != Qt::Checked)
            return false;
    return filter_project_list_->count() > 0;
}

// Ticks exactly the rows whose trimmed id is in ids and unticks all others; blank ids are ignored.
// Signals are blocked, so the summary is refreshed once at the end.
void HistoryFiltersPanel::set_selected_project_ids(const QStringList &ids)
{
    QSet<QString> wanted;
    for (const QString &id : ids)
        if (!id.trimmed().isEmpty())
            wanted.insert(id.trimmed());
    {
        const QSignalBlocker blocker(filter_project_list_);
        for (int row = 0; row < filter_project_list_->count(); ++row) {
            QListWidgetItem *item = filter_project_list_->item(row);
            const bool checked = wanted.contains(item->data(kIdRole).toString().trimmed());
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    update_selected_projects_summary();
}

// Unlike select_visible_projects, this also ticks rows hidden by the search.
void HistoryFiltersPanel::select_all_projects()
{
    set_every_row(filter_project_list_, Qt::Checked, false);
    update_selected_projects_summary();
}

// Matches case-insensitively on a trimmed substring: "  Ab " keeps "Tab Viewer" and hides "Xy".
// Empty text shows every row. Hidden rows keep their ticks and still count as selected.
void HistoryFiltersPanel::filter_project_list_by_text(const QString &text)
{
    const QString needle = text.trimmed().toLower();
    for (int row = 0; row < filter_project_list_->count(); ++row) {
        QListWidgetItem *item = filter_project_list_->item(row);
        item->setHidden(!needle.isEmpty() && !item->text().toLower().contains(needle));
    }
    update_selected_projects_summary();
}

void HistoryFiltersPanel::select_visible_projects()
{
    set_every_row(filter_project_list_, Qt::Checked, true);
    update_selected_projects_summary();
}

void HistoryFiltersPanel::clear_visible_projects()
{
    set_every_row(filter_project_list_, Qt::Unchecked, true);
    update_selected_projects_summary();
}

// True only outside fallback, with at least one row and no checked row. A ticked row hidden by the
// search still counts as ticked.
bool HistoryFiltersPanel::nothing_ticked() const
{
    return !history_fallback_ && filter_project_list_->count() > 0 && selected_project_names().isEmpty();
}

// Chooses text in this order: the warning, the caller's note, "All projects", then a count. With 5
// candidates, all 5 ticked gives "All projects" and 3 ticked gives "3 selected". An empty list
// gives "0 selected" because of the candidate_total_ > 0 check.
QString HistoryFiltersPanel::selected_projects_summary() const
{
    // An empty selection is stored as "every project": Apply would do the opposite of what the
    // unticked list shows.
    if (nothing_ticked())
        return QStringLiteral("Select at least one project (Select All syncs every project)");
    if (!summary_note_.isEmpty())
        return summary_note_;
    const qsizetype checked = selected_project_names().size();
    if (checked == candidate_total_ && candidate_total_ > 0)
        return QStringLiteral("All projects");
    return QStringLiteral("%1 selected").arg(checked);
}

void HistoryFiltersPanel::update_selected_projects_summary()
{
    selection_summary_label_->setText(selected_projects_summary());
    // Apply stays enabled in fallback and for an empty list; it is disabled only when
    // nothing_ticked holds.
    apply_filter_button_->setEnabled(!nothing_ticked());
}

// The note replaces the count text but not the empty-selection warning, and an empty note brings
// the counts back. The tool tip is set either way.
void HistoryFiltersPanel::set_summary_note(const QString &note, const QString &tool_tip)
{
    summary_note_ = note;
    selection_summary_label_->setToolTip(tool_tip);
    update_selected_projects_summary();
}

// Reached only for keys a child control did not accept. Return or Enter with no modifier other
// than the keypad one triggers Apply through animateClick, whose clicked signal emits
// apply_requested. The key is accepted even when Apply is disabled, so it does not reach the
// parent. Shift+Enter goes to the base class.
void HistoryFiltersPanel::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (apply_filter_button_->isEnabled())
            apply_filter_button_->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The splitter is optional; when given, it is set to the config's expanded or collapsed sizes.
void HistoryFiltersPanel::set_open(bool visible, QSplitter *splitter)
{
    setVisible(visible);
    if (splitter)
        splitter->setSizes(to_sizes(visible ? Config::SPLITTER_SIZES_EXPANDED : Config::SPLITTER_SIZES_COLLAPSED));
}

void HistoryFiltersPanel::on_version_policy_index_changed(int index)
{
    // Each index shows at most one group of controls; any other index hides both.
    set_last_n_controls(index == Config::LAST_N_POLICY_INDEX);
    set_update_after_time_widget(index == Config::UPDATE_AFTER_TIME_INDEX);
}

void HistoryFiltersPanel::set_last_n_controls(bool enabled)
{
    last_n_spin_->setEnabled(enabled);
    last_n_spin_->setVisible(enabled);
    delete_toggle_row_->setVisible(enabled);
    delete_older_versions_label_->setEnabled(enabled);
    delete_older_versions_toggle_->setEnabled(enabled);
    // A hidden last-N row cannot leave deletion switched on: the toggle is unticked whenever the
    // policy moves away from last N.
    if (!enabled)
        delete_older_versions_toggle_->setChecked(false);
}

void HistoryFiltersPanel::set_update_after_time_widget(bool enabled)
{
    version_after_time_label_->setVisible(enabled);
    versions_after_time_calender_->setVisible(enabled);
}

bool HistoryFiltersPanel::limits_versions() const
{
    // True only for the last-N policy index.
    return version_policy_combo_->currentIndex() == Config::LAST_N_POLICY_INDEX;
}

int HistoryFiltersPanel::version_policy_index() const
{
    return version_policy_combo_->currentIndex();
}

void HistoryFiltersPanel::set_version_policy_index(int index)
{
    version_policy_combo_->setCurrentIndex(index);
}

int HistoryFiltersPanel::last_n_value() const
{
    return last_n_spin_->value();
}

void HistoryFiltersPanel::set_last_n_value(int value)
{
    // An out-of-range value is moved to the nearest bound, for example LAST_N_MAX + 5 becomes
    // LAST_N_MAX.
    last_n_spin_->setValue(std::clamp(value, int(Config::LAST_N_MIN), int(Config::LAST_N_MAX)));
}

bool HistoryFiltersPanel::delete_older_enabled() const
{
    // Needs both the last-N policy and the toggle, so a toggle ticked through
    // set_delete_older_checked under another policy still reads as false.
    return limits_versions() && delete_older_versions_toggle_->isChecked();
}

void HistoryFiltersPanel::set_delete_older_checked(bool checked)
{
    // Does not check the policy; a later switch away from last N unticks it again.
    delete_older_versions_toggle_->setChecked(checked);
}

QDateTime HistoryFiltersPanel::versions_updated_after_utc() const
{
    return versions_after_time_calender_->utc();
}

void HistoryFiltersPanel::set_versions_updated_after_utc(const QDateTime &utc)
{
    // Sets the value of the "updated after" time control through UtcDateTimeEdit's set_utc.
    versions_after_time_calender_->set_utc(utc);
}

} // namespace nolvar

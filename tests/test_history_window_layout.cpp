// The History window's size and layout with the real widgets: it fits small screens, opens at a
// size that shows the filters panel whole, gives the project checklist the spare height, never
// cuts the filters panel off at the side, and tells elided names in tool tips.

#include "support/built_in_theme.h"
#include "support/drawn_texts.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace nolvar;
using namespace nolvar::history_policy;
using Config = HistoryWindowUiConfig;

namespace {

// A 1280x800 screen at 150 %, in logical pixels.
constexpr QSize kSmallLogicalScreen{853, 533};

const QString kLongName = QStringLiteral("Regional distribution network upgrade, phase two, substation retrofit");

// Builds a bare history row with only the project, version and the two IDE fields set; its IDE
// values are the same as the vendor_id and ide_config_id that option() gives the cloud entries.
HistoryEntry entry(const QString &project, const QString &version)
{
    HistoryEntry row;
    row.project = project;
    row.version = version;
    row.ide_type = QStringLiteral("v-acme");
    row.ide_version = QStringLiteral("ide-studio");
    return row;
}

// A cloud project entry as the window takes it: a map keyed by id, name, vendor_id and
// ide_config_id, with the same vendor and IDE values that entry() puts on history rows.
QVariantMap option(const QString &id, const QString &name)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("vendor_id"), QStringLiteral("v-acme")},
            {QStringLiteral("ide_config_id"), QStringLiteral("ide-studio")}};
}

// Rows as a real history gives them: every column filled, an absolute path of some length.
QList<HistoryEntry> full_rows()
{
    // Nine rows of a single project, versions 3.9 down to 3.1, newest first. The projects panel
    // therefore lists this project with a count of 9, which project_names_show_whole checks as
    // "BoilerHouseControls(9)" once spaces are removed.
    QList<HistoryEntry> rows;
    for (int version = 9; version >= 1; --version) {
        HistoryEntry row = entry(QStringLiteral("Boiler House Controls"), QStringLiteral("3.%1").arg(version));
        row.timestamp = QStringLiteral("04/15/2024 09:05 AM");
        row.size = QStringLiteral("93 KB");
        row.ide_type = QStringLiteral("vendor-acme");
        row.ide_version = QStringLiteral("ide-acme-studio");
        // The version is part of each path, so every row's path is different and of about the same
        // length; this gives the Path column a realistic width to need.
        row.path = QStringLiteral("/home/demo/NOLVAR/Boiler House Controls/3.%1/boiler-house.zip").arg(version);
        row.commit_message = QStringLiteral("Second line section");
        rows.append(row);
    }
    return rows;
}

// Runs three rounds of posted events and event processing. A resize or a panel opening posts
// layout requests, and handling those can post more. Geometry read after a single round can still
// be stale.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// How the window is filled: with the cloud's project list, or before it arrived, when the
// checklist shows the history's projects and the summary reads "Saved selection kept".
enum class Fill { CloudList, SavedSelectionKept };

// The order is filter options, history, then (for CloudList only) the cloud project list, and last
// the sync policy. SavedSelectionKept skips set_filter_projects, so the policy's p-1 has no cloud
// entry to match, and the checklist keeps the history's projects.
void fill(HistoryWindow &window, Fill how)
{
    window.set_filter_options({QStringLiteral("Studio Professional Edition for Regional Distribution Networks 2025")},
                              {QStringLiteral("Acme")}, {QStringLiteral("ide-studio")}, {QStringLiteral("v-acme")});
    window.set_history({entry(QStringLiteral("Alpha"), QStringLiteral("1.0")), entry(kLongName, QStringLiteral("2.0")),
                        entry(QStringLiteral("Gamma"), QStringLiteral("3.0"))});
    if (how == Fill::CloudList)
        window.set_filter_projects({option(QStringLiteral("p-1"), QStringLiteral("Alpha")),
                                    option(QStringLiteral("p-2"), kLongName),
                                    option(QStringLiteral("p-3"), QStringLiteral("Gamma"))});
    // The version policy with the most controls: the count, the delete switch.
    window.apply_sync_policy({{kSelectedProjectIds, QStringList{QStringLiteral("p-1")}},
                              {kVersionPolicy, kPolicyLastN},
                              {kLastNVersions, 5},
                              {kDeleteOlderVersions, true}});
}

// Opens the filters panel on a filled window. It shows the window and waits for it to be exposed,
// clicks the toggle, picks the section and settles. The toggle is clicked rather than set, so
// calling this a second time on the same window would close the panel again; each test calls it at
// most once.
void open_filters(HistoryWindow &window, int filter_section)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.table_panel()->filter_toggle_button()->click();
    window.filters_panel()->set_filter_section(filter_section);
    window.filters_panel()
        ->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))
        ->setCurrentIndex(filter_section);
    // Settling here lets the panel's opening layout finish before any caller measures widths or
    // visible regions.
    settle();
}

// The shown controls of the filters panel that are partly or wholly out of sight, by name.
QStringList hidden_parts(const HistoryFiltersPanel &panel)
{
    // Lists the panel's named, visible buttons, combos, spin boxes, list widgets and labels whose
    // visible region is smaller than their own rect, for example because the scroll area or the
    // window edge clips them. Unnamed controls and those hidden inside the panel are skipped. If
    // the panel itself were not on screen, every control would have an empty visible region and
    // would be reported; callers therefore open the filters first.
    QStringList cut;
    const QList<QWidget *> controls = panel.findChildren<QWidget *>();
    for (const QWidget *control : controls) {
        const bool is_control = qobject_cast<const QAbstractButton *>(control) ||
                                qobject_cast<const QComboBox *>(control) ||
                                qobject_cast<const QAbstractSpinBox *>(control) ||
                                qobject_cast<const QListWidget *>(control) || qobject_cast<const QLabel *>(control);
        if (!is_control || control->objectName().isEmpty() || !control->isVisibleTo(&panel))
            continue;
        // visibleRegion() leaves out what parents clip away. A control seen whole has a bounding
        // rect equal to rect(); any clipped edge makes the two differ.
        if (control->visibleRegion().boundingRect() != control->rect())
            cut.append(control->objectName());
    }
    return cut;
}

} // namespace

// QTest runs each private slot as a test function. A slot named with _data fills the rows that the
// slot of the same name without that suffix reads through QFETCH.
class TestHistoryWindowLayout : public QObject {
    Q_OBJECT

private slots:
    // Four rows. In the first, the filters are closed. In two, they are open on the empty and on
    // the IDE section. In the last, the checklist holds the history's projects instead of the
    // cloud list.
    void fits_a_small_screen_data()
    {
        QTest::addColumn<Fill>("how");
        QTest::addColumn<bool>("filters_open");
        QTest::addColumn<int>("filter_section");
        QTest::newRow("filters closed") << Fill::CloudList << false << Config::FILTER_NONE_INDEX;
        QTest::newRow("filters open") << Fill::CloudList << true << Config::FILTER_NONE_INDEX;
        QTest::newRow("filters open on the IDE list") << Fill::CloudList << true << Config::FILTER_IDE_INDEX;
        QTest::newRow("saved selection kept") << Fill::SavedSelectionKept << true << Config::FILTER_IDE_INDEX;
    }

    // At 150 % a 1280x800 screen is 853x533: the smallest window, with its frame, must fit.
    void fits_a_small_screen()
    {
        // The same minimum must hold whatever the panel shows, so every row builds a fresh window
        // and opens the filters only where the row asks for it.
        QFETCH(Fill, how);
        QFETCH(bool, filters_open);
        QFETCH(int, filter_section);
        HistoryWindow window;
        fill(window, how);
        if (filters_open)
            open_filters(window, filter_section);
        // A widget cannot be resized below either minimumSize or minimumSizeHint, so the larger of
        // the two in each dimension is taken, and the frame allowance is added on top. For
        // example, a minimum of 700x450 and a hint of 720x430 give 720x450 before the allowance.
        const QSize smallest =
            window.minimumSize().expandedTo(window.minimumSizeHint()) + Config::WINDOW_FRAME_ALLOWANCE;
        // Width and height are checked separately against 853x533, and a failure prints the size
        // that was reached.
        QVERIFY2(smallest.width() <= kSmallLogicalScreen.width() && smallest.height() <= kSmallLogicalScreen.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(smallest.width()).arg(smallest.height())));
    }

    // The window is never shown here, so the size its constructor chooses must already fit the
    // available area of the screen it belongs to.
    void opens_within_the_screen()
    {
        HistoryWindow window;
        const QRect available = window.screen()->availableGeometry();
        QVERIFY(window.width() <= available.width());
        QVERIFY(window.height() <= available.height());
    }

    // Each row pairs an available screen area with whether the filters panel must show whole at
    // the size chosen for it. At 150 % the panel may need to scroll vertically, so the
    // clipped-parts check is skipped for that row.
    void opening_size_follows_the_screen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("shows_filters_whole");
        QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << true;
        // This area starts at y = 32, so only its height of 768 may be used, not its bottom edge
        // of 800.
        QTest::newRow("1280x800 below a top bar") << QRect(0, 32, 1280, 768) << true;
        QTest::newRow("1280x800 at 150 %") << QRect(QPoint(0, 0), kSmallLogicalScreen) << false;
        QTest::newRow("large screen") << QRect(0, 0, 2560, 1440) << true;
    }

    void opening_size_follows_the_screen()
    {
        QFETCH(QRect, available);
        QFETCH(bool, shows_filters_whole);
        // initial_size is static and depends only on the rectangle it is given, so every screen
        // case can be computed without moving a window to that screen.
        const QSize size = HistoryWindow::initial_size(available);
        // The chosen size plus the frame must fit the available area in each dimension. For the
        // 150 % row, the width plus the allowance's width may not pass 853.
        QVERIFY(size.width() + Config::WINDOW_FRAME_ALLOWANCE.width() <= available.width());
        QVERIFY(size.height() + Config::WINDOW_FRAME_ALLOWANCE.height() <= available.height());

        HistoryWindow window;
        fill(window, Fill::CloudList);
        // The window is resized before the filters open. The QCOMPARE below then shows that
        // opening the panel, as a column or as an overlay, leaves the window's size unchanged.
        window.resize(size);
        open_filters(window, Config::FILTER_IDE_INDEX);
        QCOMPARE(window.size(), size);
        if (shows_filters_whole) {
            const QStringList cut = hidden_parts(*window.filters_panel());
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u' ')));
        }
    }

    void checklist_takes_the_spare_height_data()
    {
        QTest::addColumn<int>("filter_section");
        QTest::newRow("no filter list") << Config::FILTER_NONE_INDEX;
        QTest::newRow("beside the IDE list") << Config::FILTER_IDE_INDEX;
    }
    // At 1260x740 the checklist's height is taken, and the window is then made 160 px taller. At
    // least 150 of those 160 px must go to the checklist. The IDE list, with its single entry,
    // must stay shorter than the checklist.
    void checklist_takes_the_spare_height()
    {
        QFETCH(int, filter_section);
        HistoryWindow window;
        fill(window, Fill::CloudList);
        window.resize(1260, 740);
        open_filters(window, filter_section);
        auto *list = window.filters_panel()->findChild<QListWidget *>(Config::OBJECT_NAME_FILTER_PROJECT_LIST);
        const int short_height = list->height();
        // A filter list of a few names stays short: the height goes to the project checklist.
        if (filter_section == Config::FILTER_IDE_INDEX) {
            const auto *ides = window.filters_panel()->findChild<QListWidget *>(QStringLiteral("ide_filter_list"));
            QVERIFY2(ides->height() < short_height,
                     qPrintable(QStringLiteral("IDE list %1, checklist %2").arg(ides->height()).arg(short_height)));
        }
        window.resize(1260, 900);
        settle();
        QVERIFY2(list->height() - short_height >= 150,
                 qPrintable(QStringLiteral("%1 -> %2").arg(short_height).arg(list->height())));
        // No empty gap between the policy controls and Apply.
        auto *apply = window.filters_panel()->findChild<QPushButton *>(Config::OBJECT_NAME_APPLY_FILTER_BUTTON);
        auto *policy = window.filters_panel()->findChild<QWidget *>(QStringLiteral("delete_toggle_row"));
        // The gap is the distance from the bottom edge of delete_toggle_row to the top of Apply,
        // both mapped into window coordinates. Allowing up to three panel spacings shows the extra
        // height went to the checklist, not to empty space above Apply.
        const int gap =
            apply->mapTo(&window, QPoint(0, 0)).y() - policy->mapTo(&window, QPoint(0, policy->height())).y();
        QVERIFY2(gap <= 3 * Config::FILTER_PANEL_SPACING, qPrintable(QString::number(gap)));
    }

    // Four rows run the saved-selection checklist from the smallest size up to the default size
    // and the 150 % opening size. One row runs the cloud list at the smallest size.
    void filters_panel_is_never_cut_off_data()
    {
        QTest::addColumn<Fill>("how");
        QTest::addColumn<QSize>("size");
        QTest::newRow("saved selection kept, smallest")
            << Fill::SavedSelectionKept << QSize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT);
        QTest::newRow("saved selection kept, 900x500") << Fill::SavedSelectionKept << QSize(900, 500);
        QTest::newRow("saved selection kept, default size") << Fill::SavedSelectionKept << Config::WINDOW_DEFAULT_SIZE;
        QTest::newRow("saved selection kept, 150 % screen")
            << Fill::SavedSelectionKept << HistoryWindow::initial_size(QRect(QPoint(0, 0), kSmallLogicalScreen));
        QTest::newRow("cloud list, smallest")
            << Fill::CloudList << QSize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT);
    }

    // Cut off at the right, "Clear" took no click: the click fell on the window instead.
    void filters_panel_is_never_cut_off()
    {
        QFETCH(Fill, how);
        QFETCH(QSize, size);
        HistoryWindow window;
        fill(window, how);
        window.resize(size);
        open_filters(window, Config::FILTER_IDE_INDEX);
        HistoryFiltersPanel *panel = window.filters_panel();
        // Before the layout is judged, this confirms that the row really produced the
        // saved-selection summary; otherwise the SavedSelectionKept rows would test the ordinary
        // state.
        if (how == Fill::SavedSelectionKept)
            QVERIFY(panel->findChild<QLabel *>(QStringLiteral("selection_summary_label"))
                        ->text()
                        .startsWith(QStringLiteral("Saved selection kept")));

        // Ticking the first IDE entry gives "Clear" something to undo, and the check after the
        // click reads the same item.
        auto *ides = panel->findChild<QListWidget *>(QStringLiteral("ide_filter_list"));
        ides->item(0)->setCheckState(Qt::Checked);
        auto *clear = panel->findChild<QPushButton *>(QStringLiteral("clear_active_filter_button"));
        auto *scroll = panel->findChild<QScrollArea *>(QStringLiteral("historyFilterScroll"));
        // Each control is scrolled into view with no margins. Its visible region must then start
        // at its own left edge and end at its own right edge, while its height may still be
        // clipped by the scroll area.
        for (QWidget *control :
             QList<QWidget *>{clear, ides, panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo")),
                              panel->findChild<QLabel *>(QStringLiteral("selection_summary_label")),
                              panel->findChild<QPushButton *>(QStringLiteral("clear_visible_button"))}) {
            // Up and down the controls may scroll; sideways they must all fit.
            scroll->ensureWidgetVisible(control, 0, 0);
            // After ensureWidgetVisible moves the scroll bar, the control's visible region is read
            // only once the events that follow have run.
            settle();
            const QRect seen = control->visibleRegion().boundingRect();
            QVERIFY2(seen.left() == 0 && seen.right() == control->rect().right(), qPrintable(control->objectName()));
        }
        scroll->ensureWidgetVisible(clear, 0, 0);
        settle();
        // The click goes to the window's handle at the button's centre in window coordinates, so
        // it goes through the normal search for the widget under the pointer. If the button lay
        // outside the window or under another widget, the click would land elsewhere and the item
        // would stay checked.
        const QPoint centre = clear->mapTo(&window, clear->rect().center());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(ides->item(0)->checkState(), Qt::Unchecked);

        // "Clear All" takes its click too: no project stays ticked.
        auto *clear_all = panel->findChild<QPushButton *>(QStringLiteral("clear_visible_button"));
        scroll->ensureWidgetVisible(clear_all, 0, 0);
        settle();
        // Clear All is clicked the same way, at its centre in window coordinates, so it too must
        // be the widget under the pointer. The panel's selected project names must then be empty.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          clear_all->mapTo(&window, clear_all->rect().center()));
        QVERIFY(panel->selected_project_names().isEmpty());
    }

    // At the smallest size with the IDE section open, each of the three lists must have at least
    // one row too wide for its viewport. That row's tool tip must be its full text, and each
    // combo's tool tip must equal its current text.
    void elided_texts_carry_tool_tips()
    {
        HistoryWindow window;
        fill(window, Fill::CloudList);
        window.resize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT);
        open_filters(window, Config::FILTER_IDE_INDEX);

        // Returns the first row whose full text is wider than the list's viewport, which is a row
        // that cannot be drawn whole, or null if there is none. The cast gives both return
        // statements the same type, so the lambda's return type can be deduced.
        const auto long_row = [](const QListWidget *list) {
            for (int row = 0; row < list->count(); ++row)
                if (list->fontMetrics().horizontalAdvance(list->item(row)->text()) > list->viewport()->width())
                    return list->item(row);
            return static_cast<QListWidgetItem *>(nullptr);
        };
        const HistoryFiltersPanel *panel = window.filters_panel();
        // The three lists are the projects panel's list, the filter project checklist and the IDE
        // filter list. With fill's long names, each is expected to hold an over-wide row at this
        // width.
        for (const QListWidget *list : {window.projects_panel()->project_list(),
                                        panel->findChild<QListWidget *>(Config::OBJECT_NAME_FILTER_PROJECT_LIST),
                                        panel->findChild<QListWidget *>(QStringLiteral("ide_filter_list"))}) {
            const QListWidgetItem *item = long_row(list);
            QVERIFY2(item, qPrintable(list->objectName() + QStringLiteral(": no row is elided")));
            QCOMPARE(item->toolTip(), item->text());
        }
        for (const char *name : {"filter_type_combo", "version_policy_combo"}) {
            const auto *combo = panel->findChild<QComboBox *>(QLatin1String(name));
            QCOMPARE(combo->toolTip(), combo->currentText());
        }
    }

    // The projects panel and then the open filters panel give up width, down to their least,
    // before the entries table loses room for its columns, also when the window opens at a small
    // size; from the default size on, every column shows without sideways scrolling, the Commit
    // Message in sight.
    void entries_table_keeps_room_for_its_columns_data()
    {
        // In the smaller rows, the panels must be at their least width and the columns may scroll.
        // From the default size on, every column must fit. One row keeps the filters closed to
        // show the projects panel still gives way first.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("filters_open");
        QTest::addColumn<bool>("every_column");
        QTest::newRow("smallest") << QSize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT) << true << false;
        QTest::newRow("900x500") << QSize(900, 500) << true << false;
        QTest::newRow("900x500, filters closed") << QSize(900, 500) << false << false;
        QTest::newRow("default size") << Config::WINDOW_DEFAULT_SIZE << true << true;
        QTest::newRow("large") << QSize(1600, 900) << true << true;
    }
    void entries_table_keeps_room_for_its_columns()
    {
        QFETCH(QSize, size);
        QFETCH(bool, filters_open);
        QFETCH(bool, every_column);
        // The theme object lives until the end of the test, so every width measured below is taken
        // while it exists.
        test::BuiltInTheme theme;
        HistoryWindow window;
        fill(window, Fill::CloudList);
        // full_rows' nine filled rows give each column texts of real length to fit, instead of
        // fill's three bare rows.
        window.set_history(full_rows());
        window.resize(size);
        // open_filters shows the window itself; the closed-filters row must show it and wait for
        // it here instead.
        if (filters_open) {
            open_filters(window, Config::FILTER_IDE_INDEX);
        } else {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            settle();
        }
        QTableView *table = window.table_panel()->entries_table();
        // visualRect of row 0 below is only meaningful if the table has rows.
        QVERIFY(table->model()->rowCount() > 0);

        const int projects_width = window.projects_panel()->width();
        QVERIFY2(projects_width >= Config::PROJECTS_PANEL_MIN_WIDTH, qPrintable(QString::number(projects_width)));
        // Below the default size, the projects panel must be exactly at its minimum. If open, the
        // filters panel must be at the larger of its fit minimum and its own minimumSizeHint,
        // since it cannot shrink below the hint. Column fitting is not checked for these sizes.
        if (!every_column) {
            QCOMPARE(projects_width, Config::PROJECTS_PANEL_MIN_WIDTH);
            if (filters_open)
                QCOMPARE(window.filters_panel()->width(), std::max(Config::FILTERS_PANEL_FIT_MIN_WIDTH,
                                                                   window.filters_panel()->minimumSizeHint().width()));
            return;
        }
        // With room for every column, there must be no horizontal scroll bar, and the stretch
        // column's cell in row 0 must lie inside the viewport. Trimming one pixel from the cell's
        // right edge lets it end one pixel past the viewport's last column.
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        const QRect message = table->visualRect(table->model()->index(0, Config::TABLE_STRETCH_COLUMN));
        QVERIFY2(table->viewport()->rect().contains(message.adjusted(0, 0, -1, 0)),
                 qPrintable(QStringLiteral("message cell %1..%2, viewport width %3")
                                .arg(message.left())
                                .arg(message.right())
                                .arg(table->viewport()->width())));
        // The Path column must also keep at least the shared minimum column width, so the stretch
        // column does not take all the room.
        QVERIFY(table->horizontalHeader()->sectionSize(Config::TABLE_PATH_COLUMN) >=
                Config::TABLE_SHARED_COLUMN_MIN_WIDTH);
    }

    // The entries title of a project with a long name: shortened to the width beside the filters
    // button, told whole in its tool tip, and never holding the window wider than a small screen.
    void long_entries_title_is_shortened()
    {
        // The long-named project is the first history row here. At the smallest size its title
        // cannot fit beside the filters button, so it must be shortened.
        HistoryWindow window;
        fill(window, Fill::CloudList);
        window.set_history(
            {entry(kLongName, QStringLiteral("2.0")), entry(QStringLiteral("Alpha"), QStringLiteral("1.0"))});
        window.resize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT);
        open_filters(window, Config::FILTER_NONE_INDEX);
        const QLabel *title = window.table_panel()->entries_label();
        const QString whole = QStringLiteral("Entries - ") + kLongName;
        // The tool tip holds the full "Entries - " title. The shown text must end with an ellipsis
        // and, without that last character, be the start of the full title.
        QCOMPARE(title->toolTip(), whole);
        QVERIFY2(title->text().endsWith(QChar(0x2026)) && whole.startsWith(title->text().chopped(1)),
                 qPrintable(title->text()));
        // The shortened text must fit inside the label's contents rect. The window's minimum width
        // must still fit a 150 % screen, so the title's full length does not widen the window.
        QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->contentsRect().width());
        const QSize smallest =
            window.minimumSize().expandedTo(window.minimumSizeHint()) + Config::WINDOW_FRAME_ALLOWANCE;
        QVERIFY2(smallest.width() <= kSmallLogicalScreen.width(), qPrintable(QString::number(smallest.width())));

        // Wide enough again, the title shows whole.
        window.resize(1600, 600);
        settle();
        // At 1600 px the full title fits. The tool tip must then be empty, so it is filled only
        // while the text is shortened.
        QCOMPARE(title->text(), whole);
        QVERIFY(title->toolTip().isEmpty());
    }

    // The projects panel opens as wide as its longest name, up to its cap; a name longer than that
    // takes more lines and still shows whole, however the window is sized.
    void project_names_show_whole_data()
    {
        // Thirty W's make a single word with no spaces to break at. The long name has many spaces.
        // Each is tried at sizes from the opening size down to the smallest.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("30 W at the opening size") << QString(30, u'W') << Config::WINDOW_DEFAULT_SIZE;
        QTest::newRow("30 W at 150 %") << QString(30, u'W')
                                       << HistoryWindow::initial_size(QRect(QPoint(0, 0), kSmallLogicalScreen));
        QTest::newRow("words, smallest") << kLongName << QSize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT);
    }
    void project_names_show_whole()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        test::BuiltInTheme theme;
        HistoryWindow window;
        // The tested name is added as one more row with a count of 1, next to full_rows' project
        // with a count of 9. No fill is used, so only the history's projects are listed.
        QList<HistoryEntry> rows = full_rows();
        rows.append(entry(name, QStringLiteral("1.0")));
        window.set_history(rows);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        QListWidget *list = window.projects_panel()->project_list();
        // The panel's width must stay between its minimum and its cap, whatever length the name
        // has.
        const int width = window.projects_panel()->width();
        QVERIFY2(width >= Config::PROJECTS_PANEL_MIN_WIDTH && width <= Config::PROJECTS_PANEL_MAX_WIDTH,
                 qPrintable(QString::number(width)));
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        // The drawn pieces are joined with nothing between them, and zero-width spaces and spaces
        // are removed from both sides. A name drawn over several lines therefore still compares
        // equal to project_row_text. No drawn piece may contain an ellipsis.
        QString drawn = test::drawn_texts(list->viewport()).join(QString());
        drawn.remove(QChar(0x200B));
        drawn.remove(u' ');
        QString whole = HistoryProjectsPanel::project_row_text(name, 1);
        whole.remove(u' ');
        QVERIFY2(drawn.contains(whole), qPrintable(drawn));
        QVERIFY(!drawn.contains(QChar(0x2026)));
        QVERIFY(drawn.contains(QStringLiteral("BoilerHouseControls(9)")));
    }

    // Below the overlay width the open filters panel lies over the table's right side: beside it
    // the Version, Timestamp, Size and Path columns stay whole and in sight, nothing scrolls
    // sideways, and the projects and entries panels keep their widths (the table is not squeezed).
    void filters_overlay_leaves_the_leading_columns_in_sight_data()
    {
        // All three sizes are below the overlay width, down to the whole 853x533 screen.
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800 at 150 %") << HistoryWindow::initial_size(QRect(QPoint(0, 0), kSmallLogicalScreen));
        QTest::newRow("853x533 whole") << kSmallLogicalScreen;
        QTest::newRow("1000x600") << QSize(1000, 600);
    }
    void filters_overlay_leaves_the_leading_columns_in_sight()
    {
        QFETCH(QSize, size);
        test::BuiltInTheme theme;
        HistoryWindow window;
        fill(window, Fill::CloudList);
        window.set_history(full_rows());
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        // The table panel's width with the filters closed is the reference: opening the overlay
        // must not make it narrower.
        const int table_width = window.table_panel()->width();
        open_filters(window, Config::FILTER_NONE_INDEX);
        // In the overlay, the panel is a direct child of the window rather than of the splitter,
        // and it carries a graphics effect.
        QVERIFY(window.filters_overlaid());
        HistoryFiltersPanel *panel = window.filters_panel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->parentWidget(), &window);
        QVERIFY(panel->graphicsEffect());
        QTableView *table = window.table_panel()->entries_table();
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        QVERIFY2(window.table_panel()->width() >= table_width,
                 qPrintable(QStringLiteral("%1 -> %2").arg(table_width).arg(window.table_panel()->width())));

        // The panel's geometry is already in window coordinates because its parent is the window.
        // It may reach at most two frame widths past the viewport's right edge and must start no
        // lower than the first row.
        const QRect overlay = panel->geometry();
        const QRect rows(table->viewport()->mapTo(&window, QPoint(0, 0)), table->viewport()->size());
        QVERIFY2(overlay.right() <= rows.right() + 2 * table->frameWidth() && overlay.top() <= rows.top(),
                 qPrintable(QStringLiteral("overlay %1,%2 %3x%4")
                                .arg(overlay.x())
                                .arg(overlay.y())
                                .arg(overlay.width())
                                .arg(overlay.height())));
        // The filters button stays above the overlay, in reach.
        QToolButton *toggle = window.table_panel()->filter_toggle_button();
        // The toggle's rect is mapped into window coordinates; no part of it may lie under the
        // overlay.
        QVERIFY(!overlay.intersects(QRect(toggle->mapTo(&window, QPoint(0, 0)), toggle->size())));
        // Columns 0, 1, 2 and Path must each end left of the overlay's left edge and must not be
        // scrolled off to the left. Every column except Path must be at least as wide as the text
        // in its first row. Path must have its reserved room, less one pixel.
        for (const int column : {0, 1, 2, Config::TABLE_PATH_COLUMN}) {
            const QRect cell = table->visualRect(table->model()->index(0, column));
            const QRect in_window(table->viewport()->mapTo(&window, cell.topLeft()), cell.size());
            const QString what = table->model()->headerData(column, Qt::Horizontal).toString();
            QVERIFY2(in_window.right() < overlay.left() && cell.left() >= 0,
                     qPrintable(QStringLiteral("%1 at %2..%3, overlay from %4")
                                    .arg(what)
                                    .arg(in_window.left())
                                    .arg(in_window.right())
                                    .arg(overlay.left())));
            // Each column wide enough for its header and its text (the Path may be shortened).
            if (column != Config::TABLE_PATH_COLUMN)
                QVERIFY2(cell.width() >=
                             table->fontMetrics().horizontalAdvance(
                                 cell.isValid() ? table->model()->index(0, column).data().toString() : QString()),
                         qPrintable(what));
            else
                QVERIFY2(cell.width() >= Config::TABLE_PATH_BESIDE_OVERLAY_ROOM - 1,
                         qPrintable(QString::number(cell.width())));
        }

        // Escape closes the overlay; the table shows as before.
        QTest::keyClick(panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo")), Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
        QVERIFY(!window.filters_open());
        QVERIFY(!toggle->isChecked());
        QVERIFY(window.isVisible());
        // With the filters closed, Escape closes the window, as in any dialog.
        QTest::keyClick(table, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    // At the opening size with the filters closed every column shows without sideways scrolling,
    // the Path and the Commit Message with room for their texts; above the overlay width the
    // filters panel opens as a column of its own.
    void opening_size_shows_every_column()
    {
        test::BuiltInTheme theme;
        HistoryWindow window;
        fill(window, Fill::CloudList);
        window.set_history(full_rows());
        window.resize(Config::WINDOW_DEFAULT_SIZE);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        QTableView *table = window.table_panel()->entries_table();
        // At the opening size with the filters closed, every column's first cell must start at or
        // after 0 and end no further right than the viewport's width. Path and the stretch column
        // must each have at least 200 px.
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            const QRect cell = table->visualRect(table->model()->index(0, column));
            QVERIFY2(cell.left() >= 0 && cell.right() <= table->viewport()->width(),
                     qPrintable(QString::number(column)));
        }
        for (const int column : {Config::TABLE_PATH_COLUMN, Config::TABLE_STRETCH_COLUMN})
            QVERIFY2(table->horizontalHeader()->sectionSize(column) >= 200,
                     qPrintable(QStringLiteral("column %1: %2 px")
                                    .arg(column)
                                    .arg(table->horizontalHeader()->sectionSize(column))));
        // Above the overlay width, the toggle opens the panel inside the splitter, as a column of
        // its own, not over the table.
        window.table_panel()->filter_toggle_button()->click();
        settle();
        QVERIFY(!window.filters_overlaid());
        QCOMPARE(window.filters_panel()->parentWidget(), window.splitter());
        QVERIFY(window.filters_panel()->isVisible());
    }

    // Crossing the overlay width with the filters open moves the panel between its column and the
    // overlay, open all along, with its controls still in the Tab order.
    void filters_panel_follows_the_window_width()
    {
        // The filters are opened at the default size, in their column. Shrinking to the small
        // screen moves the panel to the overlay and leaves two widgets in the splitter. Growing
        // back puts it in again as the third, at no less than its fit minimum.
        HistoryWindow window;
        fill(window, Fill::CloudList);
        window.resize(Config::WINDOW_DEFAULT_SIZE);
        open_filters(window, Config::FILTER_NONE_INDEX);
        QVERIFY(!window.filters_overlaid());
        window.resize(kSmallLogicalScreen);
        settle();
        QVERIFY(window.filters_overlaid());
        QVERIFY(window.filters_panel()->isVisible());
        QCOMPARE(window.splitter()->count(), 2);
        auto *apply = window.filters_panel()->findChild<QPushButton *>(Config::OBJECT_NAME_APPLY_FILTER_BUTTON);
        auto *policy = window.filters_panel()->findChild<QComboBox *>(QStringLiteral("version_policy_combo"));
        // nextInFocusChain also returns widgets that take no focus. Those are skipped, so the
        // first control Tab reaches after the policy combo must be inside the panel or be Apply.
        QWidget *after_policy = policy->nextInFocusChain();
        while (after_policy && after_policy->focusPolicy() == Qt::NoFocus)
            after_policy = after_policy->nextInFocusChain();
        QVERIFY(after_policy);
        QVERIFY(window.filters_panel()->isAncestorOf(after_policy) || after_policy == apply);
        window.resize(Config::WINDOW_DEFAULT_SIZE);
        settle();
        QVERIFY(!window.filters_overlaid());
        QCOMPARE(window.splitter()->count(), 3);
        QVERIFY(window.filters_panel()->isVisible());
        QVERIFY(window.filters_panel()->width() >= Config::FILTERS_PANEL_FIT_MIN_WIDTH);
    }

    // The window keeps its size and the projects panel's width the user dragged to, across a
    // restart of the application.
    void remembers_its_size_and_panel_widths()
    {
        // The state file lives in a temporary directory that is removed when the test ends. The
        // first window sits in its own scope, so it is closed and destroyed before the second one
        // reads the file.
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("window.ini"));
        int dragged = 0;
        {
            HistoryWindow window;
            window.set_window_state(std::make_shared<HistoryWindowState>(file));
            fill(window, Fill::CloudList);
            window.resize(1010, 610);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            settle();
            // handle(0) of a QSplitter is never shown, so handle(1) is the one between the first
            // and second widgets. Dragging it 60 px to the right widens the projects panel.
            QSplitterHandle *handle = window.splitter()->handle(1);
            const QPoint grip = handle->rect().center();
            QTest::mousePress(handle, Qt::LeftButton, {}, grip);
            // The move is built by hand so that its buttons include LeftButton. QSplitterHandle
            // only treats a move as a drag while the left button is held.
            QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(60, 0)),
                             handle->mapToGlobal(QPointF(grip + QPoint(60, 0))), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &move);
            QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(60, 0));
            settle();
            dragged = window.projects_panel()->width();
            QVERIFY2(dragged > Config::PROJECTS_PANEL_MIN_WIDTH, qPrintable(QString::number(dragged)));
            window.close();
        }
        HistoryWindow reopened;
        reopened.set_window_state(std::make_shared<HistoryWindowState>(file));
        fill(reopened, Fill::CloudList);
        // set_window_state comes before fill and before show, so the stored size is already
        // applied when the window is built. The dragged width shows only once the window is laid
        // out.
        QCOMPARE(reopened.size(), QSize(1010, 610));
        reopened.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reopened));
        settle();
        QCOMPARE(reopened.projects_panel()->width(), dragged);
    }

    // A name wider than its list is shortened at its end, with the whole row in the tool tip;
    // the row never reaches past the list's right edge, and the list never scrolls sideways.
    void long_names_are_elided_not_scrolled_data()
    {
        // The same checks run on the project checklist and on the IDE checklist.
        QTest::addColumn<QString>("list_name");
        QTest::newRow("project checklist") << Config::OBJECT_NAME_FILTER_PROJECT_LIST;
        QTest::newRow("IDE checklist") << QStringLiteral("ide_filter_list");
    }
    void long_names_are_elided_not_scrolled()
    {
        QFETCH(QString, list_name);
        test::BuiltInTheme theme;
        HistoryWindow window;
        fill(window, Fill::CloudList);
        window.resize(Config::WINDOW_MIN_WIDTH, Config::WINDOW_MIN_HEIGHT);
        open_filters(window, Config::FILTER_IDE_INDEX);
        auto *list = window.findChild<QListWidget *>(list_name);
        QVERIFY(list);
        // The longest row is picked by character count, not drawn width; among rows of equal
        // length, the first one is kept.
        QListWidgetItem *longest = nullptr;
        for (int row = 0; row < list->count(); ++row)
            if (!longest || list->item(row)->text().size() > longest->text().size())
                longest = list->item(row);
        QVERIFY(longest);
        // Making the row current would scroll a list that could scroll sideways. The checks after
        // settling then show that it did not.
        list->setCurrentItem(longest);
        settle();

        QVERIFY(list->fontMetrics().horizontalAdvance(longest->text()) > list->viewport()->width());
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        QVERIFY2(list->visualItemRect(longest).right() <= list->viewport()->rect().right(),
                 qPrintable(QStringLiteral("row right %1, list right %2")
                                .arg(list->visualItemRect(longest).right())
                                .arg(list->viewport()->rect().right())));
        // Some drawn piece must end with an ellipsis and, without it, be the start of the row's
        // text. This shows the row was shortened at its end, not clipped.
        const QStringList drawn = test::drawn_texts(list->viewport());
        const bool elided = std::any_of(drawn.cbegin(), drawn.cend(), [&](const QString &text) {
            return text.endsWith(QChar(0x2026)) && longest->text().startsWith(text.chopped(1));
        });
        QVERIFY2(elided, qPrintable(drawn.join(QStringLiteral(" | "))));
        QCOMPARE(longest->toolTip(), longest->text());
    }

    // Handles from index 1 on are the shown ones; each must be the width set in the style sheet.
    void splitter_handle_has_the_style_sheet_width()
    {
        HistoryWindow window;
        fill(window, Fill::CloudList);
        open_filters(window, Config::FILTER_NONE_INDEX);
        for (int index = 1; index < window.splitter()->count(); ++index)
            QCOMPARE(window.splitter()->handle(index)->width(), Config::STYLE_SPLITTER_HANDLE_WIDTH);
    }
};

// QTEST_MAIN creates the application and runs every test slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestHistoryWindowLayout)
#include "test_history_window_layout.moc"

/*
 * Qt Test cases drive a HistoryFiltersPanel, and a HistoryWindow that holds one, through their
 * public calls and through child widgets found by object name. They check row ticks, visibility,
 * emitted signals and the policy values read back. Helpers turn a checklist into a string list so
 * a whole list compares in one QCOMPARE, tick rows by their text, and build project options whose
 * id is the name with an "id-" prefix. Time-zone cases set TZ for the process around one window
 * and restore it afterwards, so local-time conversions are checked under a fixed rule. Each slot
 * ending in _data supplies the rows that QTest feeds, one at a time, to the slot of the same name
 * without the suffix.
 */
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "ui/client_mvp/view/qt/projects_view/utc_date_time_edit.h"
#include "ui/client_mvp/view/qt/toggle_switch.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <ctime>

using namespace nolvar;
using namespace nolvar::history_filtering;

namespace {

// "+name" for a ticked row, "-name" for an unticked one; rows the search hides in parentheses.
QStringList row_states(const QListWidget *list)
{
    // Entries follow the list's row order, so comparing the whole result also checks the order in
    // which the panel sorted the rows.
    QStringList states;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        QString state = (item->checkState() == Qt::Checked ? QStringLiteral("+") : QStringLiteral("-")) + item->text();
        states.append(item->isHidden() ? QStringLiteral("(%1)").arg(state) : state);
    }
    return states;
}

// Every row gets a state, and rows not named are unticked, so an empty list clears the whole list.
// In rebuild_keeps_ticks_by_name_and_emits_nothing, ticking one new row gives exactly one
// filter_changed.
void set_ticks(QListWidget *list, const QStringList &names)
{
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setCheckState(names.contains(list->item(row)->text()) ? Qt::Checked : Qt::Unchecked);
}

// Options keep the order given, so any sorting seen later is done by the panel. Ids can be
// predicted from names: Beta gives "id-Beta", which is what selected_project_ids is compared
// against.
QList<ProjectOption> options_named(const QStringList &names)
{
    QList<ProjectOption> options;
    for (const QString &name : names)
        options.append(ProjectOption{.id = QStringLiteral("id-") + name, .name = name});
    return options;
}

// The process's time zone for one test, as a POSIX TZ rule.
class ScopedTimeZone {
public:
    // The old state is saved before TZ is overwritten. tzset makes the C library reread TZ at
    // once, so local-time conversions made after construction use the new rule.
    explicit ScopedTimeZone(const QByteArray &rule) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ"))
    {
        qputenv("TZ", rule);
        tzset();
    }
    // Puts TZ back the way it was, removing it if it was unset before. tzset runs again so the
    // cases that follow see the process's usual zone.
    ~ScopedTimeZone()
    {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Kept apart from old_ because qgetenv returns an empty array both when TZ is unset and when
    // it is set to an empty value.
    bool had_;
    QByteArray old_;
};

// Turns ISO text into a UTC QDateTime, so a value with a Z suffix compares equal to what set_utc
// stores and utc() returns.
QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toUTC();
}

} // namespace

// QTest runs the private slots in declaration order. Each case builds its own panel or window, so
// no widget state carries from one case to the next.
class TestHistoryFiltersPanel : public QObject {
    Q_OBJECT

private:
    // A missing name, or a widget of the wrong type, aborts the run with qFatal and names the
    // widget, instead of crashing later on a null pointer.
    template <typename W> static W *child(const QWidget &panel, const char *name)
    {
        W *widget = panel.findChild<W *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

private slots:
    void filter_option_names_are_cleaned_and_sorted_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("rows");
        // The leading space in " B" is trimmed, the empty string is dropped and the second A is
        // merged, leaving two unticked rows.
        QTest::newRow("trimmed, blank and repeats dropped")
            << QStringList{QStringLiteral(" B"), QStringLiteral("A"), QString(), QStringLiteral("A")}
            << QStringList{QStringLiteral("-A"), QStringLiteral("-B")};
        // The expected order puts capitals before lower-case letters: B, then a, then b.
        QTest::newRow("upper case sorts before lower case")
            << QStringList{QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a")}
            << QStringList{QStringLiteral("-B"), QStringLiteral("-a"), QStringLiteral("-b")};
    }

    void filter_option_names_are_cleaned_and_sorted()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, rows);
        HistoryFiltersPanel panel;
        // The same names feed both lists, so one expectation checks that the IDE and vendor lists
        // are cleaned the same way.
        panel.rebuild_filter_options(given, given);
        QCOMPARE(row_states(child<QListWidget>(panel, "ide_filter_list")), rows);
        QCOMPARE(row_states(child<QListWidget>(panel, "vendor_filter_list")), rows);
    }

    void rebuild_keeps_ticks_by_name_and_emits_nothing()
    {
        HistoryFiltersPanel panel;
        // The spy is made before the first rebuild, so any signal sent while rebuilding would also
        // be counted.
        QSignalSpy changed(&panel, &HistoryFiltersPanel::filter_changed);
        panel.rebuild_filter_options({QStringLiteral("A"), QStringLiteral("B")}, {});
        auto *ides = child<QListWidget>(panel, "ide_filter_list");
        set_ticks(ides, {QStringLiteral("B")});
        QCOMPARE(changed.count(), 1); // the user's tick
        // The new names arrive unsorted and add C. B keeps its tick by text, A and C come back
        // unticked, and the count stays at the user's single tick.
        panel.rebuild_filter_options({QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}, {});
        QCOMPARE(row_states(ides), (QStringList{QStringLiteral("-A"), QStringLiteral("+B"), QStringLiteral("-C")}));
        QCOMPARE(panel.selected_ides(), QSet<QString>{QStringLiteral("B")});
        QCOMPARE(changed.count(), 1);
    }

    // What a screen reader does with a checklist row: its Toggle action ticks and unticks it, as
    // a click on its check box and the space bar do; no row stays selected.
    void checklist_rows_toggle_for_screen_readers()
    {
        HistoryFiltersPanel panel;
        panel.set_project_candidates({}, options_named({QStringLiteral("Alpha"), QStringLiteral("Beta")}));
        // Showing the panel and waiting for it to be exposed gives the list real geometry for the
        // click further down and a live accessibility tree.
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto *list = child<QListWidget>(panel, "filter_project_list");
        // Rows start ticked on a first build, as checklist_rebuild_carries_ticks_by_name shows, so
        // they are cleared here to start from a known state.
        set_ticks(list, {});
        QAccessibleInterface *checklist = QAccessible::queryAccessibleInterface(list);
        QVERIFY(checklist);
        QAccessibleInterface *beta = nullptr;
        // Beta is found by its accessible name, not by child index, so the test does not depend on
        // how the accessibility tree orders its children.
        for (int i = 0; i < checklist->childCount(); ++i)
            if (checklist->child(i)->text(QAccessible::Name) == QStringLiteral("Beta"))
                beta = checklist->child(i);
        QVERIFY(beta && beta->actionInterface());
        QVERIFY(beta->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        // The first Toggle ticks only Beta and the second unticks it again; neither leaves a row
        // selected.
        beta->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(row_states(list), (QStringList{QStringLiteral("-Alpha"), QStringLiteral("+Beta")}));
        QVERIFY(beta->state().checked);
        beta->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(row_states(list), (QStringList{QStringLiteral("-Alpha"), QStringLiteral("-Beta")}));
        QVERIFY(list->selectedItems().isEmpty());

        // A click on a row selects nothing and leaves its tick to the check box.
        const QRect row = list->visualItemRect(list->item(1));
        // The click lands on the centre of Beta's row, not on its check box, so neither a
        // selection nor a tick change is expected.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(list->selectedItems().isEmpty());
        QCOMPARE(row_states(list), (QStringList{QStringLiteral("-Alpha"), QStringLiteral("-Beta")}));
    }

    // Each control tells a screen reader what it is: the number box and the policy selector that
    // shows "Last N Versions" do not share a name.
    void version_controls_have_distinct_names()
    {
        HistoryFiltersPanel panel;
        // After choosing the Last N policy, the combo shows that policy's text. The last check
        // below then proves the spin box's name is not simply the combo's visible text.
        panel.set_version_policy_index(HistoryWindowUiConfig::LAST_N_POLICY_INDEX);
        const QString policy = child<QComboBox>(panel, "version_policy_combo")->accessibleName();
        const QString number = child<QSpinBox>(panel, "last_n_spin")->accessibleName();
        QVERIFY(!policy.isEmpty() && !number.isEmpty());
        QVERIFY(number != policy);
        QVERIFY(number != child<QComboBox>(panel, "version_policy_combo")->currentText());
    }

    // Enter in the panel presses Apply, as in any dialog.
    void enter_presses_apply()
    {
        HistoryFiltersPanel panel;
        panel.set_project_candidates({}, options_named({QStringLiteral("Alpha")}));
        QSignalSpy applied(&panel, &HistoryFiltersPanel::apply_requested);
        // Return is sent to the search field rather than to a button, so Enter typed inside a
        // child editor must still reach Apply.
        QTest::keyClick(child<QLineEdit>(panel, "project_search_input"), Qt::Key_Return);
        // wait returns false if the signal was already sent during keyClick, so the count is
        // checked as well. The next line then requires exactly one emission, not two.
        QVERIFY(applied.wait(1000) || applied.count() == 1);
        QCOMPARE(applied.count(), 1);
    }

    void search_shows_rows_containing_the_text_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("rows");
        // "aL" matches Alpha and Royal Palace whatever the case and position. Beta has no "al", so
        // its row is hidden but keeps its tick.
        QTest::newRow("aL matches either case anywhere")
            << QStringLiteral("aL")
            << QStringList{QStringLiteral("+Alpha"), QStringLiteral("(+Beta)"), QStringLiteral("+Royal Palace")};
        // Text made only of spaces counts as no search, so no row is hidden.
        QTest::newRow("spaces only show every row")
            << QStringLiteral("   ")
            << QStringList{QStringLiteral("+Alpha"), QStringLiteral("+Beta"), QStringLiteral("+Royal Palace")};
        // When nothing matches, every row is hidden, but no tick is lost.
        QTest::newRow("no match hides every row")
            << QStringLiteral("zeta")
            << QStringList{QStringLiteral("(+Alpha)"), QStringLiteral("(+Beta)"), QStringLiteral("(+Royal Palace)")};
    }

    void search_shows_rows_containing_the_text()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, rows);
        HistoryFiltersPanel panel;
        // The names are given unsorted. They come back sorted and all ticked, as the expected rows
        // show.
        panel.set_project_candidates(
            {}, options_named({QStringLiteral("Royal Palace"), QStringLiteral("Beta"), QStringLiteral("Alpha")}));
        // keyClicks types one character at a time, so the rows must be filtered as the text is
        // edited, not only on Enter.
        QTest::keyClicks(child<QLineEdit>(panel, "project_search_input"), search);
        QCOMPARE(row_states(child<QListWidget>(panel, "filter_project_list")), rows);
    }

    void select_and_clear_all_touch_only_the_rows_shown()
    {
        HistoryFiltersPanel panel;
        panel.set_project_candidates(
            {}, options_named({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Royal Palace")}));
        auto *list = child<QListWidget>(panel, "filter_project_list");
        auto *summary = child<QLabel>(panel, "selection_summary_label");
        // When every row is ticked, the summary reads as a whole rather than as a count.
        QCOMPARE(summary->text(), QStringLiteral("All projects"));
        set_ticks(list, {QStringLiteral("Beta")});
        child<QLineEdit>(panel, "project_search_input")->setText(QStringLiteral("aL"));
        // Select visible ticks Alpha and Royal Palace. Hidden Beta is already ticked, so all three
        // are ticked and the summary returns to All projects.
        QTest::mouseClick(child<QPushButton>(panel, "select_visible_button"), Qt::LeftButton);
        QCOMPARE(row_states(list),
                 (QStringList{QStringLiteral("+Alpha"), QStringLiteral("(+Beta)"), QStringLiteral("+Royal Palace")}));
        QCOMPARE(summary->text(), QStringLiteral("All projects"));
        // Clear visible unticks only the two rows that are shown. Hidden Beta stays ticked, so the
        // summary counts one.
        QTest::mouseClick(child<QPushButton>(panel, "clear_visible_button"), Qt::LeftButton);
        QCOMPARE(row_states(list),
                 (QStringList{QStringLiteral("-Alpha"), QStringLiteral("(+Beta)"), QStringLiteral("-Royal Palace")}));
        QCOMPARE(summary->text(), QStringLiteral("1 selected"));
        // Rows the search hides keep their tick and still count.
        QCOMPARE(panel.selected_project_ids(), QStringList{QStringLiteral("id-Beta")});
    }

    void checklist_rebuild_carries_ticks_by_name()
    {
        HistoryFiltersPanel panel;
        auto *list = child<QListWidget>(panel, "filter_project_list");
        const auto three = options_named({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
        // A first build has no ticks to carry over, so every row is ticked.
        panel.set_project_candidates({}, three);
        QCOMPARE(row_states(list),
                 (QStringList{QStringLiteral("+Alpha"), QStringLiteral("+Beta"), QStringLiteral("+Gamma")}));

        set_ticks(list, {QStringLiteral("Beta")});
        // Alpha is gone. Beta keeps its tick by name and Gamma keeps its untick.
        panel.set_project_candidates({}, options_named({QStringLiteral("Beta"), QStringLiteral("Gamma")}));
        QCOMPARE(row_states(list), (QStringList{QStringLiteral("+Beta"), QStringLiteral("-Gamma")}));
        // Alpha comes back unticked when Beta's tick carries over, rather than being ticked the
        // way a first build ticks rows.
        panel.set_project_candidates({}, three);
        QCOMPARE(row_states(list),
                 (QStringList{QStringLiteral("-Alpha"), QStringLiteral("+Beta"), QStringLiteral("-Gamma")}));

        // With nothing ticked, a rebuild ticks every row again, as a first build does.
        set_ticks(list, {});
        panel.set_project_candidates({}, three);
        QCOMPARE(row_states(list),
                 (QStringList{QStringLiteral("+Alpha"), QStringLiteral("+Beta"), QStringLiteral("+Gamma")}));
    }

    void history_stands_in_without_project_options()
    {
        HistoryFiltersPanel panel;
        // Zeta comes before Alpha, so the fallback must keep the history's order instead of
        // sorting the names.
        const GroupedHistory history{{QStringLiteral("Zeta"), {HistoryEntry{}}},
                                     {QStringLiteral("Alpha"), {HistoryEntry{}}}};
        // With no project options, the list is filled with group names taken from the history.
        panel.set_project_candidates(history, {});
        QVERIFY(panel.shows_history_fallback());
        // Listed in the history's order, without check boxes: names cannot stand for saved ids.
        const auto *list = child<QListWidget>(panel, "filter_project_list");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Zeta"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Alpha"));
        QVERIFY(!(list->item(0)->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(panel.selected_project_ids().isEmpty());
        // nothing_ticked stays false although no row can be ticked, so the fallback does not count
        // as an empty selection.
        QVERIFY(!panel.nothing_ticked());
    }

    void set_selected_project_ids_ticks_exactly_the_given_rows_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("rows");
        // The spaces around the id are trimmed and the empty id is ignored, so only Beta is
        // ticked.
        QTest::newRow("known ids, trimmed") << QStringList{QStringLiteral(" id-Beta "), QString()}
                                            << QStringList{QStringLiteral("-Alpha"), QStringLiteral("+Beta")};
        // An id that no row carries matches nothing, so every row is unticked rather than left in
        // its earlier state.
        QTest::newRow("ids no row carries untick every row")
            << QStringList{QStringLiteral("gone")} << QStringList{QStringLiteral("-Alpha"), QStringLiteral("-Beta")};
    }

    void set_selected_project_ids_ticks_exactly_the_given_rows()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, rows);
        HistoryFiltersPanel panel;
        panel.set_project_candidates({}, options_named({QStringLiteral("Alpha"), QStringLiteral("Beta")}));
        // set_project_candidates has just ticked every row, so an unticked Alpha shows that this
        // call replaces the ticks rather than adding to them.
        panel.set_selected_project_ids(ids);
        QCOMPARE(row_states(child<QListWidget>(panel, "filter_project_list")), rows);
    }

    void section_switches_keep_ticks()
    {
        HistoryFiltersPanel panel;
        // The panel is shown because the checks below compare isVisible, which stays false for
        // widgets in a window that is not shown.
        panel.show();
        panel.rebuild_filter_options({QStringLiteral("Studio")}, {QStringLiteral("Acme")});
        auto *combo = child<QComboBox>(panel, "filter_type_combo");
        auto *ides = child<QListWidget>(panel, "ide_filter_list");
        // Combo index 1 is the IDE section and 2 the vendor section, matching the indexes used in
        // clear_acts_on_the_section_shown_data.
        combo->setCurrentIndex(1);
        QVERIFY(ides->isVisible());
        set_ticks(ides, {QStringLiteral("Studio")});
        combo->setCurrentIndex(2);
        QVERIFY(!ides->isVisible());
        QVERIFY(child<QListWidget>(panel, "vendor_filter_list")->isVisible());
        QCOMPARE(panel.active_filter_key(), QStringLiteral("vendor"));
        // Back on the IDE section, Studio is still ticked: hiding a section does not clear its
        // rows.
        combo->setCurrentIndex(1);
        QCOMPARE(row_states(ides), QStringList{QStringLiteral("+Studio")});
    }

    void clear_acts_on_the_section_shown_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("section_after");
        QTest::addColumn<QStringList>("ide_rows_after");
        QTest::addColumn<QStringList>("vendor_rows_after");
        QTest::addColumn<bool>("time_reset");
        const QStringList ticked_ide{QStringLiteral("+Studio")};
        const QStringList ticked_vendor{QStringLiteral("+Acme")};
        // Section values are combo indexes: 0 Select Filter, 1 IDE, 2 Vendor, 3 From Time.
        // Clearing one section leaves the other list's tick in place.
        QTest::newRow("IDE unticks the IDE rows only")
            << 1 << true << 1 << QStringList{QStringLiteral("-Studio")} << ticked_vendor << false;
        QTest::newRow("Vendor unticks the vendor rows only")
            << 2 << true << 2 << ticked_ide << QStringList{QStringLiteral("-Acme")} << false;
        // Clearing the time section also moves the selector back to index 0.
        QTest::newRow("From Time resets the time and the selector")
            << 3 << true << 0 << ticked_ide << ticked_vendor << true;
        // With no section chosen, Clear is disabled, and calling it changes nothing and sends no
        // filter_changed.
        QTest::newRow("Select Filter: disabled, nothing changes")
            << 0 << false << 0 << ticked_ide << ticked_vendor << false;
    }

    void clear_acts_on_the_section_shown()
    {
        QFETCH(int, section);
        QFETCH(bool, enabled);
        QFETCH(int, section_after);
        QFETCH(QStringList, ide_rows_after);
        QFETCH(QStringList, vendor_rows_after);
        QFETCH(bool, time_reset);
        HistoryFiltersPanel panel;
        panel.rebuild_filter_options({QStringLiteral("Studio")}, {QStringLiteral("Acme")});
        set_ticks(child<QListWidget>(panel, "ide_filter_list"), {QStringLiteral("Studio")});
        set_ticks(child<QListWidget>(panel, "vendor_filter_list"), {QStringLiteral("Acme")});
        auto *from = child<UtcDateTimeEdit>(panel, "time_from_input");
        const QDateTime long_ago = utc(QStringLiteral("2020-01-01T00:00:00Z"));
        // A time long past, so a reset to the default is easy to tell apart from it.
        from->set_utc(long_ago);
        auto *combo = child<QComboBox>(panel, "filter_type_combo");
        combo->setCurrentIndex(section);
        auto *clear = child<QPushButton>(panel, "clear_active_filter_button");
        QCOMPARE(clear->isEnabled(), enabled);
        QCOMPARE(clear->toolTip(), enabled ? QStringLiteral("Clear currently selected filter section.")
                                           : QStringLiteral("No filter is active. Time/IDE/Vendor filters are not "
                                                            "applied."));
        // The spy starts after setup, so only the clear itself is counted.
        QSignalSpy changed(&panel, &HistoryFiltersPanel::filter_changed);
        panel.clear_active_filter_selection();
        QCOMPARE(changed.isEmpty(), !enabled);
        QCOMPARE(combo->currentIndex(), section_after);
        QCOMPARE(row_states(child<QListWidget>(panel, "ide_filter_list")), ide_rows_after);
        QCOMPARE(row_states(child<QListWidget>(panel, "vendor_filter_list")), vendor_rows_after);
        // days_back matters only when the time was reset; then From must lie seven days before the
        // current UTC time.
        const qint64 days_back = from->utc().daysTo(QDateTime::currentDateTimeUtc());
        QCOMPARE(from->utc() == long_ago, !time_reset);
        if (time_reset)
            QCOMPARE(days_back, 7);
    }

    void version_policy_shows_its_controls_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("last_n_shown");
        QTest::addColumn<bool>("time_shown");
        // Policy indexes are 0 All Versions, 1 Last N Versions and 2 Update after Time.
        QTest::newRow("All Versions: the selector only") << 0 << false << false;
        QTest::newRow("Last N Versions: spin box and delete row") << 1 << true << false;
        QTest::newRow("Update after Time: From and the editor") << 2 << false << true;
    }

    void version_policy_shows_its_controls()
    {
        QFETCH(int, index);
        QFETCH(bool, last_n_shown);
        QFETCH(bool, time_shown);
        HistoryFiltersPanel panel;
        panel.show();
        auto *toggle = child<ToggleSwitch>(panel, "delete_older_versions_toggle");
        // Starting on Last N with the delete toggle on sets up the state that a move to another
        // policy has to undo.
        child<QComboBox>(panel, "version_policy_combo")->setCurrentIndex(1);
        toggle->setChecked(true);
        QSignalSpy changed(&panel, &HistoryFiltersPanel::filter_changed);
        child<QComboBox>(panel, "version_policy_combo")->setCurrentIndex(index);
        // Switching policy sends no filter_changed.
        QVERIFY(changed.isEmpty());
        QCOMPARE(child<QSpinBox>(panel, "last_n_spin")->isVisible(), last_n_shown);
        QCOMPARE(child<QSpinBox>(panel, "last_n_spin")->isEnabled(), last_n_shown);
        QCOMPARE(child<QWidget>(panel, "delete_toggle_row")->isVisible(), last_n_shown);
        // Leaving Last N disables and unchecks the toggle, so delete_older_enabled reads false
        // under either of the other policies.
        QCOMPARE(toggle->isEnabled(), last_n_shown);
        QCOMPARE(toggle->isChecked(), last_n_shown);
        QCOMPARE(panel.delete_older_enabled(), last_n_shown);
        QCOMPARE(child<QLabel>(panel, "version_after_time_label")->isVisible(), time_shown);
        QCOMPARE(child<UtcDateTimeEdit>(panel, "versions_after_time_calender")->isVisible(), time_shown);
        // The spin box keeps its default of 3 under every policy.
        QCOMPARE(panel.last_n_value(), 3);
    }

    void stored_policy_reads_back_cleaned_data()
    {
        using namespace history_policy;
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("last_n");
        QTest::addColumn<bool>("delete_older");
        QTest::newRow("N 0 is raised to 1")
            << QVariantMap{{kVersionPolicy, kPolicyLastN}, {kLastNVersions, 0}} << kPolicyLastN << 1 << false;
        QTest::newRow("N 120, which the command line accepts, shows as it is")
            << QVariantMap{{kVersionPolicy, kPolicyLastN}, {kLastNVersions, 120}, {kDeleteOlderVersions, true}}
            << kPolicyLastN << 120 << true;
        QTest::newRow("N 10000 is lowered to the shared largest N")
            << QVariantMap{{kVersionPolicy, kPolicyLastN}, {kLastNVersions, 10000}} << kPolicyLastN
            << history_policy_limits::kLastNVersionsMax << false;
        QTest::newRow("LAST_N in upper case selects All Versions")
            << QVariantMap{{kVersionPolicy, QStringLiteral("LAST_N")}} << kPolicyAll << 3 << false;
        QTest::newRow("delete older only counts under Last N")
            << QVariantMap{{kVersionPolicy, kPolicyAll}, {kDeleteOlderVersions, true}} << kPolicyAll << 3 << false;
        QTest::newRow("missing keys give the defaults") << QVariantMap{} << kPolicyAll << 3 << false;
        QTest::newRow("time policy, trimmed")
            << QVariantMap{{kVersionPolicy, QStringLiteral(" updated_after_time ")}, {kLastNVersions, 7}}
            << kPolicyUpdatedAfterTime << 7 << false;
    }

    void stored_policy_reads_back_cleaned()
    {
        using namespace history_policy;
        QFETCH(QVariantMap, stored);
        QFETCH(QString, policy);
        QFETCH(int, last_n);
        QFETCH(bool, delete_older);
        HistoryWindow window;
        // The map goes into the window's controls and is read back by sync_policy, so the values
        // compared are the ones after this round trip.
        window.apply_sync_policy(stored);
        const QVariantMap record = window.sync_policy();
        QCOMPARE(record.value(kVersionPolicy).toString(), policy);
        QCOMPARE(record.value(kLastNVersions).toInt(), last_n);
        QCOMPARE(record.value(kDeleteOlderVersions).toBool(), delete_older);
        // Both values travel whatever the policy.
        QVERIFY(record.contains(kLastNVersions));
        // The time value is filled in even when the stored map gave none.
        QVERIFY(!record.value(kUpdatedAfterTimeUtc).toString().isEmpty());
    }

    void editor_time_round_trips_through_the_local_zone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // A POSIX rule with summer time. As the rows below show, it is one hour ahead of UTC in
        // winter and two hours ahead in summer.
        const QByteArray central = "CET-1CEST,M3.5.0,M10.5.0/3";
        // A zone with no summer time, one hour ahead of UTC all year, so 08:00 UTC shows as 09:00.
        QTest::newRow("one hour ahead in January") << QByteArray("XXX-1") << QStringLiteral("2025-01-10T08:00:00+00:00")
                                                   << QStringLiteral("2025-01-10 09:00:00");
        QTest::newRow("summer time, two hours ahead")
            << central << QStringLiteral("2025-07-01T12:00:00+00:00") << QStringLiteral("2025-07-01 14:00:00");
        QTest::newRow("winter time of the same zone")
            << central << QStringLiteral("2025-01-10T08:00:00+00:00") << QStringLiteral("2025-01-10 09:00:00");
        QTest::newRow("first pass of the repeated hour")
            << central << QStringLiteral("2025-10-26T00:30:00+00:00") << QStringLiteral("2025-10-26 02:30:00");
        QTest::newRow("second pass of the repeated hour")
            << central << QStringLiteral("2025-10-26T01:30:00+00:00") << QStringLiteral("2025-10-26 02:30:00");
        // The stored text keeps a quarter second as six fraction digits, while the editor shows
        // whole seconds only.
        QTest::newRow("milliseconds travel as six digits")
            << central << QStringLiteral("2025-03-07T14:05:09.250000+00:00") << QStringLiteral("2025-03-07 15:05:09");
    }

    void editor_time_round_trips_through_the_local_zone()
    {
        using namespace history_policy;
        QFETCH(QByteArray, zone);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // TZ is set before the window is built, so every conversion inside it uses this zone. The
        // guard restores TZ when the case ends.
        const ScopedTimeZone time_zone(zone);
        HistoryWindow window;
        window.apply_sync_policy({{kUpdatedAfterTimeUtc, stored}});
        auto *editor = child<UtcDateTimeEdit>(*window.filters_panel(), "versions_after_time_calender");
        QCOMPARE(editor->text(), shown);
        // Reading back the exact stored text shows the editor keeps the UTC value and does not
        // rebuild it from the shown local text.
        QCOMPARE(window.sync_policy().value(kUpdatedAfterTimeUtc).toString(), stored);
    }

    void typed_local_time_converts_with_that_dates_offset_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("summer") << QStringLiteral("2025-07-01 14:00:00") << QStringLiteral("2025-07-01T12:00:00+00:00");
        // The same local 14:00 is two hours ahead of UTC in summer and one hour in winter, so the
        // offset must come from the typed date, not from the current one.
        QTest::newRow("winter") << QStringLiteral("2025-12-01 14:00:00") << QStringLiteral("2025-12-01T13:00:00+00:00");
    }

    void typed_local_time_converts_with_that_dates_offset()
    {
        using namespace history_policy;
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const ScopedTimeZone time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
        HistoryWindow window;
        auto *editor = child<UtcDateTimeEdit>(*window.filters_panel(), "versions_after_time_calender");
        // fromString with no zone gives a local time, like a value a user types into the editor.
        editor->setDateTime(QDateTime::fromString(typed, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(window.sync_policy().value(kUpdatedAfterTimeUtc).toString(), stored);
    }

    void history_row_display_times_read_in_the_local_zone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc");
        QTest::newRow("afternoon in summer time")
            << QStringLiteral("07/01/2025 02:00 PM") << QStringLiteral("2025-07-01T12:00:00.000000+00:00");
        // 12 AM is hour 0. In winter, local 00:30 is 23:30 UTC on the previous day.
        QTest::newRow("12 AM is midnight, winter time")
            << QStringLiteral("12/01/2025 12:30 AM") << QStringLiteral("2025-11-30T23:30:00.000000+00:00");
        // 12 PM is hour 12, so local 12:05 in winter becomes 11:05 UTC.
        QTest::newRow("12 PM is noon") << QStringLiteral("12/01/2025 12:05 PM")
                                       << QStringLiteral("2025-12-01T11:05:00.000000+00:00");
        // ISO text with a Z suffix is read as UTC, with no local offset applied.
        QTest::newRow("ISO text still reads as UTC")
            << QStringLiteral("2025-07-01T12:00:00Z") << QStringLiteral("2025-07-01T12:00:00.000000+00:00");
        // A month of 13, or an hour of 13 with PM, gives no time at all, which is compared as an
        // empty string.
        QTest::newRow("month 13 is no time") << QStringLiteral("13/01/2025 10:00 AM") << QString();
        QTest::newRow("hour 13 is no time") << QStringLiteral("01/01/2025 13:00 PM") << QString();
    }

    void history_row_display_times_read_in_the_local_zone()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const ScopedTimeZone time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
        // A new cache is built in each case, after TZ has been set for that case.
        LocalOffsetCache offsets;
        const auto time = parse_entry_timestamp(text, offsets);
        // When parsing fails, the empty result becomes an empty string, so the invalid rows
        // compare against QString().
        QCOMPARE(time ? time->to_iso_string() : QString(), utc);
    }
};

// QTEST_MAIN creates the application object that the widgets need and runs every slot. The moc
// include supplies the meta-object for the class declared in this file.
QTEST_MAIN(TestHistoryFiltersPanel)
#include "test_history_filters_panel.moc"

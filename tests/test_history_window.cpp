/*
 * Qt Test suite for the History window, covering both its view alone and its controller. It checks
 * how history rows group by project name into the projects list and fill the entries table. It
 * checks how the filter panel narrows its project checklist by IDE, vendor or From Time, using
 * either the cloud's project options or, without them, the history rows. It checks that the
 * selection and version policy reach QtSettingsStore only through the user's Apply, and never on
 * opening or refilling. Other tests cover keyboard order, accessibility, log lines and a full sync
 * cycle through EndToEndSync. Each test gets a fresh settings file from make_store.
 * ScriptedHistoryPresenter's filters_gate is kept closed while the options given to the controller
 * must stay as given, then opened before waiting for the refresh to finish.
 */
#include "support/end_to_end_fixture.h"
#include "support/tray_test_doubles.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/projects_view/utc_date_time_edit.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <memory>

using namespace nolvar;
using namespace nolvar::test;
using namespace nolvar::history_policy;

namespace {

// Builds one history row. The vendor id goes into ide_type and the configuration id into
// ide_version, which are the fields the history fallback matches against. The timestamp is display
// text such as "05/01/2024 10:15 PM".
HistoryEntry entry(const QString &project, const QString &version, const QString &vendor_id = {},
                   const QString &ide_config_id = {}, const QString &timestamp = {})
{
    HistoryEntry row;
    row.project = project;
    row.version = version;
    row.ide_type = vendor_id;
    row.ide_version = ide_config_id;
    row.timestamp = timestamp;
    return row;
}

// Builds one project option map with the keys set_filter_projects and the controller's options
// read. vendor_name is always empty here, so only vendor_id can link a project to a vendor.
QVariantMap option(const QString &id, const QString &name, const QString &vendor_id = {},
                   const QString &ide_config_id = {}, const QString &ide_name = {}, const QString &updated_time = {})
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("vendor_id"), vendor_id},
            {QStringLiteral("ide_config_id"), ide_config_id},
            {QStringLiteral("vendor_name"), QString()},
            {QStringLiteral("ide_name"), ide_name},
            {QStringLiteral("updated_time"), updated_time}};
}

// Finds the project checklist of the filter panel by its object name.
QListWidget *checklist(const HistoryWindow &window)
{
    return window.filters_panel()->findChild<QListWidget *>(QStringLiteral("filter_project_list"));
}

// "+name" for a ticked row, "-name" for an unticked one.
QStringList checklist_states(const HistoryWindow &window)
{
    QStringList states;
    const QListWidget *list = checklist(window);
    for (int row = 0; row < list->count(); ++row)
        states.append((list->item(row)->checkState() == Qt::Checked ? QStringLiteral("+") : QStringLiteral("-")) +
                      list->item(row)->text());
    return states;
}

// Returns the checklist texts in row order, which tests treat as the current candidate projects
// after filtering.
QStringList candidate_names(const HistoryWindow &window)
{
    QStringList names;
    const QListWidget *list = checklist(window);
    for (int row = 0; row < list->count(); ++row)
        names.append(list->item(row)->text());
    return names;
}

// Sets the state of every row whose text is in names; names with no row are ignored, so one call
// can serve lists holding different names. Pass Qt::Unchecked to untick.
void tick(QListWidget *list, const QStringList &names, Qt::CheckState state = Qt::Checked)
{
    for (int row = 0; row < list->count(); ++row)
        if (names.contains(list->item(row)->text()))
            list->item(row)->setCheckState(state);
}

// Returns the projects list texts, each the project name followed by its entry count, e.g. "Alpha
// (1)".
QStringList project_rows(const HistoryWindow &window)
{
    QStringList rows;
    const QListWidget *list = window.projects_panel()->project_list();
    for (int row = 0; row < list->count(); ++row)
        rows.append(list->item(row)->text());
    return rows;
}

// QAbstractButton::click does nothing on a disabled button, so this only stores a policy when
// Apply is offered.
void click_apply(const HistoryWindow &window)
{
    window.filters_panel()->findChild<QPushButton *>(QStringLiteral("historyApplyFilterButton"))->click();
}

// Filter options in the map shape the controller takes as its optional last argument. There are
// two IDEs (Studio, Forge) with their configuration ids and one vendor. Alpha (p-1) is on
// ide-studio, while Beta (p-2) and Gamma (p-3) are on ide-forge.
QVariantMap three_projects_options()
{
    return {{QStringLiteral("ides"), QStringList{QStringLiteral("Studio"), QStringLiteral("Forge")}},
            {QStringLiteral("ide_config_ids"), QStringList{QStringLiteral("ide-studio"), QStringLiteral("ide-forge")}},
            {QStringLiteral("vendors"), QStringList{QStringLiteral("Acme")}},
            {QStringLiteral("vendor_ids"), QStringList{QStringLiteral("v-acme")}},
            {QStringLiteral("projects"), QVariantList{option(QStringLiteral("p-1"), QStringLiteral("Alpha"),
                                                             QStringLiteral("v-acme"), QStringLiteral("ide-studio")),
                                                      option(QStringLiteral("p-2"), QStringLiteral("Beta"),
                                                             QStringLiteral("v-acme"), QStringLiteral("ide-forge")),
                                                      option(QStringLiteral("p-3"), QStringLiteral("Gamma"),
                                                             QStringLiteral("v-acme"), QStringLiteral("ide-forge"))}}};
}

// One entry each for Alpha and Beta, so Gamma from three_projects_options is a cloud project with
// no local history.
const QList<HistoryEntry> kTwoProjectsHistory{entry(QStringLiteral("Alpha"), QStringLiteral("1.0")),
                                              entry(QStringLiteral("Beta"), QStringLiteral("2.0"))};

// The filter queries answered from a real sync manager talking to the stand-in cloud.
class CloudHistoryPresenter : public HistoryPresenter {
public:
    // list_history and sync_now return empty results, so only the two filter queries reach the
    // manager.
    explicit CloudHistoryPresenter(ProjectManager &manager) : HistoryPresenter(nullptr), manager_(manager) {}
    QList<HistoryEntry> list_history() override { return {}; }
    HistoryEntry sync_now() override { return {}; }
    QVariantMap get_vendors_filters_list() override { return manager_.get_vendors_filters_list(); }
    QList<ProjectData> get_all_projects_list() override { return manager_.get_all_projects_list(); }

private:
    // Held by reference: the ProjectManager must outlive the presenter, as cloud does in the
    // end-to-end test.
    ProjectManager &manager_;
};

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows its namesake reads with
// QFETCH.
class TestHistoryWindow : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase. Tests call mark() right before the step whose log lines they
    // then count.
    std::unique_ptr<AppLogFile> log_;
    // Holds every settings file; QTemporaryDir removes the directory when the test object is
    // destroyed.
    QTemporaryDir dir_;
    // Numbers the settings files, so the first make_store writes settings-1.ini and the next
    // settings-2.ini, and no test reads another's policy.
    int store_counter_ = 0;

    std::unique_ptr<QtSettingsStore> make_store()
    {
        return std::make_unique<QtSettingsStore>(dir_.filePath(QStringLiteral("settings-%1.ini").arg(++store_counter_)),
                                                 QSettings::IniFormat, QStringLiteral("NOLVAR-test/history-window"));
    }

    // An empty list here is what the sync reads as every project (see
    // nothing_ticked_disables_apply).
    static QStringList stored_ids(const QtSettingsStore &store)
    {
        return store.load_history_sync_policy().value(kSelectedProjectIds).toStringList();
    }

private slots:
    // Runs once before the first test, so the log file is shared by all tests.
    void initTestCase() { log_ = std::make_unique<AppLogFile>(); }

    void empty_history_shows_nothing_and_reports_no_policy()
    {
        HistoryWindow window;
        QList<QVariantMap> records;
        window.set_filters_applied_callback([&records](const QVariantMap &policy) { records.append(policy); });
        // Marking right before set_history makes the count below see only this fill's log line.
        log_->mark();
        window.set_history({});
        // Filling the window is no decision of the user's: nothing goes to storage.
        QCOMPARE(records.size(), 0);
        QCOMPARE(window.projects_panel()->project_list()->count(), 0);
        QCOMPARE(window.table_panel()->entries_table()->model()->rowCount(), 0);
        // With no project to select, the label carries no " - name" suffix.
        QCOMPARE(window.table_panel()->entries_label()->text(), QStringLiteral("Entries"));
        QVERIFY(log_->count(QStringLiteral("HistoryFlow 2 [Window -> History Input]: loaded 0 history rows grouped "
                                           "into 0 projects.")) == 1);
    }

    void history_groups_by_project_name_data()
    {
        QTest::addColumn<QList<HistoryEntry>>("history");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("first_project_entries");
        // A row with no project name still gets a group, labelled with a fixed fallback name.
        QTest::newRow("empty project name shows as Unknown Project")
            << QList<HistoryEntry>{entry(QString(), QStringLiteral("1"))}
            << QStringList{QStringLiteral("Unknown Project (1)")} << 1;
        // Grouping goes by name alone: the two "Line" rows differ in vendor id yet form one group,
        // "Line (2)". first_project_entries is the entry count of the top row.
        QTest::newRow("two projects sharing a name are one row")
            << QList<HistoryEntry>{entry(QStringLiteral("Line"), QStringLiteral("1"), QStringLiteral("v-1")),
                                   entry(QStringLiteral("Cell"), QStringLiteral("1")),
                                   entry(QStringLiteral("Line"), QStringLiteral("7"), QStringLiteral("v-2"))}
            << QStringList{QStringLiteral("Line (2)"), QStringLiteral("Cell (1)")} << 2;
    }

    void history_groups_by_project_name()
    {
        QFETCH(QList<HistoryEntry>, history);
        QFETCH(QStringList, rows);
        QFETCH(int, first_project_entries);
        HistoryWindow window;
        window.set_history(history);
        QCOMPARE(project_rows(window), rows);
        // A fill always selects the first project row, so the table shows that project's entries.
        QCOMPARE(window.projects_panel()->project_list()->currentRow(), 0);
        QCOMPARE(window.table_panel()->entries_table()->model()->rowCount(), first_project_entries);
        // The label takes the row text before " (", e.g. "Line (2)" gives "Entries - Line".
        QCOMPARE(window.table_panel()->entries_label()->text(),
                 QStringLiteral("Entries - ") + rows.first().section(QStringLiteral(" ("), 0, 0));
    }

    // What a sync stored joins the window where the user is: the project and the row they
    // selected, how far they scrolled and the filter text they typed all stay; the counts grow
    // and the shown project's new versions appear above the rows in sight.
    void newer_entries_join_without_resetting_the_view()
    {
        HistoryWindow window;
        // A real size and exposure give the table a viewport, so indexAt can read which row is on
        // top.
        window.resize(1200, 700);
        QList<HistoryEntry> history;
        // i runs from 3000 down to 1, odd to Beta and even to Alpha: 1500 rows each, newest
        // version first.
        for (int i = 3000; i > 0; --i)
            history.append(entry(i % 2 ? QStringLiteral("Beta") : QStringLiteral("Alpha"), QString::number(i)));
        window.set_history(history);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QListWidget *projects = window.projects_panel()->project_list();
        // Row 1 is Beta, so the table shows Beta's 1500 versions.
        projects->setCurrentRow(1);
        QTableView *table = window.table_panel()->entries_table();
        table->selectRow(120);
        table->verticalScrollBar()->setValue(100);
        const QModelIndex top_before = table->indexAt(QPoint(1, 1));
        const QString top_version = top_before.siblingAtColumn(0).data().toString();
        // Counts model resets; the test expects none, so new rows must be inserted rather than the
        // model rebuilt.
        QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
        window.filters_panel()
            ->findChild<QLineEdit *>(QStringLiteral("project_search_input"))
            ->setText(QStringLiteral("Be"));

        // Two new Beta versions and a project, Gamma, that was not there before.
        window.add_newer_history({entry(QStringLiteral("Beta"), QStringLiteral("3002")),
                                  entry(QStringLiteral("Gamma"), QStringLiteral("3001")),
                                  entry(QStringLiteral("Beta"), QStringLiteral("3000b"))});

        // Beta grows from 1500 to 1502 and Alpha stays at 1500, while Gamma joins with 1.
        QCOMPARE(project_rows(window), QStringList({QStringLiteral("Gamma (1)"), QStringLiteral("Alpha (1500)"),
                                                    QStringLiteral("Beta (1502)")}));
        // The current row is checked by its UserRole data, which holds the project name, because
        // Gamma's arrival changes row positions.
        QCOMPARE(projects->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("Beta"));
        QCOMPARE(resets.size(), 0);
        // Both new Beta versions sit at the top in the order given.
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("3002"));
        QCOMPARE(table->model()->index(1, 0).data().toString(), QStringLiteral("3000b"));
        // The selected row 120 moves down by the two inserted rows to 122, so it still marks the
        // same version.
        QCOMPARE(table->selectionModel()->selectedRows().constFirst().row(), 122);
        // The scroll position follows the insertion, so the same version stays on top of the
        // viewport.
        QCOMPARE(table->indexAt(QPoint(1, 1)).siblingAtColumn(0).data().toString(), top_version);
        QCOMPARE(window.filters_panel()->findChild<QLineEdit *>(QStringLiteral("project_search_input"))->text(),
                 QStringLiteral("Be"));
        QCOMPARE(window.table_panel()->entries_label()->text(), QStringLiteral("Entries - Beta"));
    }

    void selecting_a_project_shows_its_entries()
    {
        HistoryWindow window;
        window.set_history(kTwoProjectsHistory);
        // Selecting Beta switches the label and the table to Beta's single entry.
        window.projects_panel()->project_list()->setCurrentRow(1);
        QCOMPARE(window.table_panel()->entries_label()->text(), QStringLiteral("Entries - Beta"));
        QCOMPARE(window.table_panel()->entries_table()->model()->index(0, 0).data().toString(), QStringLiteral("2.0"));
        // Every fill ends like Apply: back on the first project.
        window.set_history(kTwoProjectsHistory);
        QCOMPARE(window.table_panel()->entries_label()->text(), QStringLiteral("Entries - Alpha"));
    }

    void project_options_are_cleaned()
    {
        HistoryWindow window;
        // Five inputs: a bare string, an option with no id, one whose name is blank, and two
        // sharing id p-1.
        window.set_filter_projects({QStringLiteral(" Zeta "), option(QString(), QStringLiteral("Alpha")),
                                    option(QStringLiteral("x"), QStringLiteral("   ")),
                                    option(QStringLiteral("p-1"), QStringLiteral("Beta")),
                                    option(QStringLiteral("p-1"), QStringLiteral("Also p-1"))});
        QStringList kept;
        for (const auto &project : window.supported_projects())
            kept.append(project.id + QLatin1Char('=') + project.name);
        // The bare string is trimmed and used as both id and name, and an empty id falls back to
        // the name. The blank name is dropped and the second p-1 is dropped in favour of the
        // first. The kept list comes back ordered by name, not by input.
        QCOMPARE(kept,
                 (QStringList{QStringLiteral("Alpha=Alpha"), QStringLiteral("p-1=Beta"), QStringLiteral("Zeta=Zeta")}));
    }

    void cloud_candidates_follow_the_filters_data()
    {
        // Index into filter_type_combo: 0 is Select Filter, 1 the IDE section, 2 the vendor
        // section and 3 From Time.
        QTest::addColumn<int>("section");
        QTest::addColumn<QStringList>("ides");
        QTest::addColumn<QStringList>("vendors");
        QTest::addColumn<QString>("from_utc");
        QTest::addColumn<QStringList>("candidates");
        const QStringList all{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
        QTest::newRow("Select Filter ignores ticks left in the lists")
            << 0 << QStringList{QStringLiteral("Studio")} << QStringList{QStringLiteral("Bolt")} << QString() << all;
        // Only Studio has a configuration id (ide-studio), so with both IDEs ticked the id alone
        // decides and only Alpha matches.
        QTest::newRow("mapped and unmapped IDE names: only the mapped id counts")
            << 1 << QStringList{QStringLiteral("Studio"), QStringLiteral("Forge")} << QStringList() << QString()
            << QStringList{QStringLiteral("Alpha")};
        // With no ticked IDE having an id, the IDE name is matched against each option's ide_name,
        // giving Beta and Gamma.
        QTest::newRow("an IDE name without any id matches by name")
            << 1 << QStringList{QStringLiteral("Forge")} << QStringList() << QString()
            << QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma")};
        // Bolt is v-bolt, which only Beta carries.
        QTest::newRow("vendor ticks narrow while the IDE section shows")
            << 1 << QStringList() << QStringList{QStringLiteral("Bolt")} << QString()
            << QStringList{QStringLiteral("Beta")};
        // Alpha's time is after the cutoff and Beta has none. Gamma's 02:00 at +02:00 is midnight
        // UTC, a month before the cutoff, so only Alpha stays.
        QTest::newRow("From Time drops options without a time")
            << 3 << QStringList() << QStringList() << QStringLiteral("2024-05-01T00:00:00Z")
            << QStringList{QStringLiteral("Alpha")};
        // The cutoff is exactly Gamma's instant in UTC, so the comparison is inclusive and Gamma
        // stays.
        QTest::newRow("From Time at the very instant keeps the option")
            << 3 << QStringList() << QStringList() << QStringLiteral("2024-04-01T00:00:00Z")
            << QStringList{QStringLiteral("Alpha"), QStringLiteral("Gamma")};
    }

    void cloud_candidates_follow_the_filters()
    {
        QFETCH(int, section);
        QFETCH(QStringList, ides);
        QFETCH(QStringList, vendors);
        QFETCH(QString, from_utc);
        QFETCH(QStringList, candidates);
        HistoryWindow window;
        // Four IDE, vendor and id lists, with Forge given no configuration id.
        window.set_filter_options({QStringLiteral("Studio"), QStringLiteral("Forge")},
                                  {QStringLiteral("Acme"), QStringLiteral("Bolt")}, {QStringLiteral("ide-studio")},
                                  {QStringLiteral("v-acme"), QStringLiteral("v-bolt")});
        window.set_filter_projects(
            {option(QStringLiteral("p-a"), QStringLiteral("Alpha"), QStringLiteral("v-acme"),
                    QStringLiteral("ide-studio"), QStringLiteral("Studio"), QStringLiteral("2024-06-01T00:00:00Z")),
             option(QStringLiteral("p-b"), QStringLiteral("Beta"), QStringLiteral("v-bolt"),
                    QStringLiteral("ide-forge"), QStringLiteral("Forge")),
             option(QStringLiteral("p-c"), QStringLiteral("Gamma"), QStringLiteral("v-acme"),
                    QStringLiteral("ide-forge"), QStringLiteral("Forge"),
                    QStringLiteral("2024-04-01T02:00:00+02:00"))});
        // A local project absent from the cloud options: it must appear in the projects list but
        // never among the candidates.
        window.set_history({entry(QStringLiteral("Local only"), QStringLiteral("1"))});
        HistoryFiltersPanel *panel = window.filters_panel();
        tick(panel->findChild<QListWidget *>(QStringLiteral("ide_filter_list")), ides);
        tick(panel->findChild<QListWidget *>(QStringLiteral("vendor_filter_list")), vendors);
        // From Time is only set for rows that give one; set_utc takes the parsed UTC instant.
        if (!from_utc.isEmpty())
            panel->findChild<UtcDateTimeEdit *>(QStringLiteral("time_from_input"))
                ->set_utc(QDateTime::fromString(from_utc, Qt::ISODate));
        // The section is chosen after the ticks and the time are set, so the candidates shown are
        // computed with all of them in place.
        panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))->setCurrentIndex(section);
        QCOMPARE(candidate_names(window), candidates);
        // The history shown is never filtered.
        QCOMPARE(project_rows(window), QStringList{QStringLiteral("Local only (1)")});
    }

    void history_fallback_narrows_like_the_cloud_options_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("from_local");
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("IDE name matches the rows' configuration id")
            << 1 << QStringList{QStringLiteral("Studio")} << QString() << QStringList{QStringLiteral("Line")};
        QTest::newRow("vendor name matches the rows' vendor id")
            << 2 << QStringList{QStringLiteral("Bolt")} << QString() << QStringList{QStringLiteral("Cell")};
        QTest::newRow("From Time reads the rows' display times")
            << 3 << QStringList() << QStringLiteral("2024-05-15 00:00:00") << QStringList{QStringLiteral("Cell")};
        QTest::newRow("From Time at a row's minute keeps it")
            << 3 << QStringList() << QStringLiteral("2024-05-01 22:15:00")
            << QStringList{QStringLiteral("Line"), QStringLiteral("Cell")};
    }

    void history_fallback_narrows_like_the_cloud_options()
    {
        QFETCH(int, section);
        QFETCH(QStringList, ticked);
        QFETCH(QString, from_local);
        QFETCH(QStringList, candidates);
        HistoryWindow window;
        // No set_filter_projects call follows, so the panel falls back to the history rows as
        // candidates.
        window.set_filter_options({QStringLiteral("Studio")}, {QStringLiteral("Acme"), QStringLiteral("Bolt")},
                                  {QStringLiteral("ide-studio")}, {QStringLiteral("v-acme"), QStringLiteral("v-bolt")});
        // Line has vendor v-acme and configuration ide-studio, while Cell has v-bolt and
        // ide-forge; their times are display strings in local form.
        window.set_history({entry(QStringLiteral("Line"), QStringLiteral("1"), QStringLiteral("v-acme"),
                                  QStringLiteral("ide-studio"), QStringLiteral("05/01/2024 10:15 PM")),
                            entry(QStringLiteral("Cell"), QStringLiteral("1"), QStringLiteral("v-bolt"),
                                  QStringLiteral("ide-forge"), QStringLiteral("06/01/2024 09:00 AM"))});
        HistoryFiltersPanel *panel = window.filters_panel();
        tick(panel->findChild<QListWidget *>(QStringLiteral("ide_filter_list")), ticked);
        // The same names are ticked in both lists; tick skips names a list lacks.
        tick(panel->findChild<QListWidget *>(QStringLiteral("vendor_filter_list")), ticked);
        if (!from_local.isEmpty())
            panel->findChild<UtcDateTimeEdit *>(QStringLiteral("time_from_input"))
                ->setDateTime(QDateTime::fromString(from_local, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))->setCurrentIndex(section);
        // Confirms the candidates below come from history rows, not cloud options.
        QVERIFY(panel->shows_history_fallback());
        QCOMPARE(candidate_names(window), candidates);
    }

    void timestamps_read_as_the_sync_reads_them_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc");
        // Every accepted form reads as this one UTC instant, printed with microseconds and a
        // +00:00 offset.
        const QString ten = QStringLiteral("2024-05-01T10:00:00.000000+00:00");
        QTest::newRow("Z") << QStringLiteral("2024-05-01T10:00:00Z") << ten;
        QTest::newRow("+00:00") << QStringLiteral("2024-05-01T10:00:00+00:00") << ten;
        // Surrounding spaces are trimmed and 12:00 at +02:00 becomes 10:00 UTC.
        QTest::newRow("+02:00 converts to UTC") << QStringLiteral(" 2024-05-01T12:00:00+02:00 ") << ten;
        QTest::newRow("no offset is UTC") << QStringLiteral("2024-05-01T10:00:00") << ten;
        // The local display form used in history rows does not parse, so it compares as an empty
        // string.
        QTest::newRow("display form is no time") << QStringLiteral("05/01/2024 10:00 AM") << QString();
        QTest::newRow("blank is no time") << QStringLiteral("  ") << QString();
    }

    void timestamps_read_as_the_sync_reads_them()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto time = history_filtering::parse_timestamp(text);
        // An empty parse result is compared as an empty string, like the "no time" rows.
        QCOMPARE(time ? time->to_iso_string() : QString(), utc);
    }

    // Opening History (and its refills after syncs) shows the stored policy and never stores what
    // the controls made of it; only the user's Apply does, with every value as shown.
    void opening_history_never_changes_the_saved_policy_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("last_n");
        QTest::addColumn<bool>("delete_older");
        QTest::addColumn<QString>("after");
        QTest::newRow("newest 120 with clean-up, every project")
            << QStringList() << kPolicyLastN << 120 << true << QString();
        // The selection holds p-2 only, and last_n is the largest value the window shows.
        QTest::newRow("newest 9999, the largest N")
            << QStringList{QStringLiteral("p-2")} << kPolicyLastN << 9999 << false << QString();
        // Stored by an older command line that knew no upper limit: kept until the user applies.
        QTest::newRow("newest 20000, above what the window shows")
            << QStringList() << kPolicyLastN << 20000 << true << QString();
        QTest::newRow("time policy with a selection")
            << QStringList{QStringLiteral("p-3"), QStringLiteral("p-1")} << kPolicyUpdatedAfterTime << 7 << false
            << QStringLiteral("2025-01-10T08:00:00+00:00");
        // p-gone is not among the three projects, so nothing in the checklist ends up ticked.
        QTest::newRow("ids the cloud no longer lists")
            << QStringList{QStringLiteral("p-gone")} << kPolicyAll << 3 << false << QString();
    }

    void opening_history_never_changes_the_saved_policy()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, policy);
        QFETCH(int, last_n);
        QFETCH(bool, delete_older);
        QFETCH(QString, after);
        const auto store = make_store();
        // The saved map is read back at once so the comparison below uses the stored form, not the
        // arguments.
        QVERIFY(store->save_history_sync_policy(ids, policy, last_n, delete_older, after));
        const QVariantMap saved = store->load_history_sync_policy();
        HistoryWindow window;
        auto presenter = std::make_shared<ScriptedHistoryPresenter>();
        presenter->set_history(kTwoProjectsHistory);
        // Closed, the gate keeps the options passed to the controller as its cache.
        presenter->filters_gate.close();
        HistoryWindowController controller(window, presenter, store.get(), three_projects_options());

        controller.show_history();
        // A refill as after a background sync must leave the store unchanged as well.
        controller.refresh_visible_history(); // as after a background sync
        QCOMPARE(store->load_history_sync_policy(), saved);
        // The spin box caps what it shows, e.g. a stored 20000 shows as kLastNVersionsMax while
        // the store keeps 20000.
        const int shown = std::min(last_n, history_policy_limits::kLastNVersionsMax);
        QCOMPARE(window.filters_panel()->last_n_value(), shown);

        if (ids == QStringList{QStringLiteral("p-gone")})
            return; // nothing ticked: Apply is not offered (see nothing_ticked_disables_apply)
        click_apply(window);
        const QVariantMap applied = store->load_history_sync_policy();
        QCOMPARE(applied.value(kVersionPolicy).toString(), policy);
        // Apply stores the value as shown, so a stored 20000 is replaced by the cap.
        QCOMPARE(applied.value(kLastNVersions).toInt(), shown);
        QCOMPARE(applied.value(kDeleteOlderVersions).toBool(), delete_older);
        // The same projects, in the checklist's row order.
        QStringList stored_ids = applied.value(kSelectedProjectIds).toStringList();
        QStringList saved_ids = saved.value(kSelectedProjectIds).toStringList();
        // Both lists are sorted because Apply writes ids in checklist row order, e.g. p-3, p-1
        // comes back as p-1, p-3.
        stored_ids.sort();
        saved_ids.sort();
        QCOMPARE(stored_ids, saved_ids);
        // Reopens the gate before the presenter and controller leave scope.
        presenter->filters_gate.open();
    }

    // An empty selection means "every project" to the sync: Apply with nothing ticked would sync
    // what the user just unticked, so it is not offered.
    void nothing_ticked_disables_apply_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("one_by_one"); // untick each row instead of "Clear All"
        QTest::addColumn<bool>("apply_enabled");
        QTest::addColumn<QString>("summary");
        const QString hint = QStringLiteral("Select at least one project (Select All syncs every project)");
        QTest::newRow("Clear All") << QString() << false << false << hint;
        QTest::newRow("every row unticked by hand") << QString() << true << false << hint;
        // "al" shows only Alpha, so Clear All unticks Alpha alone while Beta and Gamma stay
        // ticked, and Apply stays offered.
        QTest::newRow("Clear All under a search keeps the hidden ticks")
            << QStringLiteral("al") << false << true << QStringLiteral("2 selected");
    }

    void nothing_ticked_disables_apply()
    {
        QFETCH(QString, search);
        QFETCH(bool, one_by_one);
        QFETCH(bool, apply_enabled);
        QFETCH(QString, summary);
        HistoryWindow window;
        const QVariantMap options = three_projects_options();
        // Only names are given; the id lists take their defaults.
        window.set_filter_options(options.value(QStringLiteral("ides")).toStringList(),
                                  options.value(QStringLiteral("vendors")).toStringList());
        window.set_filter_projects(options.value(QStringLiteral("projects")).toList());
        // Every cloud project starts ticked here, as the "2 selected" row shows after Alpha alone
        // is cleared.
        window.set_history(kTwoProjectsHistory);
        QList<QVariantMap> records;
        window.set_filters_applied_callback([&records](const QVariantMap &policy) { records.append(policy); });
        auto *panel = window.filters_panel();
        auto *apply = panel->findChild<QPushButton *>(QStringLiteral("historyApplyFilterButton"));
        panel->findChild<QLineEdit *>(QStringLiteral("project_search_input"))->setText(search);

        if (one_by_one)
            tick(checklist(window), candidate_names(window), Qt::Unchecked);
        else
            panel->findChild<QPushButton *>(QStringLiteral("clear_visible_button"))->click();

        QCOMPARE(apply->isEnabled(), apply_enabled);
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("selection_summary_label"))->text(), summary);
        // A mouse click on a disabled button emits nothing, so no policy is recorded.
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(records.size(), apply_enabled ? 1 : 0);

        // Select All: every project, stored as such.
        records.clear();
        panel->findChild<QLineEdit *>(QStringLiteral("project_search_input"))->clear();
        // The search is cleared first so Select All reaches every row, not only the rows a search
        // left visible.
        panel->findChild<QPushButton *>(QStringLiteral("select_visible_button"))->click();
        QVERIFY(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(records.size(), 1);
        // All rows ticked is stored as an empty list, which the sync reads as every project.
        QCOMPARE(records.first().value(kSelectedProjectIds).toStringList(), QStringList());
    }

    // Screen readers learn that the checklist rows can be ticked, ticked or not.
    void checklist_rows_expose_their_check_state()
    {
        HistoryWindow window;
        window.set_filter_projects(three_projects_options().value(QStringLiteral("projects")).toList());
        window.set_history(kTwoProjectsHistory);
        window.show();
        // Unticks Beta so the accessible states differ between rows.
        tick(checklist(window), {QStringLiteral("Beta")}, Qt::Unchecked);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(checklist(window));
        QVERIFY(list);
        QStringList states;
        for (int row = 0; row < checklist(window)->count(); ++row) {
            const QListWidgetItem *item = checklist(window)->item(row);
            QVERIFY(item->flags().testFlag(Qt::ItemIsUserCheckable));
            QVERIFY(item->data(Qt::CheckStateRole).isValid());
            // Each checklist item is one child of the list's accessible interface, in row order.
            QAccessibleInterface *cell = list->child(row);
            QVERIFY(cell);
            // The message names the row that failed.
            QVERIFY2(cell->state().checkable, qPrintable(item->text()));
            states.append((cell->state().checked ? QStringLiteral("+") : QStringLiteral("-")) +
                          cell->text(QAccessible::Name));
        }
        QCOMPARE(states, (QStringList{QStringLiteral("+Alpha"), QStringLiteral("-Beta"), QStringLiteral("+Gamma")}));
    }

    // Tab walks the window in layout order: projects, the filters button, the table (left with
    // one Tab), then the filters panel top to bottom to Apply; Shift+Tab walks back.
    void tab_walks_the_window_in_layout_order()
    {
        HistoryWindow window;
        window.set_history(kTwoProjectsHistory);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Opens the filter panel so its widgets join the tab chain.
        window.table_panel()->filter_toggle_button()->click();
        window.filters_panel()->set_version_policy_index(1); // shows N and the delete switch
        // The walk starts from the projects list, the first stop in layout order.
        window.projects_panel()->project_list()->setFocus();
        QCOMPARE(QApplication::focusWidget(), window.projects_panel()->project_list());

        const QStringList forward{QStringLiteral("historyFiltersToggle"),
                                  QStringLiteral("history_table"),
                                  QStringLiteral("filter_type_combo"),
                                  QStringLiteral("project_search_input"),
                                  QStringLiteral("filter_project_list"),
                                  QStringLiteral("select_visible_button"),
                                  QStringLiteral("clear_visible_button"),
                                  QStringLiteral("version_policy_combo"),
                                  QStringLiteral("last_n_spin"),
                                  QStringLiteral("delete_older_versions_toggle"),
                                  QStringLiteral("historyApplyFilterButton")};
        QStringList walked;
        for (qsizetype step = 0; step < forward.size(); ++step) {
            // Each Tab is sent to whichever widget holds focus now, and its object name is
            // recorded.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(walked, forward);

        QStringList back;
        // Three Shift+Tab steps start from Apply, where the forward walk ended.
        for (int step = 0; step < 3; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            back.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(back, (QStringList{QStringLiteral("delete_older_versions_toggle"), QStringLiteral("last_n_spin"),
                                    QStringLiteral("version_policy_combo")}));
        // Every stop is named for a screen reader.
        for (const QString &name : forward) {
            const QWidget *stop = window.findChild<QWidget *>(name);
            QVERIFY2(stop && !stop->accessibleName().isEmpty(), qPrintable(name));
        }
    }

    void apply_step_logs_and_closes_the_panel()
    {
        HistoryWindow window;
        window.show();
        window.set_history(kTwoProjectsHistory);
        window.table_panel()->filter_toggle_button()->click();
        QVERIFY(window.filters_panel()->isVisible());
        // A last splitter size above zero means the opened panel was given space.
        QCOMPARE(window.splitter()->sizes().last() > 0, true);
        log_->mark();
        click_apply(window);
        // Apply both hides the panel and unchecks the toggle, so one click opens it again.
        QVERIFY(!window.filters_panel()->isVisible());
        QVERIFY(!window.table_panel()->filter_toggle_button()->isChecked());
        // A fresh window with only history: the two history projects are the candidates, with the
        // panel's default version settings.
        QVERIFY(log_->count(QStringLiteral("HistoryFlow 5 [Window -> Apply Click]: active filter='none'; selected "
                                           "projects=0; candidate projects in filter panel=2; limit versions=False "
                                           "(last_n=3); delete older=False.")) == 1);
        QVERIFY(log_->count(QStringLiteral("HistoryFlow 5 [Window -> Apply Result]: history display remains "
                                           "unfiltered; showing 2 projects and 2 history entries from database "
                                           "state.")) == 1);
        // One click opens the panel again.
        window.table_panel()->filter_toggle_button()->click();
        QVERIFY(window.filters_panel()->isVisible());
    }

    // Opening History before the cloud's project list has arrived must not store the history's
    // project names, nor anything else, over the saved selection.
    void opening_before_the_project_list_arrives_keeps_the_saved_selection()
    {
        const auto store = make_store();
        // Saves the selection p-2 with last-n 4 and clean-up on.
        store->save_history_sync_policy({QStringLiteral("p-2")}, kPolicyLastN, 4, true);
        HistoryWindow window;
        auto presenter = std::make_shared<ScriptedHistoryPresenter>();
        presenter->set_history(kTwoProjectsHistory);
        // The answer is prepared, but the closed gate holds it back, so the window opens with no
        // cloud project list.
        presenter->set_filter_answer(
            {{QStringLiteral("ides"), QStringList{QStringLiteral("Studio")}},
             {QStringLiteral("ide_config_ids"), QStringList{QStringLiteral("ide-studio")}}},
            {ProjectData{QStringLiteral("p-1"), QStringLiteral("Alpha"), QString(), QStringLiteral("ide-studio"), {}},
             ProjectData{QStringLiteral("p-2"), QStringLiteral("Beta"), QString(), QStringLiteral("ide-studio"), {}}});
        presenter->filters_gate.close();
        // No options are passed, so the controller starts with no cached project list.
        HistoryWindowController controller(window, presenter, store.get());

        controller.show_history();
        // With no cloud list, the history rows stand in as candidates.
        QVERIFY(window.filters_panel()->shows_history_fallback());
        QCOMPARE(stored_ids(*store), QStringList{QStringLiteral("p-2")});
        QCOMPARE(store->load_history_sync_policy().value(kVersionPolicy).toString(), kPolicyLastN);
        // The panel says what is kept and that Apply cannot change it; no history row looks ticked
        // or tickable.
        QCOMPARE(window.filters_panel()->selected_projects_summary(),
                 QStringLiteral("Saved selection kept (1 project(s)). The cloud's project list is not available "
                                "yet: Apply stores only the version policy."));
        // History rows are shown but carry no check state, so they can neither look ticked nor be
        // ticked.
        auto *checklist = window.filters_panel()->findChild<QListWidget *>(QStringLiteral("filter_project_list"));
        QVERIFY(checklist->count() > 0);
        for (int row = 0; row < checklist->count(); ++row) {
            QVERIFY(!(checklist->item(row)->flags() & Qt::ItemIsUserCheckable));
            QVERIFY(!checklist->item(row)->data(Qt::CheckStateRole).isValid());
        }

        // The user's Apply in this state stores the version policy and keeps the saved selection.
        window.filters_panel()->set_last_n_value(9);
        click_apply(window);
        QCOMPARE(stored_ids(*store), QStringList{QStringLiteral("p-2")});
        QCOMPARE(store->load_history_sync_policy().value(kLastNVersions).toInt(), 9);

        presenter->filters_gate.open();
        // Waits up to 5000 ms for the answer to arrive through the opened gate.
        QVERIFY(QTest::qWaitFor([&] { return !controller.is_filter_options_refresh_running(); }, 5000));
        // The saved p-2 ticks Beta once the cloud list shows.
        QCOMPARE(checklist_states(window), (QStringList{QStringLiteral("-Alpha"), QStringLiteral("+Beta")}));
        QCOMPARE(window.filters_panel()->selected_projects_summary(), QStringLiteral("1 selected"));
        click_apply(window);
        QCOMPARE(stored_ids(*store), QStringList{QStringLiteral("p-2")});
    }

    void every_project_stays_every_project()
    {
        const auto store = make_store();
        // An empty id list with kPolicyAll is the stored form of every project.
        store->save_history_sync_policy({}, kPolicyAll, 3);
        HistoryWindow window;
        auto presenter = std::make_shared<ScriptedHistoryPresenter>();
        presenter->set_history(kTwoProjectsHistory);
        presenter->filters_gate.close(); // the cache stays as given
        HistoryWindowController controller(window, presenter, store.get(), three_projects_options());

        controller.show_history();
        QCOMPARE(checklist_states(window),
                 (QStringList{QStringLiteral("+Alpha"), QStringLiteral("+Beta"), QStringLiteral("+Gamma")}));
        QCOMPARE(stored_ids(*store), QStringList());
        // Closing and opening again must not turn every project into a list of ids.
        window.close();
        controller.show_history();
        QCOMPARE(stored_ids(*store), QStringList());
        click_apply(window);
        QCOMPARE(stored_ids(*store), QStringList());

        // A project that appears in the cloud while the window is open comes ticked.
        QVariantMap grown = three_projects_options();
        QList<ProjectData> projects;
        for (const QVariant &item : grown.value(QStringLiteral("projects")).toList()) {
            const QVariantMap record = item.toMap();
            projects.append(ProjectData{record.value(QStringLiteral("id")).toString(),
                                        record.value(QStringLiteral("name")).toString(),
                                        record.value(QStringLiteral("vendor_id")).toString(),
                                        record.value(QStringLiteral("ide_config_id")).toString(),
                                        {}});
        }
        projects.append(ProjectData{QStringLiteral("p-4"), QStringLiteral("Delta"), {}, {}, {}});
        presenter->set_filter_answer(grown, projects);
        presenter->filters_gate.open();
        QVERIFY(QTest::qWaitFor([&] { return !controller.is_filter_options_refresh_running(); }, 5000));
        // Delta arrives ticked and takes its place by name between Beta and Gamma.
        QCOMPARE(checklist_states(window), (QStringList{QStringLiteral("+Alpha"), QStringLiteral("+Beta"),
                                                        QStringLiteral("+Delta"), QStringLiteral("+Gamma")}));
        click_apply(window);
        QCOMPARE(stored_ids(*store), QStringList());
        // Closed again so later show_history calls keep the cached four projects.
        presenter->filters_gate.close();

        // A partial tick set stores ids, and shows again as it was stored.
        tick(checklist(window), {QStringLiteral("Beta")}, Qt::Unchecked);
        click_apply(window);
        // The ticked rows in checklist order: Alpha, Delta and Gamma.
        const QStringList partial{QStringLiteral("p-1"), QStringLiteral("p-4"), QStringLiteral("p-3")};
        QCOMPARE(stored_ids(*store), partial);
        // Opening again shows the ticks just stored and stores nothing.
        controller.show_history();
        QCOMPARE(checklist_states(window), (QStringList{QStringLiteral("+Alpha"), QStringLiteral("-Beta"),
                                                        QStringLiteral("+Delta"), QStringLiteral("+Gamma")}));
        QCOMPARE(stored_ids(*store), partial);

        // Every row of a narrowed list ticked is still a list of ids.
        tick(checklist(window), {QStringLiteral("Beta")});
        auto *panel = window.filters_panel();
        // Ticks Forge and switches to the IDE section, leaving Beta and Gamma as the visible rows.
        tick(panel->findChild<QListWidget *>(QStringLiteral("ide_filter_list")), {QStringLiteral("Forge")});
        panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))->setCurrentIndex(1);
        QCOMPARE(checklist_states(window), (QStringList{QStringLiteral("+Beta"), QStringLiteral("+Gamma")}));
        click_apply(window);
        // Only the visible ticked rows are stored, as ids, even though Alpha and Delta were ticked
        // before the narrowing.
        QCOMPARE(stored_ids(*store), (QStringList{QStringLiteral("p-2"), QStringLiteral("p-3")}));
        presenter->filters_gate.open();
    }

    void ids_of_projects_gone_from_the_cloud_stay_until_the_user_applies()
    {
        const auto store = make_store();
        // p-gone is among none of the three cloud projects.
        store->save_history_sync_policy({QStringLiteral("p-1"), QStringLiteral("p-gone")}, kPolicyAll, 3);
        HistoryWindow window;
        auto presenter = std::make_shared<ScriptedHistoryPresenter>();
        presenter->filters_gate.close();
        HistoryWindowController controller(window, presenter, store.get(), three_projects_options());

        controller.show_history();
        QCOMPARE(checklist_states(window),
                 (QStringList{QStringLiteral("+Alpha"), QStringLiteral("-Beta"), QStringLiteral("-Gamma")}));
        // Opening leaves the unknown id in the store.
        QCOMPARE(stored_ids(*store), (QStringList{QStringLiteral("p-1"), QStringLiteral("p-gone")}));
        controller.show_history();
        QCOMPARE(stored_ids(*store), (QStringList{QStringLiteral("p-1"), QStringLiteral("p-gone")}));
        click_apply(window);
        // Only Apply rewrites the selection from the checklist, which drops p-gone.
        QCOMPARE(stored_ids(*store), QStringList{QStringLiteral("p-1")});
        presenter->filters_gate.open();
    }

    // From the History window to the next sync cycle: a project created after the user opened
    // History is synced, because "every project" was stored as such.
    void a_project_created_later_is_synced_after_opening_history()
    {
        EndToEndSync cloud(
            e2e_fixture(QJsonArray{e2e_project(QStringLiteral("p-line"), QStringLiteral("Conveyor Line"),
                                               QJsonArray{e2e_version(QStringLiteral("v-line-1"), QStringLiteral("1"),
                                                                      QStringLiteral("2024-05-01T10:00:00Z"), 64)})}));
        const auto store = make_store();
        HistoryWindow window;
        auto presenter = std::make_shared<CloudHistoryPresenter>(cloud.manager());
        // No options are passed, so the candidates come from the manager once the refresh ends.
        HistoryWindowController controller(window, presenter, store.get());
        controller.show_history();
        // Waits up to 10000 ms for the filter options to arrive from the sync manager.
        QVERIFY(QTest::qWaitFor([&] { return !controller.is_filter_options_refresh_running(); }, 10000));
        QCOMPARE(candidate_names(window), QStringList{QStringLiteral("Conveyor Line")});
        // Closing and opening again is the step that must not turn every project into a list of
        // ids.
        window.close();
        controller.show_history();
        QVERIFY(QTest::qWaitFor([&] { return !controller.is_filter_options_refresh_running(); }, 10000));
        QCOMPARE(stored_ids(*store), QStringList());

        // Reads the store on each call, so each sync uses whatever the window stored last.
        const auto sync_with_stored_policy = [&] {
            const QVariantMap policy = store->load_history_sync_policy();
            return cloud.sync(policy.value(kSelectedProjectIds).toStringList(),
                              policy.value(kVersionPolicy).toString());
        };
        sync_with_stored_policy();
        QCOMPARE(cloud.version_rows().keys(), QStringList{QStringLiteral("v-line-1")});

        // A project added after the window was opened and closed.
        cloud.cloud().fixture().add_project(
            e2e_project(QStringLiteral("p-cell"), QStringLiteral("Robot Cell"),
                        QJsonArray{e2e_version(QStringLiteral("v-cell-1"), QStringLiteral("1"),
                                               QStringLiteral("2099-01-01T00:00:00Z"), 32)}));
        sync_with_stored_policy();
        // The empty selection synced the new project's version along with the first.
        QCOMPARE(cloud.version_rows().keys(), (QStringList{QStringLiteral("v-cell-1"), QStringLiteral("v-line-1")}));
        QVERIFY(cloud.damage().isEmpty());
    }
};

// QTEST_MAIN creates the QApplication and runs the slots in order; the moc include that follows is
// needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"

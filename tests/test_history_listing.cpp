// The History window on the history database: what it reads, what a sync's end changes in it,
// and that the database's narrowing of the project checklist agrees with the in-memory one.

#include "helpers/logger.h"
#include "project_manager.h"
#include "sqlite_project_database.h"
#include "support/raw_database.h"
#include "ui/client_mvp/presenter/data_sources/database_history_listing.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/entry_list_history_listing.h"
#include "ui/client_mvp/presenter/runtime/runtime_history_presenter.h"
#include "ui/client_mvp/presenter/runtime/sync_runtime.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_model.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace nolvar;
using namespace nolvar::history_filtering;
using nolvar::test::RawDatabase;

namespace {

using ProjectCount = HistoryListing::ProjectCount;
using Config = HistoryWindowUiConfig;

// A history file filled the way a sync leaves it: projects through the database class, versions
// in bulk. Versions get whole-minute times, as the window shows times to the minute.
class HistoryFile {
public:
    explicit HistoryFile(const QString &path) : path_(path) { SQLiteProjectDatabase database(path_); }

    void add_project(const QString &id, const QString &name, const QString &vendor = {}, const QString &ide = {})
    {
        SQLiteProjectDatabase database(path_);
        database.save_project({id, name, vendor, ide, QStringLiteral("2024-05-01T10:00:00Z")});
    }

    // `count` versions "<prefix>-<n>" of `project_id`, the n-th `minutes_apart` * n minutes after
    // `first_time`.
    bool add_versions(const QString &project_id, const QString &prefix, int count,
                      const QString &first_time = QStringLiteral("2024-01-01 00:00:00"), int minutes_apart = 1)
    {
        const QString sql =
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                           " INSERT INTO versions (version_id, project_id, version, file_name, file_size,"
                           " download_url, updated_time, location, location_key)"
                           " SELECT '%2-' || i, '%3', i, 'f.zip', i, 'u',"
                           " strftime('%Y-%m-%dT%H:%M:%SZ', '%4', '+' || (i * %5) || ' minutes'),"
                           " '/s/%2/' || i, '/s/%2/' || i FROM n")
                .arg(count)
                .arg(prefix, project_id, first_time)
                .arg(minutes_apart);
        return RawDatabase(path_).exec(sql.toUtf8().constData());
    }

    bool run(const char *sql) { return RawDatabase(path_).exec(sql); }

    // Every row as the window's entries, read in one go as the whole history used to be.
    QList<HistoryEntry> all_entries() const
    {
        QList<QVariantMap> rows;
        SQLiteProjectDatabase::read_history(path_, {}, [&rows](const QVariantMap &row) {
            rows.append(row);
            return true;
        });
        return DatabaseHistoryListing::entries_of(rows);
    }

private:
    QString path_;
};

QList<ProjectCount> sorted_by_name(QList<ProjectCount> counts)
{
    std::sort(counts.begin(), counts.end(),
              [](const ProjectCount &a, const ProjectCount &b) { return a.name < b.name; });
    return counts;
}

QStringList row_texts(const QListWidget &list)
{
    QStringList texts;
    for (int row = 0; row < list.count(); ++row)
        texts.append(list.item(row)->text());
    return texts;
}

QListWidget *checklist(const HistoryWindow &window)
{
    return window.filters_panel()->findChild<QListWidget *>(Config::OBJECT_NAME_FILTER_PROJECT_LIST);
}

} // namespace

Q_DECLARE_METATYPE(FilterInputs)
Q_DECLARE_METATYPE(ResolvedIds)

class TestHistoryListing : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> scratch_;
    QString db_path_;

    // Alpha (vendor-x, ide-1) 300 versions, Beta (vendor-y, ide-2) 40, Gamma without vendor or
    // IDE 5; Beta's are the newest.
    void fill_three_projects(HistoryFile &file)
    {
        file.add_project(QStringLiteral("a-1"), QStringLiteral("Alpha"), QStringLiteral("vendor-x"),
                         QStringLiteral("ide-1"));
        file.add_project(QStringLiteral("b-1"), QStringLiteral("Beta"), QStringLiteral("vendor-y"),
                         QStringLiteral("ide-2"));
        file.add_project(QStringLiteral("g-1"), QStringLiteral("Gamma"));
        QVERIFY(file.add_versions(QStringLiteral("a-1"), QStringLiteral("a"), 300,
                                  QStringLiteral("2024-01-01 00:00:00"), 600));
        QVERIFY(
            file.add_versions(QStringLiteral("b-1"), QStringLiteral("b"), 40, QStringLiteral("2025-01-01 00:00:00")));
        QVERIFY(
            file.add_versions(QStringLiteral("g-1"), QStringLiteral("g"), 5, QStringLiteral("2023-01-01 00:00:00")));
    }

private slots:
    void init()
    {
        scratch_ = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch_->isValid());
        db_path_ = scratch_->filePath(QStringLiteral("project_sync.db"));
    }

    // The checklist's narrowing read from the database lets the same projects through, with the
    // same counts, as the same narrowing over every row in memory.
    void database_narrowing_agrees_with_the_rows_in_memory_data()
    {
        QTest::addColumn<FilterInputs>("inputs");
        QTest::addColumn<ResolvedIds>("resolved");
        const auto inputs = [](const QString &key, QSet<QString> ides, QSet<QString> vendors, QDateTime from = {}) {
            return FilterInputs{key, std::move(ides), std::move(vendors), std::move(from)};
        };
        QTest::newRow("no filter") << FilterInputs{} << ResolvedIds{};
        QTest::newRow("IDE by its id") << inputs(kFilterKeyIde, {QStringLiteral("IDE One")}, {})
                                       << ResolvedIds{{QStringLiteral("ide-1")}, {}};
        QTest::newRow("IDE name without an id matches the key")
            << inputs(kFilterKeyIde, {QStringLiteral("ide-2")}, {}) << ResolvedIds{};
        QTest::newRow("Unknown IDE") << inputs(kFilterKeyIde, {QStringLiteral("Unknown IDE")}, {}) << ResolvedIds{};
        QTest::newRow("vendor by its id") << inputs(kFilterKeyVendor, {}, {QStringLiteral("Vendor Y")})
                                          << ResolvedIds{{}, {QStringLiteral("vendor-y")}};
        QTest::newRow("Unknown Vendor") << inputs(kFilterKeyVendor, {}, {QStringLiteral("Unknown Vendor")})
                                        << ResolvedIds{};
        QTest::newRow("IDE section with nothing ticked") << inputs(kFilterKeyIde, {}, {}) << ResolvedIds{};
        QTest::newRow("from a time inside Alpha's history")
            << inputs(kFilterKeyTime, {}, {},
                      QDateTime::fromString(QStringLiteral("2024-02-15T12:00:00Z"), Qt::ISODate))
            << ResolvedIds{};
        QTest::newRow("from the minute of a version")
            << inputs(kFilterKeyTime, {}, {},
                      QDateTime::fromString(QStringLiteral("2025-01-01T00:30:00Z"), Qt::ISODate))
            << ResolvedIds{};
        QTest::newRow("from a time without a value lets nothing through")
            << inputs(kFilterKeyTime, {}, {}) << ResolvedIds{};
    }

    void database_narrowing_agrees_with_the_rows_in_memory()
    {
        QFETCH(FilterInputs, inputs);
        QFETCH(ResolvedIds, resolved);
        HistoryFile file(db_path_);
        fill_three_projects(file);
        EntryListHistoryListing in_memory(file.all_entries());
        DatabaseHistoryListing database(db_path_);
        QCOMPARE(sorted_by_name(database.project_counts(inputs, resolved)),
                 sorted_by_name(in_memory.project_counts(inputs, resolved)));
    }

    // The window lists every project with its count but reads only the page of rows it shows. The
    // table has the project's every row from the start (the scroll bar tells its length, Ctrl+End
    // reaches the oldest version), and a jump reads the rows it lands on.
    void window_reads_only_the_rows_it_shows()
    {
        HistoryFile file(db_path_);
        fill_three_projects(file);
        HistoryWindow window;
        window.resize(1200, 720);
        window.set_history_listing(std::make_shared<DatabaseHistoryListing>(db_path_));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(
            row_texts(*window.projects_panel()->project_list()),
            (QStringList{QStringLiteral("Beta (40)"), QStringLiteral("Alpha (300)"), QStringLiteral("Gamma (5)")}));
        window.projects_panel()->project_list()->setCurrentRow(1);
        HistoryTableModel *model = window.table_panel()->entries_model();
        QCOMPARE(model->rowCount(), 300);
        QCOMPARE(model->entry_at(0).version, QStringLiteral("300"));
        QCOMPARE(model->loaded_rows(), Config::TABLE_PAGE_ROWS);
        QTableView *table = window.table_panel()->entries_table();
        const int shown_rows = table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
        table->setFocus();
        table->setCurrentIndex(model->index(0, 0));
        QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(table->currentIndex().row(), 299);
        QCOMPARE(model->index(299, 0).data().toString(), QStringLiteral("1"));
        // Scrolled per row, the bar spans every row but the last screenful.
        QVERIFY2(table->verticalScrollBar()->maximum() >= 300 - shown_rows - 1,
                 qPrintable(QString::number(table->verticalScrollBar()->maximum())));
        QCOMPARE(model->rowCount(), 300);
        QCOMPARE(model->loaded_rows(), 300);
        QCOMPARE(model->entry_at(299).version, QStringLiteral("1"));
    }

    // A sync that ends while the user works in the window changes the counts and adds the new
    // rows, but the chosen project, the scroll position, the open filters panel and an unapplied
    // untick stay; a project that disappeared is dropped, a new one arrives.
    void sync_refresh_keeps_what_the_user_was_doing()
    {
        HistoryFile file(db_path_);
        fill_three_projects(file);
        auto listing = std::make_shared<DatabaseHistoryListing>(db_path_);
        QVERIFY(listing->changed());
        HistoryWindow window;
        window.resize(1200, 720);
        window.set_history_listing(listing);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QListWidget *projects = window.projects_panel()->project_list();
        projects->setCurrentRow(1); // Alpha
        QTableView *table = window.table_panel()->entries_table();
        table->selectRow(5);
        table->verticalScrollBar()->setValue(40);
        const int scrolled = table->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        window.table_panel()->filter_toggle_button()->click();
        QVERIFY(window.filters_panel()->isVisible());
        QListWidget *ticks = checklist(window);
        QCOMPARE(ticks->count(), 3);
        ticks->item(0)->setCheckState(Qt::Unchecked);
        const QString unticked = ticks->item(0)->text();

        QVERIFY(!listing->changed());
        file.add_project(QStringLiteral("d-1"), QStringLiteral("Delta"));
        QVERIFY(file.add_versions(QStringLiteral("a-1"), QStringLiteral("a-new"), 2,
                                  QStringLiteral("2026-01-01 00:00:00")));
        QVERIFY(
            file.add_versions(QStringLiteral("d-1"), QStringLiteral("d"), 1, QStringLiteral("2026-02-01 00:00:00")));
        QVERIFY(file.run("DELETE FROM versions WHERE project_id = 'g-1'"));
        QVERIFY(listing->changed());
        window.refresh_history_listing();

        QCOMPARE(row_texts(*projects), (QStringList{QStringLiteral("Delta (1)"), QStringLiteral("Beta (40)"),
                                                    QStringLiteral("Alpha (302)")}));
        QCOMPARE(projects->currentItem()->text(), QStringLiteral("Alpha (302)"));
        HistoryTableModel *model = window.table_panel()->entries_model();
        QCOMPARE(model->entry_at(0).version, QStringLiteral("2"));
        QCOMPARE(model->entry_at(2).version, QStringLiteral("300"));
        QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), 7);
        QVERIFY(table->verticalScrollBar()->value() >= scrolled);
        QVERIFY(window.filters_panel()->isVisible());
        for (int row = 0; row < ticks->count(); ++row)
            if (ticks->item(row)->text() == unticked)
                QCOMPARE(ticks->item(row)->checkState(), Qt::Unchecked);
    }

    // Versions removed from the shown project, or stored with an older time than those shown,
    // cannot be slotted in: the project's rows are read again, and it stays the one shown.
    void shown_project_reads_again_when_its_history_changed_otherwise()
    {
        HistoryFile file(db_path_);
        fill_three_projects(file);
        auto listing = std::make_shared<DatabaseHistoryListing>(db_path_);
        listing->changed();
        HistoryWindow window;
        window.set_history_listing(listing);
        window.projects_panel()->project_list()->setCurrentRow(0); // Beta
        QVERIFY(file.run("DELETE FROM versions WHERE version_id = 'b-40'"));
        QVERIFY(file.add_versions(QStringLiteral("b-1"), QStringLiteral("b-old"), 1,
                                  QStringLiteral("2020-01-01 00:00:00")));
        QVERIFY(listing->changed());
        window.refresh_history_listing();
        HistoryTableModel *model = window.table_panel()->entries_model();
        QCOMPARE(window.projects_panel()->project_list()->currentItem()->text(), QStringLiteral("Beta (40)"));
        QCOMPARE(model->rowCount(), 40);
        QCOMPARE(model->entry_at(0).version, QStringLiteral("39"));
        QCOMPARE(model->entry_at(39).path, QStringLiteral("/s/b-old/1"));
    }

    // Before the first sync there is no database: the window shows an empty history, and the
    // first sync's rows arrive with the next refresh.
    void missing_database_reads_empty_until_the_first_sync_makes_it()
    {
        auto listing = std::make_shared<DatabaseHistoryListing>(db_path_);
        QVERIFY(listing->changed());
        HistoryWindow window;
        window.set_history_listing(listing);
        QCOMPARE(window.projects_panel()->project_list()->count(), 0);
        QVERIFY(!listing->changed());

        HistoryFile file(db_path_);
        file.add_project(QStringLiteral("a-1"), QStringLiteral("Alpha"));
        QVERIFY(file.add_versions(QStringLiteral("a-1"), QStringLiteral("a"), 3));
        QVERIFY(listing->changed());
        window.refresh_history_listing();
        QCOMPARE(row_texts(*window.projects_panel()->project_list()), QStringList{QStringLiteral("Alpha (3)")});
        QCOMPARE(window.table_panel()->entries_model()->rowCount(), 3);
    }

    // Opened before the cloud's project list is known, the window shows the local history at
    // once; the list fills the checklist when it arrives, and a later list (a refresh after a
    // sync) keeps the filters panel open and the user's unapplied ticks.
    void cloud_project_list_arriving_later_keeps_the_panel_and_the_ticks()
    {
        HistoryFile file(db_path_);
        fill_three_projects(file);
        HistoryWindow window;
        window.apply_sync_policy({});
        window.set_history_listing(std::make_shared<DatabaseHistoryListing>(db_path_));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.projects_panel()->project_list()->count(), 3);
        window.table_panel()->filter_toggle_button()->click();
        QVERIFY(window.filters_panel()->shows_history_fallback());

        const auto option = [](const QString &id, const QString &name) {
            return QVariant(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
        };
        const QVariantList cloud{option(QStringLiteral("a-1"), QStringLiteral("Alpha")),
                                 option(QStringLiteral("b-1"), QStringLiteral("Beta")),
                                 option(QStringLiteral("g-1"), QStringLiteral("Gamma"))};
        window.set_filter_projects(cloud);
        QVERIFY(!window.filters_panel()->shows_history_fallback());
        QVERIFY(window.filters_panel()->isVisible());
        QListWidget *ticks = checklist(window);
        QCOMPARE(ticks->count(), 3);
        ticks->item(1)->setCheckState(Qt::Unchecked);

        window.set_filter_projects(cloud + QVariantList{option(QStringLiteral("d-1"), QStringLiteral("Delta"))});
        QVERIFY(window.filters_panel()->isVisible());
        QCOMPARE(window.projects_panel()->project_list()->count(), 3);
        QStringList unticked;
        for (int row = 0; row < ticks->count(); ++row)
            if (ticks->item(row)->checkState() == Qt::Unchecked)
                unticked.append(ticks->item(row)->text());
        // Beta stays unticked; Delta is new to a selection that is no longer "every project".
        QCOMPARE(unticked, (QStringList{QStringLiteral("Beta"), QStringLiteral("Delta")}));
    }

    // The application's presenter reads the local history without its runtime: the window shows
    // it while the sign-in is still under way, or when it failed.
    void local_history_needs_no_started_runtime()
    {
        const QString home = scratch_->filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        {
            HistoryFile file(ProjectManager::history_database_path(home));
            file.add_project(QStringLiteral("a-1"), QStringLiteral("Alpha"));
            QVERIFY(file.add_versions(QStringLiteral("a-1"), QStringLiteral("a"), 62));
        }
        auto store = std::make_shared<QtSettingsStore>(scratch_->filePath(QStringLiteral("settings.ini")),
                                                       QSettings::IniFormat, QStringLiteral("nolvar-test-unused"));
        auto runtime = std::make_shared<SyncRuntime>(
            store,
            std::make_shared<LoggingManager>(QStringLiteral("nolvar_sync"), scratch_->filePath(QStringLiteral("logs"))),
            home);
        RuntimeHistoryPresenter presenter(runtime);
        const std::shared_ptr<HistoryListing> listing = presenter.history_listing();
        QVERIFY(!runtime->is_started());
        QCOMPARE(listing->project_counts(), (QList<ProjectCount>{{QStringLiteral("Alpha"), 62}}));
    }
};

QTEST_MAIN(TestHistoryListing)
#include "test_history_listing.moc"

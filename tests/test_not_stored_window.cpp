/*
 * Tests the Not Stored window and its presenter over a real SQLite history database in a temporary
 * folder. NotStoredFixture gives the presenter two callbacks: a read callback that counts reads
 * and can be made to throw, and a sync callback that counts started syncs and can refuse. Tests
 * save or delete NotStoredVersion rows, then cause a read by showing the window or by
 * refresh_after_sync. Reads finish asynchronously, so tests wait for the presenter's changed
 * signal and for is_reading() to clear before checking the table, the summary and the retry
 * status. The read counters are std::atomic and are compared before and after each trigger to
 * prove that a new read happened.
 */
#include "project_manager.h"
#include "sqlite_project_database.h"
#include "ui/client_mvp/presenter/not_stored_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/not_stored_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <stdexcept>

using namespace nolvar;

namespace {

// The raw cause as stored; the window shows it reworded, as the first test checks.
const QString kRefused404 = QStringLiteral("download_stream returned no content (HTTP 404)");

// Derives the other fields from id, e.g. "v-7" gives project id "project-v-7" and file "v-7.zip";
// size, times and cause are fixed, so rows differ only in the arguments.
NotStoredVersion set_aside_version(const QString &id, const QString &project, const QString &label, int attempts,
                                   const QString &next_attempt_utc)
{
    NotStoredVersion version;
    version.version_id = id;
    version.project_id = QStringLiteral("project-") + id;
    version.project_name = project;
    version.version_label = label;
    version.file_name = QStringLiteral("%1.zip").arg(id);
    version.updated_time = QStringLiteral("2024-03-01T10:00:00Z");
    version.file_size = 1024;
    version.cause = kRefused404;
    version.attempts = attempts;
    version.first_failed_utc = QStringLiteral("2024-03-01T11:00:00Z");
    version.next_attempt_utc = next_attempt_utc;
    return version;
}

// A history database in a folder of its own, the Not Stored presenter reading it as the program's
// does, and the window over them. Retry Now starts a sync when `sync_available` says one can start.
class NotStoredFixture {
public:
    // dir_ is declared before db_path_, so the temporary folder exists before its path is used
    // here.
    NotStoredFixture()
        : db_path_(ProjectManager::history_database_path(dir_.path())),
          presenter_(std::make_unique<NotStoredPresenter>(
              [this] {
                  // Counted before a possible throw, so a failed read still counts as a read for
                  // read_in.
                  ++reads;
                  if (fail_reads)
                      throw std::runtime_error("database disk image is malformed");
                  // Builds the program's own reader for this path and calls it at once, so rows
                  // come through the same code the program uses.
                  return NotStoredPresenter::database_reader(db_path_)();
              },
              [this] {
                  // A refused start returns false without counting, so syncs_started counts only
                  // syncs that started.
                  if (!sync_available)
                      return false;
                  ++syncs_started;
                  return true;
              })),
          window_(std::make_unique<NotStoredWindow>(*presenter_))
    {
    }

    // Both open the database lazily, so a fixture that never saves or removes never creates the
    // file.
    void save(const NotStoredVersion &version) { database().save_not_stored_version(version); }
    void remove(const QString &version_id) { database().delete_not_stored_version(version_id); }
    QString db_path() const { return db_path_; }

    NotStoredWindow &window() const { return *window_; }
    NotStoredPresenter &presenter() const { return *presenter_; }
    QTableWidget *table() const { return window_->table(); }
    QString cell(int row, int column) const
    {
        const QTableWidgetItem *item = table()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // Opens the window (or asks for a read) and waits until the read has come in.
    bool read_in(bool open = true)
    {
        // Taken before triggering, so the final check proves a new read ran rather than an earlier
        // one.
        const int before = reads.load();
        // The spy is created before the trigger so a quickly emitted changed signal is not missed.
        QSignalSpy changed(presenter_.get(), &NotStoredPresenter::changed);
        if (open)
            window_->show();
        else
            window_->refresh_after_sync();
        // Returns false if within 5000 ms no changed signal has arrived with the read finished, or
        // if the read count did not grow.
        return QTest::qWaitFor([&] { return !changed.isEmpty() && !presenter_->is_reading(); }, 5000) &&
               reads.load() > before;
    }

    // Atomic because the read callback updates reads and checks fail_reads while the tests read
    // them.
    std::atomic<int> reads{0};
    std::atomic<bool> fail_reads{false};
    // sync_available is what the sync callback answers; it is separate from the window's own
    // set_sync_available state.
    bool sync_available = true;
    int syncs_started = 0;

private:
    // Opens one connection on first use and reuses it for later saves and removals.
    SQLiteProjectDatabase &database()
    {
        if (!database_)
            database_ = std::make_unique<SQLiteProjectDatabase>(db_path_);
        return *database_;
    }

    // window_ is declared last, so it is destroyed before the presenter it refers to, and the
    // presenter before the folder holding its database.
    QTemporaryDir dir_;
    QString db_path_;
    std::unique_ptr<SQLiteProjectDatabase> database_;
    std::unique_ptr<NotStoredPresenter> presenter_;
    std::unique_ptr<NotStoredWindow> window_;
};

} // namespace

class TestNotStoredWindow : public QObject {
    Q_OBJECT

private slots:
    void lists_each_version_set_aside_as_the_user_reads_it()
    {
        NotStoredFixture fixture;
        // Already due: the next sync tries it. Unnamed in the listing: its id stands in.
        fixture.save(set_aside_version(QStringLiteral("v-late"), QStringLiteral("Boiler House"), QStringLiteral("2.1"),
                                       3, QStringLiteral("2020-01-01T00:00:00Z")));
        // No project name or label: the listing must fall back to the project id and the version
        // id.
        fixture.save(
            set_aside_version(QStringLiteral("v-7"), QString(), QString(), 1, QStringLiteral("2020-01-01T00:00:01Z")));

        QVERIFY(fixture.read_in());

        NotStoredWindow &window = fixture.window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Not Stored"));
        // The window is a top-level window, not a widget embedded in another.
        QVERIFY(window.windowFlags().testFlag(Qt::Window));
        QTableWidget *table = fixture.table();
        QStringList headers;
        for (int column = 0; column < table->columnCount(); ++column)
            headers << table->horizontalHeaderItem(column)->text();
        QCOMPARE(headers,
                 (QStringList{QStringLiteral("Project"), QStringLiteral("Version"), QStringLiteral("File"),
                              QStringLiteral("Cause"), QStringLiteral("Attempts"), QStringLiteral("Next Try")}));
        QCOMPARE(table->rowCount(), 2);
        // The soonest next try first.
        const QStringList first{fixture.cell(0, 0), fixture.cell(0, 1), fixture.cell(0, 2),
                                fixture.cell(0, 3), fixture.cell(0, 4), fixture.cell(0, 5)};
        // Both next tries are in the past and v-late's is one second earlier, so it sorts first; a
        // past next try reads "with the next sync".
        QCOMPARE(first,
                 (QStringList{QStringLiteral("Boiler House"), QStringLiteral("2.1"), QStringLiteral("v-late.zip"),
                              QStringLiteral("the cloud refused the download (HTTP 404)"), QStringLiteral("3"),
                              QStringLiteral("with the next sync")}));
        // The unnamed version shows its project id and its version id in place of name and label.
        QCOMPARE(fixture.cell(1, 0), QStringLiteral("project-v-7"));
        QCOMPARE(fixture.cell(1, 1), QStringLiteral("v-7"));
        // The tooltip repeats the cause so a long cause stays readable when the column is narrow.
        QCOMPARE(table->item(0, 3)->toolTip(), fixture.cell(0, 3));
        QVERIFY2(window.summary_label()->text().startsWith(
                     QStringLiteral("2 versions could not be stored; next try with the next sync")),
                 qPrintable(window.summary_label()->text()));
        // Rows are for reading only; cells are not editable.
        QVERIFY(!(table->item(0, 0)->flags() & Qt::ItemIsEditable));
    }

    void nothing_set_aside_says_every_version_was_stored_data()
    {
        QTest::addColumn<bool>("database");
        QTest::newRow("no history database yet") << false;
        QTest::newRow("every version stored again") << true;
    }

    void nothing_set_aside_says_every_version_was_stored()
    {
        QFETCH(bool, database);
        NotStoredFixture fixture;
        if (database) {
            fixture.save(
                set_aside_version(QStringLiteral("v1"), QStringLiteral("Alpha"), QStringLiteral("1"), 1, QString()));
            // Saving and then removing creates the database file but leaves no rows, the second
            // way to reach an empty list.
            fixture.remove(QStringLiteral("v1"));
        }

        QVERIFY(fixture.read_in());

        QCOMPARE(fixture.table()->rowCount(), 0);
        QCOMPARE(fixture.window().summary_label()->text(),
                 QStringLiteral("Every version was stored: none is waiting for another try."));
        // The file exists only in the row that saved; reading with no database must not create
        // one.
        QCOMPARE(QFileInfo::exists(fixture.db_path()), database);
    }

    // While shown, each ended sync reads the list again; hidden, it reads nothing.
    void reads_again_after_each_sync_while_shown()
    {
        NotStoredFixture fixture;
        fixture.save(
            set_aside_version(QStringLiteral("v1"), QStringLiteral("Alpha"), QStringLiteral("1"), 1, QString()));
        fixture.save(
            set_aside_version(QStringLiteral("v2"), QStringLiteral("Alpha"), QStringLiteral("2"), 1, QString()));
        QVERIFY(fixture.read_in());
        QCOMPARE(fixture.table()->rowCount(), 2);

        // The row is removed behind the window's back; only the read after refresh_after_sync can
        // drop it from the table.
        fixture.remove(QStringLiteral("v1"));
        QVERIFY(fixture.read_in(/*open=*/false));
        QCOMPARE(fixture.table()->rowCount(), 1);
        QCOMPARE(fixture.cell(0, 1), QStringLiteral("2"));

        // Hidden, refresh_after_sync must not read; 50 ms gives a stray read time to show up in
        // the count.
        fixture.window().hide();
        const int reads = fixture.reads.load();
        fixture.window().refresh_after_sync();
        QTest::qWait(50);
        QCOMPARE(fixture.reads.load(), reads);
    }

    // Asked while a read runs, the presenter reads once more after it: the last state shows.
    void a_read_asked_during_another_shows_the_later_state()
    {
        NotStoredFixture fixture;
        fixture.save(
            set_aside_version(QStringLiteral("v1"), QStringLiteral("Alpha"), QStringLiteral("1"), 1, QString()));
        // The first reload starts a read; the next two arrive during it and should merge into one
        // follow-up read, which sees v1 removed.
        fixture.presenter().reload();
        fixture.remove(QStringLiteral("v1"));
        fixture.presenter().reload();
        fixture.presenter().reload();

        QVERIFY(QTest::qWaitFor([&] { return fixture.reads.load() == 2 && !fixture.presenter().is_reading(); }));
        QCOMPARE(fixture.presenter().count(), 0);
        // Waiting 50 ms more shows that the two reloads did not cause a third read.
        QTest::qWait(50);
        QCOMPARE(fixture.reads.load(), 2);
    }

    void a_failed_read_keeps_the_rows_and_says_why()
    {
        NotStoredFixture fixture;
        fixture.save(
            set_aside_version(QStringLiteral("v1"), QStringLiteral("Alpha"), QStringLiteral("1"), 1, QString()));
        QVERIFY(fixture.read_in());
        // The spy is created after the good read, so its last emission is the failed read's.
        fixture.fail_reads = true;
        QSignalSpy changed(&fixture.presenter(), &NotStoredPresenter::changed);

        QVERIFY(fixture.read_in(/*open=*/false));

        // The first argument of changed is false for a failed read.
        QCOMPARE(changed.constLast().constFirst().toBool(), false);
        // The row from the earlier successful read is kept rather than cleared.
        QCOMPARE(fixture.table()->rowCount(), 1);
        QVERIFY2(fixture.window().summary_label()->text().contains(QStringLiteral("database disk image is malformed")),
                 qPrintable(fixture.window().summary_label()->text()));
    }

    void retry_now_starts_the_sync_or_says_why_not_data()
    {
        // The third row has the window think a sync can start while the callback refuses, as when
        // a sync starts between the two.
        QTest::addColumn<bool>("sync_available");   // what the tray's Sync Now says
        QTest::addColumn<bool>("refused_on_click"); // a sync started between the two
        QTest::addColumn<int>("syncs_started");
        QTest::addColumn<QString>("status");
        QTest::newRow("no sync running") << true << false << 1 << QStringLiteral("Retrying: a sync has started");
        QTest::newRow("a sync running") << false << false << 0 << QStringLiteral("A sync is running; Retry Now");
        QTest::newRow("a sync started just before the click")
            << true << true << 0 << QStringLiteral("A sync is running; Retry Now");
    }

    void retry_now_starts_the_sync_or_says_why_not()
    {
        QFETCH(bool, sync_available);
        QFETCH(bool, refused_on_click);
        QFETCH(int, syncs_started);
        QFETCH(QString, status);
        NotStoredFixture fixture;
        // The window's idea of availability and the callback's answer are set apart so the two can
        // disagree.
        fixture.window().set_sync_available(sync_available);
        fixture.sync_available = sync_available && !refused_on_click;
        QVERIFY(fixture.read_in());

        QTest::mouseClick(fixture.window().retry_button(), Qt::LeftButton);

        // The button stays enabled after the click when the window was told a sync was available,
        // even if the start was refused.
        QCOMPARE(fixture.window().retry_button()->isEnabled(), sync_available);
        QCOMPARE(fixture.syncs_started, syncs_started);
        QVERIFY2(fixture.window().retry_status_label()->text().startsWith(status),
                 qPrintable(fixture.window().retry_status_label()->text()));

        // The sync's end makes Retry Now available again, and the list read after it tells the rest.
        fixture.window().set_sync_available(true);
        QVERIFY(fixture.window().retry_button()->isEnabled());
        QCOMPARE(fixture.window().retry_status_label()->text(), QString());
    }

    void open_logs_asks_for_the_logs_window()
    {
        NotStoredFixture fixture;
        // The window only emits open_logs_requested; opening the logs window is left to whoever
        // listens.
        QSignalSpy asked(&fixture.window(), &NotStoredWindow::open_logs_requested);
        QTest::mouseClick(fixture.window().open_logs_button(), Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
    }

    // Tab order runs table, Retry Now, Open Logs; each needs an accessible name, and Escape hides
    // the window.
    void keyboard_order_and_names_follow_the_other_windows()
    {
        NotStoredFixture fixture;
        fixture.save(
            set_aside_version(QStringLiteral("v1"), QStringLiteral("Alpha"), QStringLiteral("1"), 1, QString()));
        QVERIFY(fixture.read_in());
        NotStoredWindow &window = fixture.window();
        // Key focus and Tab moves need the window active, so the test waits for that first.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QWidget *> order{fixture.table(), window.retry_button(), window.open_logs_button()};
        // Starts from the table with a tab focus reason, as if the user tabbed into it.
        order.first()->setFocus(Qt::TabFocusReason);
        for (qsizetype index = 1; index < order.size(); ++index) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order.at(index));
        }
        // objectName is printed on failure to tell which widget lacks an accessible name.
        for (QWidget *widget : order)
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
        QCOMPARE(window.retry_button()->accessibleName(), QStringLiteral("Retry Now"));

        // Escape must hide the window, not just clear focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }
};

// QTEST_MAIN creates a QApplication, which the window's widgets need.
QTEST_MAIN(TestNotStoredWindow)
#include "test_not_stored_window.moc"

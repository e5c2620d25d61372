/*
 * Drives LogsWindow against a real log file on disk, through a LogsPresenter over a
 * FileLogRepository, and checks what the user sees and can do. Each test builds a
 * LogsWindowFixture. The fixture writes the starting bytes, builds the presenter on the file's
 * path, builds the window over that presenter with an optional schema, and normally shows the
 * window and stops its refresh timer. With the timer stopped, the test calls append_new itself
 * whenever it wants a tick. Helper functions produce records in one fixed "timestamp | LEVEL |
 * message" layout, so level filtering, search counts and line numbers can be predicted exactly.
 * Status timing is checked through an injected clock, and export through an injected file chooser,
 * so no real dialog opens and no real waiting happens.
 */
#include "support/log_file_fixture.h"
#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"
#include "ui/client_mvp/presenter/logs_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/logs_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <initializer_list>
#include <memory>

using namespace nolvar;

namespace {

QByteArray numbered_lines(int first, int count)
{
    QByteArray bytes;
    for (int line = first; line < first + count; ++line)
        bytes += "2024-05-01 10:00:00,000 | INFO    | line " + QByteArray::number(line) + "\n";
    return bytes;
}

QByteArray record(const char *level, const QByteArray &message)
{
    // Pads the level with spaces to 7 characters ("INFO" gains three spaces) so records line up
    // with numbered_lines output; leftJustified here does not truncate, and "WARNING" already
    // fills all 7.
    return QByteArray("2024-05-01 10:00:00,000 | ") + QByteArray(level).leftJustified(7, ' ') + " | " + message + "\n";
}

// A log of every level; the failure's trace lines belong to its error record.
QByteArray mixed_levels_log()
{
    // The two trace lines carry no level field of their own; the filtering tests expect them to
    // show and hide together with the ERROR record above them.
    return record("INFO", "sync started") + record("DEBUG", "listing page 1") +
           record("WARNING", "download slow to start") + record("ERROR", "download failed") + "Traceback: version 7\n" +
           "  at download_stream\n" + record("INFO", "sync finished");
}

// Joins the bytes first and decodes them once as UTF-8, giving the text exactly as the log view
// should hold it.
QString lines_of(std::initializer_list<QByteArray> lines)
{
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line;
    return QString::fromUtf8(text);
}

QString live_status(qint64 size)
{
    // Must match the window's live status character for character, bullet included, since tests
    // compare it with QCOMPARE.
    return QStringLiteral("Live updates \u2022 file size: %1 bytes").arg(size);
}

// Named options in place of bare bools, so each fixture construction reads plainly at the call
// site.
enum class Ticks { ByHand, ByTimer };
enum class Opened { Yes, No };

// A log file, its presenter and the window following it, opened as the tray opens it. Unless
// asked otherwise the timer is stopped and ticks are driven by hand (append_new), so that each
// test decides when one happens.
class LogsWindowFixture {
public:
    // With no arguments, the log holds three numbered lines, the window uses the default logs
    // schema, is shown, and ticks only when the test calls append_new.
    explicit LogsWindowFixture(const QByteArray &initial = numbered_lines(0, 3),
                               const std::optional<WindowSchema> &recipe = std::nullopt, Ticks ticks = Ticks::ByHand,
                               Opened opened = Opened::Yes)
    {
        // Written before the presenter exists, so the first read already sees these bytes.
        log_.write(initial);
        presenter_ = std::make_unique<LogsPresenter>(FileLogRepository(log_.path()));
        // The window keeps a reference to the presenter, so the presenter must outlive it; see the
        // member order below.
        window_ = std::make_unique<LogsWindow>(*presenter_, recipe);
        // Showing starts the refresh timer (see
        // opening_follows_the_log_and_hiding_stops_and_forgets), so the timer is stopped only
        // after show; stopping it first would be undone by the show.
        if (opened == Opened::Yes)
            window_->show();
        if (ticks == Ticks::ByHand)
            window_->refresh_timer()->stop();
    }

    LogsWindow &window() const { return *window_; }
    const LogsPresenter &presenter() const { return *presenter_; }
    QString path() const { return log_.path(); }
    // Finds as a user does: Ctrl+F, then types.
    void find(const QString &text) const
    {
        // Key clicks go to the focused widget, so the window must really be active before Ctrl+F
        // is sent.
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit *field = window_->search_input();
        // A failing check in this helper is recorded but only returns from the helper; the calling
        // test then goes on with a field that may not hold the text.
        QCOMPARE(QApplication::focusWidget(), field);
        // Cleared so that a second find replaces the earlier query rather than extending it.
        field->clear();
        QTest::keyClicks(field, text);
    }
    QString count() const { return window_->match_count_label()->text(); }
    // The current match is shown as the cursor's selection; selected_line gives its zero-based
    // line (block) number.
    QString selected() const { return window_->logs_text()->textCursor().selectedText(); }
    int selected_line() const { return window_->logs_text()->textCursor().blockNumber(); }
    // Gives a path beside the log file; the export tests also pass names that run through the log
    // file as if it were a folder.
    QString file_in_dir(const QString &name) const { return log_.other_path(name); }
    QString text() const { return window_->logs_text()->toPlainText(); }
    QString status() const { return window_->status_label()->text(); }
    // The document's revision rises with every edit, so an unchanged revision proves a tick left
    // the text untouched.
    int revision() const { return window_->logs_text()->document()->revision(); }

    void write(const QByteArray &bytes) const { log_.write(bytes); }
    void append(const QByteArray &bytes) const { log_.append(bytes); }
    // Leaves something at the log's path that exists but cannot be read as a file, whatever the
    // user's rights: a folder.
    void make_unreadable() const
    {
        // Replaces the file with a directory of the same name, so opening it as a file fails
        // whatever the permissions are.
        log_.remove();
        QVERIFY(QDir().mkdir(log_.path()));
    }

private:
    // Owns the log file on disk and is built first, so the file exists before the presenter and
    // window use its path.
    test::LogFileFixture log_;
    std::unique_ptr<LogsPresenter> presenter_;
    // Declared after presenter_, so it is destroyed first and never outlives the presenter it
    // refers to.
    std::unique_ptr<LogsWindow> window_;
};

} // namespace

class TestLogsWindow : public QObject {
    Q_OBJECT

private slots:
    void construction_builds_the_window_hidden_without_reading()
    {
        LogsWindowFixture fixture(numbered_lines(0, 3), std::nullopt, Ticks::ByTimer, Opened::No);
        LogsWindow &window = fixture.window();

        QCOMPARE(window.windowTitle(), QStringLiteral("Logs"));
        QCOMPARE(window.size(), QSize(760, 480));
        QVERIFY(window.windowFlags().testFlag(Qt::Window));
        QVERIFY(window.logs_text()->isReadOnly());
        QCOMPARE(window.refresh_button()->text(), QStringLiteral("Refresh"));
        QCOMPARE(window.export_button()->text(), QStringLiteral("Export Logs"));
        QCOMPARE(window.refresh_button()->accessibleName(), QStringLiteral("Refresh"));
        QCOMPARE(window.export_button()->accessibleName(), QStringLiteral("Export Logs"));
        QVERIFY(!window.logs_text()->accessibleName().isEmpty());
        for (QWidget *widget :
             {static_cast<QWidget *>(window.status_label()), static_cast<QWidget *>(window.refresh_button()),
              static_cast<QWidget *>(window.export_button()), static_cast<QWidget *>(window.logs_text())})
            QVERIFY(window.isAncestorOf(widget));

        // Hidden, it neither reads the log nor waits to read it.
        QVERIFY(!window.isVisible());
        // Position 0 shows the presenter has not read a single byte of the log.
        QVERIFY(!window.refresh_timer()->isActive());
        QCOMPARE(fixture.presenter().position(), 0);
        QCOMPARE(fixture.text(), QString());
    }

    void opening_follows_the_log_and_hiding_stops_and_forgets()
    {
        const QByteArray initial = numbered_lines(0, 3);
        LogsWindowFixture fixture(initial, std::nullopt, Ticks::ByTimer, Opened::No);
        LogsWindow &window = fixture.window();
        const QByteArray before_opening = numbered_lines(3, 2);
        fixture.append(before_opening);

        window.show();
        QCOMPARE(fixture.text(), QString::fromUtf8(initial + before_opening));
        // Nothing has been read before show, so the first read covers the whole file: five lines,
        // counted in bytes.
        QCOMPARE(fixture.status(), QStringLiteral("Showing last %1 bytes").arg(initial.size() + before_opening.size()));
        QVERIFY(window.refresh_timer()->isActive());
        QCOMPARE(window.refresh_timer()->interval(), 1000);
        const QByteArray while_open = numbered_lines(5, 1);
        fixture.append(while_open);
        // The real timer drives this read, so the check polls for up to 3 s while the 1 s timer
        // fires.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.text(), QString::fromUtf8(initial + before_opening + while_open), 3000);

        window.hide();
        QVERIFY(!window.refresh_timer()->isActive());
        QCOMPARE(fixture.text(), QString());
        // The read position is kept across hiding; it must not move while the window is hidden,
        // even with new bytes in the file and events processed.
        const qint64 read_up_to = fixture.presenter().position();
        const QByteArray while_hidden = numbered_lines(6, 2);
        fixture.append(while_hidden);
        QCoreApplication::processEvents();
        QCOMPARE(fixture.presenter().position(), read_up_to);
        QCOMPARE(fixture.text(), QString());

        // Opened again, it reads the tail afresh: what came while it was hidden is there.
        window.show();
        // Showing again rereads the tail instead of resuming from read_up_to, so the text is the
        // whole file.
        QCOMPARE(fixture.text(), QString::fromUtf8(initial + before_opening + while_open + while_hidden));
        QVERIFY(window.refresh_timer()->isActive());
    }

    void recipe_replaces_the_logs_schema()
    {
        WindowSchema recipe = logs_schema();
        recipe.title = QStringLiteral("Application Log");
        // Only the title is changed from the default schema, so any other difference would come
        // from the recipe path itself.
        LogsWindowFixture fixture(numbered_lines(0, 1), recipe);
        QCOMPARE(fixture.window().windowTitle(), QStringLiteral("Application Log"));
    }

    void tick_with_nothing_new_keeps_the_text_and_updates_the_status()
    {
        const QByteArray initial = numbered_lines(0, 3);
        LogsWindowFixture fixture(initial);
        const int revision = fixture.revision();

        fixture.window().append_new();

        // Nothing new arrived, so the tick must not edit the document at all, yet the status
        // switches to the live form with the file size.
        QCOMPARE(fixture.revision(), revision);
        QCOMPARE(fixture.text(), QString::fromUtf8(initial));
        QCOMPARE(fixture.status(), live_status(initial.size()));
    }

    void tick_after_rotation_replaces_the_text()
    {
        LogsWindowFixture fixture(numbered_lines(0, 50));
        const QByteArray rotated = numbered_lines(1000, 2);
        // The log is overwritten with 2 lines where 50 were, so the file shrinks below the read
        // position; the tick must treat this as a new file and show only its bytes.
        fixture.write(rotated);

        fixture.window().append_new();

        QCOMPARE(fixture.text(), QString::fromUtf8(rotated));
        QCOMPARE(fixture.status(), QStringLiteral("Showing last %1 bytes").arg(rotated.size()));
    }

    // The view follows new lines only while it shows the end: scrolled up to read, the user keeps
    // the lines in sight and the cursor where it was; back at the end, it follows again.
    void new_lines_follow_the_end_only_while_it_is_shown()
    {
        const QByteArray initial = numbered_lines(0, 400);
        LogsWindowFixture fixture(initial);
        QPlainTextEdit *text = fixture.window().logs_text();
        fixture.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window()));
        QScrollBar *bar = text->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Moves the cursor to the start and scrolls slightly away from the end, so the view is no
        // longer following new lines.
        text->moveCursor(QTextCursor::Start);
        bar->setValue(10);

        const QByteArray more = numbered_lines(400, 2);
        fixture.append(more);
        fixture.window().append_new();
        QCOMPARE(fixture.text(), QString::fromUtf8(initial + more));
        // Both the scroll offset and the cursor stay put although two lines were added below.
        QCOMPARE(bar->value(), 10);
        QVERIFY(text->textCursor().atStart());

        bar->setValue(bar->maximum());
        fixture.append(numbered_lines(402, 2));
        fixture.window().append_new();
        QCOMPARE(bar->value(), bar->maximum());
        // The text ends with a line break, so the last block is empty and the one before it is the
        // newest line.
        const QTextBlock newest = text->document()->lastBlock().previous();
        QCOMPARE(newest.text(), QStringLiteral("2024-05-01 10:00:00,000 | INFO    | line 403"));
        // Back at the bottom, the view must have scrolled so the newest line is inside the
        // viewport.
        QVERIFY(text->viewport()->rect().intersects(text->cursorRect(QTextCursor(newest))));
    }

    void showing_the_window_built_hidden_shows_the_newest_lines()
    {
        LogsWindowFixture fixture(numbered_lines(0, 400), std::nullopt, Ticks::ByHand, Opened::No);
        QPlainTextEdit *text = fixture.window().logs_text();

        fixture.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window()));

        const QTextBlock newest = text->document()->lastBlock().previous();
        QCOMPARE(newest.text(), QStringLiteral("2024-05-01 10:00:00,000 | INFO    | line 399"));
        // Scrolling to the end may happen after layout settles, so the check is retried until the
        // line is in view.
        QTRY_VERIFY(text->viewport()->rect().contains(text->cursorRect(QTextCursor(newest))));
    }

    void a_line_written_in_two_parts_joins_up()
    {
        // The second line has no line break yet, as if the logger stopped part way through writing
        // it.
        LogsWindowFixture fixture(QByteArray("first line\nsecond "));
        fixture.append("half\nthird line\n");

        fixture.window().append_new();

        // The unfinished tail and its continuation end up as one line, not two.
        QCOMPARE(fixture.text(), QStringLiteral("first line\nsecond half\nthird line\n"));
    }

    void refresh_replaces_the_text_even_when_nothing_changed()
    {
        const QByteArray initial = numbered_lines(0, 3);
        LogsWindowFixture fixture(initial);
        fixture.window().logs_text()->setPlainText(QStringLiteral("stale text"));
        // A tick with nothing new leaves the document alone, so the planted text survives it; only
        // Refresh replaces it.
        fixture.window().append_new();
        QCOMPARE(fixture.text(), QStringLiteral("stale text"));

        QTest::mouseClick(fixture.window().refresh_button(), Qt::LeftButton);

        QCOMPARE(fixture.text(), QString::fromUtf8(initial));
        QCOMPARE(fixture.status(), QStringLiteral("Showing last %1 bytes").arg(initial.size()));
    }

    void a_failing_read_keeps_the_text_and_shows_the_reason_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::newRow("tick") << false;
        QTest::newRow("refresh") << true;
    }

    void a_failing_read_keeps_the_text_and_shows_the_reason()
    {
        QFETCH(bool, refresh);
        const QByteArray initial = numbered_lines(0, 3);
        LogsWindowFixture fixture(initial);
        // The window already showed the three lines when it opened; the log then becomes
        // unreadable before the next read.
        fixture.make_unreadable();

        if (refresh)
            QTest::mouseClick(fixture.window().refresh_button(), Qt::LeftButton);
        else
            fixture.window().append_new();

        QCOMPARE(fixture.text(), QString::fromUtf8(initial));
        // On failure the message prints the actual status, which should name the reason and the
        // path.
        QVERIFY2(fixture.status().startsWith(QStringLiteral("Cannot open log file")), qPrintable(fixture.status()));
        QVERIFY(fixture.status().contains(fixture.path()));
    }

    void the_shown_lines_are_capped_dropping_the_oldest_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::newRow("arriving over several ticks") << 3;
        QTest::newRow("arriving in one tick") << 1;
    }

    void the_shown_lines_are_capped_dropping_the_oldest()
    {
        QFETCH(int, ticks);
        LogsWindowFixture fixture{QByteArray("first line\n")};
        // Appends 5000 lines more than the cap, so well over the cap must be dropped.
        const int appended = LogsWindow::kMaxShownLines + 5000;
        QByteArray lines;
        for (int line = 0; line < appended; ++line)
            lines += "line " + QByteArray::number(line) + "\n";
        // Rounds the slice size up so that ticks slices cover every byte; the last slice may be
        // shorter, and slices cut lines in half, which also exercises joining.
        const qsizetype part = lines.size() / ticks + 1;
        for (int tick = 0; tick < ticks; ++tick) {
            fixture.append(lines.mid(tick * part, part));
            fixture.window().append_new();
        }

        const QTextDocument *document = fixture.window().logs_text()->document();
        // The block count includes the empty block after the final line break, so kMaxShownLines -
        // 1 full lines remain.
        QCOMPARE(document->blockCount(), LogsWindow::kMaxShownLines);
        // The text ends with a line break, so the last block is the empty line after it.
        QCOMPARE(document->lastBlock().text(), QString());
        QCOMPARE(document->lastBlock().previous().text(), QStringLiteral("line %1").arg(appended - 1));
        QCOMPARE(document->firstBlock().text(),
                 QStringLiteral("line %1").arg(appended + 1 - LogsWindow::kMaxShownLines));
        // The view was at the end before the ticks, so it keeps following and the cursor finishes
        // at the very end.
        QVERIFY(fixture.window().logs_text()->textCursor().atEnd());
    }

    void export_logs_data()
    {
        QTest::addColumn<QString>("chosen");          // relative to the log's folder; empty: cancelled
        QTest::addColumn<QString>("expected_status"); // "%1" stands for the chosen path
        QTest::addColumn<bool>("copied");

        QTest::newRow("cancelled: nothing happens") << QString() << QStringLiteral("unchanged") << false;
        // The path runs through the log file as though it were a directory, so the copy cannot be
        // created there.
        QTest::newRow("folder that cannot be written") << QStringLiteral("nolvar_sync.log/inside-a-file/export.log")
                                                       << QStringLiteral("Failed to export logs") << false;
        QTest::newRow("writable place: byte-exact copy")
            << QStringLiteral("copy.log") << QStringLiteral("Exported logs to: %1") << true;
    }

    void export_logs()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, expected_status);
        QFETCH(bool, copied);
        // Bytes that are not UTF-8 must reach the copy untouched.
        const QByteArray initial = numbered_lines(0, 2) + "caf\xe9 \xff\xfe\r\n";
        LogsWindowFixture fixture(initial);
        const QString status_before = fixture.status();
        const QString text_before = fixture.text();
        // An empty path from the chooser stands for the user cancelling the dialog.
        const QString chosen_path = chosen.isEmpty() ? QString() : fixture.file_in_dir(chosen);
        QStringList asked;
        QWidget *asked_over = nullptr;
        // Replaces the save dialog; the lambda records what the window asked and over which
        // parent, then answers with the row's path.
        fixture.window().set_save_file_chooser(
            [&](QWidget *parent, const QString &caption, const QString &name, const QString &filters) {
                asked_over = parent;
                asked << caption << name << filters;
                return chosen_path;
            });

        QTest::mouseClick(fixture.window().export_button(), Qt::LeftButton);

        // The caption, suggested file name and filter list are checked even on the cancelled row,
        // so the dialog is always asked the same way.
        QCOMPARE(asked, (QStringList{QStringLiteral("Export Logs"), QStringLiteral("nolvar_sync_export.log"),
                                     QStringLiteral("Log Files (*.log);;Text Files (*.txt);;All Files (*)")}));
        QCOMPARE(asked_over, &fixture.window());
        if (expected_status == QStringLiteral("unchanged"))
            expected_status = status_before;
        else if (expected_status.contains(QStringLiteral("%1")))
            expected_status = expected_status.arg(chosen_path);
        QCOMPARE(fixture.status(), expected_status);
        // Exporting never changes the shown text, whatever the outcome.
        QCOMPARE(fixture.text(), text_before);
        if (chosen_path.isEmpty())
            return;
        QFile copy(chosen_path);
        // On the failing row nothing may be left at the chosen path; on the writable row the copy
        // must match the file byte for byte, including the bytes that are not UTF-8.
        QCOMPARE(copy.exists(), copied);
        if (copied) {
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), initial);
        }
    }

    // The live status is rewritten every second; an action's outcome must stay long enough to read.
    void an_action_outcome_outlasts_the_live_ticks_data()
    {
        QTest::addColumn<QString>("action"); // "export", "failed export" or "refresh"
        QTest::addColumn<qint64>("tick_at"); // milliseconds after the action
        QTest::addColumn<bool>("outcome_shown");
        // Each action gets the same three tick times around the 5 s hold: 4999 ms still shows the
        // outcome, and 5000 ms brings back the live status.
        for (const char *action : {"export", "failed export", "refresh"}) {
            QTest::addRow("%s, tick at 0.9 s: outcome stays", action)
                << QString::fromLatin1(action) << qint64(900) << true;
            QTest::addRow("%s, tick at 4.999 s: outcome stays", action)
                << QString::fromLatin1(action) << qint64(4999) << true;
            QTest::addRow("%s, tick at 5 s: live status again", action)
                << QString::fromLatin1(action) << qint64(5000) << false;
        }
    }

    void an_action_outcome_outlasts_the_live_ticks()
    {
        QFETCH(QString, action);
        QFETCH(qint64, tick_at);
        QFETCH(bool, outcome_shown);
        LogsWindowFixture fixture(numbered_lines(0, 3));
        // Any starting time works; the window reads now through the lambda by reference, so later
        // increments move its clock.
        qint64 now = 100000;
        fixture.window().set_status_clock([&now] { return now; });
        // The failed export uses a path through the log file, as in export_logs, so the outcome is
        // a failure message, not the export path.
        const QString chosen = action == QStringLiteral("failed export")
                                   ? fixture.file_in_dir(QStringLiteral("nolvar_sync.log/inside-a-file/x.log"))
                                   : fixture.file_in_dir(QStringLiteral("copy.log"));
        fixture.window().set_save_file_chooser(
            [&](QWidget *, const QString &, const QString &, const QString &) { return chosen; });

        if (action == QStringLiteral("refresh"))
            QTest::mouseClick(fixture.window().refresh_button(), Qt::LeftButton);
        else
            QTest::mouseClick(fixture.window().export_button(), Qt::LeftButton);
        const QString outcome = fixture.status();
        QVERIFY(!outcome.startsWith(QStringLiteral("Live updates")));

        fixture.append(numbered_lines(3, 1));
        // Advances the clock before the tick, so the tick judges the held outcome at exactly
        // tick_at ms after the action.
        now += tick_at;
        fixture.window().append_new();

        // Once the hold ends, the live status reports the file's current size, including the line
        // just appended.
        QCOMPARE(fixture.status(), outcome_shown ? outcome : live_status(QFileInfo(fixture.path()).size()));
        // The tick's text arrives whatever the status line shows.
        QVERIFY(fixture.text().endsWith(QString::fromUtf8(numbered_lines(3, 1))));
    }

    void the_level_choice_shows_only_those_lines_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("shown_after_tick");
        // The ERROR record together with its two trace lines, which every level choice that shows
        // errors must keep together.
        const QByteArray error_record =
            record("ERROR", "download failed") + "Traceback: version 7\n" + "  at download_stream\n";
        // Index 0 is every line; after the ticks it also gains the two new records and the "half"
        // line completed from "ha" and "lf".
        QTest::newRow("All") << 0 << QString::fromUtf8(mixed_levels_log())
                             << lines_of({mixed_levels_log(), record("WARNING", "disk almost full"),
                                          record("ERROR", "listing failed"), record("INFO", "half")});
        QTest::newRow("Warnings and errors")
            << 1 << lines_of({record("WARNING", "download slow to start"), error_record})
            << lines_of({record("WARNING", "download slow to start"), error_record,
                         record("WARNING", "disk almost full"), record("ERROR", "listing failed")});
        // Index 2 keeps only ERROR records and their trace lines, so the WARNING lines are
        // dropped.
        QTest::newRow("Errors") << 2 << lines_of({error_record})
                                << lines_of({error_record, record("ERROR", "listing failed")});
    }

    void the_level_choice_shows_only_those_lines()
    {
        QFETCH(int, choice);
        QFETCH(QString, shown);
        QFETCH(QString, shown_after_tick);
        LogsWindowFixture fixture(mixed_levels_log());
        QComboBox *levels = fixture.window().level_selector();
        // The level choices are exactly three, in the order All, Warnings and errors, Errors,
        // matching the data rows.
        QCOMPARE(levels->count(), 3);
        QCOMPARE(levels->itemText(1), QStringLiteral("Warnings and errors"));

        // Changing the choice refilters the lines already shown, with no tick needed.
        levels->setCurrentIndex(choice);
        QCOMPARE(fixture.text(), shown);

        // A line the logger is still writing shows under a level choice only once it is whole.
        fixture.append(record("WARNING", "disk almost full") + record("ERROR", "listing failed") +
                       "2024-05-01 "
                       "10:00:00,000 | "
                       "INFO    | ha");
        // The first tick sees the INFO line only up to "ha"; the second completes it with "lf\n".
        fixture.window().append_new();
        fixture.append("lf\n");
        fixture.window().append_new();
        QCOMPARE(fixture.text(), shown_after_tick);

        // Back to every line: nothing was lost while they were hidden.
        levels->setCurrentIndex(0);
        QCOMPARE(fixture.text(), lines_of({mixed_levels_log(), record("WARNING", "disk almost full"),
                                           record("ERROR", "listing failed"), record("INFO", "half")}));
    }

    void ctrl_f_finds_and_steps_through_the_matches()
    {
        LogsWindowFixture fixture(numbered_lines(0, 30));
        fixture.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&fixture.window()));
        // Scrolled to the top, so the search starts from the first line.
        fixture.window().logs_text()->verticalScrollBar()->setValue(0);

        // The query is in capitals while the log has "line"; the expected count relies on
        // case-insensitive matching.
        fixture.find(QStringLiteral("LINE 2"));
        // "line 2" and "line 20" to "line 29", letters in either case: from the top, "line 2" first.
        QCOMPARE(fixture.count(), QStringLiteral("1 of 11"));
        QCOMPARE(fixture.selected(), QStringLiteral("line 2"));
        QCOMPARE(fixture.selected_line(), 2);

        struct Step {
            const char *how;
            QString count;
            int line;
        };
        const QList<Step> steps{
            {"Enter", QStringLiteral("2 of 11"), 20},     {"Shift+Enter", QStringLiteral("1 of 11"), 2},
            {"Previous", QStringLiteral("11 of 11"), 29}, {"F3", QStringLiteral("1 of 11"), 2},
            {"Next", QStringLiteral("2 of 11"), 20},      {"Shift+F3", QStringLiteral("1 of 11"), 2},
        };
        for (const Step &step : steps) {
            const QByteArray how(step.how);
            if (how == "Enter")
                QTest::keyClick(fixture.window().search_input(), Qt::Key_Return);
            else if (how == "Shift+Enter")
                QTest::keyClick(fixture.window().search_input(), Qt::Key_Return, Qt::ShiftModifier);
            else if (how == "Previous")
                QTest::mouseClick(fixture.window().find_previous_button(), Qt::LeftButton);
            else if (how == "Next")
                QTest::mouseClick(fixture.window().find_next_button(), Qt::LeftButton);
            else if (how == "F3")
                QTest::keyClick(&fixture.window(), Qt::Key_F3);
            else
                QTest::keyClick(&fixture.window(), Qt::Key_F3, Qt::ShiftModifier);
            QVERIFY2(fixture.count() == step.count, step.how);
            QVERIFY2(fixture.selected_line() == step.line, step.how);
            QCOMPARE(fixture.selected(), QStringLiteral("line 2"));
            // Only one highlight stays in the text at a time, whichever way the step was taken.
            QCOMPARE(fixture.window().logs_text()->extraSelections().size(), 1);
        }

        fixture.find(QStringLiteral("no such text"));
        QCOMPARE(fixture.count(), QStringLiteral("No matches"));
        // With no match, the highlight is removed, not left on the last match.
        QVERIFY(fixture.window().logs_text()->extraSelections().isEmpty());
    }

    void typing_finds_from_the_lines_on_screen()
    {
        LogsWindowFixture fixture(numbered_lines(0, 400));
        QPlainTextEdit *text = fixture.window().logs_text();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window()));
        // Reading near line 200: the search starts there, not at the top of the log.
        text->verticalScrollBar()->setValue(200);
        // The line at the viewport's top-left corner is the first visible line.
        const int top = text->cursorForPosition(QPoint(0, 0)).blockNumber();
        QVERIFY(top > 100 && top < 300);

        fixture.find(QStringLiteral("INFO"));

        QCOMPARE(fixture.selected_line(), top);
        // Every line contains "INFO", so the first match from the top visible line is line top,
        // and its index is top + 1.
        QCOMPARE(fixture.count(), QStringLiteral("%1 of 400").arg(top + 1));
        QVERIFY(text->viewport()->rect().contains(text->cursorRect()));
    }

    void new_lines_keep_the_count_and_leave_the_match_in_view()
    {
        LogsWindowFixture fixture(numbered_lines(0, 400));
        QPlainTextEdit *text = fixture.window().logs_text();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window()));
        fixture.find(QStringLiteral("line 10"));
        // "line 10", "line 100" to "line 109": the current match is near the top.
        QVERIFY2(fixture.count().endsWith(QStringLiteral(" of 11")), qPrintable(fixture.count()));
        const QString current = fixture.count();
        const int line = fixture.selected_line();

        fixture.append(numbered_lines(400, 700));
        fixture.window().append_new();

        // Lines 1000 to 1099 and "line 10" in them: 100 more matches, "line 1010" among them.
        QVERIFY2(fixture.count().endsWith(QStringLiteral(" of 111")), qPrintable(fixture.count()));
        // The first word of the count is the current match's index; the new matches all come after
        // it, so the index stays the same.
        QCOMPARE(fixture.count().section(QLatin1Char(' '), 0, 0), current.section(QLatin1Char(' '), 0, 0));
        QCOMPARE(fixture.selected_line(), line);
        QCOMPARE(fixture.selected(), QStringLiteral("line 10"));
        QVERIFY(text->viewport()->rect().contains(text->cursorRect()));
        // While a search is active the view does not jump to the end for new lines.
        QVERIFY(!text->textCursor().atEnd());

        // With the search emptied, a view brought back to the end follows new lines again.
        fixture.window().search_input()->clear();
        // Emptying the field clears the count and the search's hold on the view, so following
        // resumes once the view is at the end.
        QCOMPARE(fixture.count(), QString());
        QScrollBar *bar = text->verticalScrollBar();
        bar->setValue(bar->maximum());
        fixture.append(numbered_lines(1100, 1));
        fixture.window().append_new();
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(text->toPlainText().trimmed().endsWith(QStringLiteral("line 1100")));
    }

    void the_search_covers_the_shown_lines_only()
    {
        LogsWindowFixture fixture(mixed_levels_log());
        fixture.find(QStringLiteral("download"));
        // "download slow", "download failed" and the trace's "download_stream".
        QVERIFY2(fixture.count().endsWith(QStringLiteral(" of 3")), qPrintable(fixture.count()));

        // Index 2 shows only the ERROR record and its trace, leaving "download failed" and
        // "download_stream" as the two matches.
        fixture.window().level_selector()->setCurrentIndex(2);
        QCOMPARE(fixture.count(), QStringLiteral("2 of 2"));
        QCOMPARE(fixture.selected(), QStringLiteral("download"));
        QCOMPARE(fixture.selected_line(), 2);
    }

    void escape_empties_the_search_field_before_it_closes_the_window()
    {
        LogsWindowFixture fixture(numbered_lines(0, 3));
        fixture.find(QStringLiteral("line"));
        QVERIFY(!fixture.count().isEmpty());

        // The first Escape only empties a non-empty search; the window stays open.
        QTest::keyClick(fixture.window().search_input(), Qt::Key_Escape);
        QCOMPARE(fixture.window().search_input()->text(), QString());
        QCOMPARE(fixture.count(), QString());
        QVERIFY(fixture.window().isVisible());

        // With the search already empty, Escape hides the window.
        QTest::keyClick(fixture.window().search_input(), Qt::Key_Escape);
        QVERIFY(!fixture.window().isVisible());
    }

    void the_window_says_what_find_and_show_cover_and_export_writes_everything()
    {
        const QByteArray whole = mixed_levels_log();
        LogsWindowFixture fixture(whole);
        // The note tells the user that only the newest lines are kept for viewing and searching.
        QVERIFY(fixture.window().kept_lines_note()->isVisible());
        QVERIFY2(fixture.window().kept_lines_note()->text().contains(QStringLiteral("newest 20,000 lines")),
                 qPrintable(fixture.window().kept_lines_note()->text()));
        fixture.window().level_selector()->setCurrentIndex(2);
        fixture.find(QStringLiteral("failed"));
        const QString copy = fixture.file_in_dir(QStringLiteral("copy.log"));
        fixture.window().set_save_file_chooser(
            [&](QWidget *, const QString &, const QString &, const QString &) { return copy; });

        QTest::mouseClick(fixture.window().export_button(), Qt::LeftButton);

        QFile exported(copy);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // The export is the whole file as written, ignoring both the Errors choice and the active
        // search.
        QCOMPARE(exported.readAll(), whole);
    }

    void searching_and_choosing_follow_the_keyboard_order()
    {
        LogsWindowFixture fixture(numbered_lines(0, 3));
        LogsWindow &window = fixture.window();
        // The expected Tab order: the toolbar buttons, then the search controls, the level choice,
        // and finally the log text.
        const QList<QWidget *> order{
            window.refresh_button(),   window.export_button(),  window.search_input(), window.find_previous_button(),
            window.find_next_button(), window.level_selector(), window.logs_text()};
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus starts on the first widget as if reached by Tab; each Tab is then sent to
        // whichever widget holds focus at that moment.
        order.first()->setFocus(Qt::TabFocusReason);
        for (qsizetype index = 1; index < order.size(); ++index) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order.at(index));
        }
        // On failure the message names the widget by objectName, since the failing widget has no
        // accessible name to show.
        for (QWidget *widget : order)
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }

    void a_new_action_replaces_the_held_outcome_at_once()
    {
        LogsWindowFixture fixture(numbered_lines(0, 3));
        // The export happens at 0 ms, and the refresh 1000 ms later.
        qint64 now = 0;
        fixture.window().set_status_clock([&now] { return now; });
        const QString copy = fixture.file_in_dir(QStringLiteral("copy.log"));
        fixture.window().set_save_file_chooser(
            [&](QWidget *, const QString &, const QString &, const QString &) { return copy; });
        QTest::mouseClick(fixture.window().export_button(), Qt::LeftButton);
        QCOMPARE(fixture.status(), QStringLiteral("Exported logs to: ") + copy);

        now += 1000;
        QTest::mouseClick(fixture.window().refresh_button(), Qt::LeftButton);
        const QString refreshed = fixture.status();
        QVERIFY(refreshed.startsWith(QStringLiteral("Showing last ")));
        // The refresh's own outcome is held from its click, not from the export's.
        now += 4500;
        fixture.window().append_new();
        QCOMPARE(fixture.status(), refreshed);
    }
};

// QTEST_MAIN creates the QApplication that the widgets and the focus checks need, then runs every
// private slot as a test.
QTEST_MAIN(TestLogsWindow)
#include "test_logs_window.moc"

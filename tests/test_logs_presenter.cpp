/*
 * Exercises LogsPresenter over a FileLogRepository: the first load of the log's tail, refreshes
 * that bring only new bytes, a fresh read when the file shrinks, the messages for a missing or
 * unusable log, and export. Each test writes a file through LogFileFixture, builds a presenter on
 * it and checks the text, status and byte position it reports. The tests call load_initial first,
 * and refresh then reads from the position load_initial left behind. The last tests call the
 * repository directly to pin down its byte-offset reads and its failures.
 */
#include "project_types.h"
#include "support/log_file_fixture.h"
#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"
#include "ui/client_mvp/presenter/logs_presenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace nolvar;

namespace {

// The tail length a presenter shows when built without one, as the status "Showing last 262144
// bytes" confirms.
constexpr qint64 kTailBytes = 262144;
// The replacement character that UTF-8 decoding puts in place of bytes that do not form a
// character.
const QChar kReplacement(0xFFFD);

using LogFixture = nolvar::test::LogFileFixture;

// Adds ASCII log lines until the size is reached, then cuts to exactly that many bytes, so the
// last line may be partial and may lack its newline.
QByteArray log_lines(qsizetype size)
{
    QByteArray bytes;
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "2024-05-01 10:00:00,000 | INFO    | line " + QByteArray::number(line) + "\n";
    bytes.truncate(size);
    return bytes;
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The status the presenter gives during refreshes while the file exists.
QString live_status(qint64 size)
{
    return QStringLiteral("Live updates \u2022 file size: %1 bytes").arg(size);
}

} // namespace

class TestLogsPresenter : public QObject {
    Q_OBJECT

private slots:
    void a_small_log_is_shown_whole()
    {
        LogFixture log;
        const QByteArray content = log_lines(100);
        log.write(content);
        LogsPresenter presenter{FileLogRepository(log.path())};

        // 100 bytes are under the tail length, so the whole file is shown and the position becomes
        // the file size.
        const LogsSnapshot shown = presenter.load_initial();
        QCOMPARE(shown.text, QString::fromUtf8(content));
        QCOMPARE(shown.status, QStringLiteral("Showing last 100 bytes"));
        QCOMPARE(presenter.position(), 100);
    }

    // The tail starts wherever the byte count says, here inside a three-byte character:
    // the cut character shows as U+FFFD and everything after it is intact.
    void a_large_log_shows_its_tail_with_a_cut_character_replaced()
    {
        LogFixture log;
        const qint64 total = 1000000;
        // 1000000 − 262144 = 737856 bytes come before the tail.
        const qint64 tail_start = total - kTailBytes;
        const QByteArray euro = "\xE2\x82\xAC";
        const QByteArray before = log_lines(tail_start - 1) + euro; // the tail begins at the euro's 2nd byte
        // The leading part is 9 bytes: two-byte é, a space, "caf", two-byte é and a newline.
        // Padding with total − before.size() − 9 makes the file exactly 1000000 bytes.
        const QByteArray after = "\xC3\xA9 caf\xC3\xA9\n" + log_lines(total - before.size() - 9);
        log.write(before + after);
        QCOMPARE(QFileInfo(log.path()).size(), total);
        LogsPresenter presenter{FileLogRepository(log.path())};

        const LogsSnapshot shown = presenter.load_initial();
        QCOMPARE(shown.status, QStringLiteral("Showing last 262144 bytes"));
        QCOMPARE(presenter.position(), total);
        QVERIFY(shown.text.startsWith(kReplacement));
        QString rest = shown.text;
        // The cut character's leftover bytes may decode to more than one replacement character, so
        // all of them are stripped.
        while (rest.startsWith(kReplacement))
            rest.remove(0, 1);
        QCOMPARE(rest, QString::fromUtf8(after));
    }

    void appended_bytes_come_alone_and_move_the_position()
    {
        LogFixture log;
        log.write(log_lines(1000000));
        LogsPresenter presenter{FileLogRepository(log.path())};
        presenter.load_initial();

        const QByteArray appended = "2024-05-01 10:00:01,000 | INFO    | na\xC3\xAFve \xE2\x82\xAC 50\n";
        // Multi-byte characters included, the line is exactly 50 bytes, so the position moves from
        // 1000000 to 1000050.
        QCOMPARE(appended.size(), 50);
        log.append(appended);

        const LogsUpdate update = presenter.refresh();
        QCOMPARE(update.text, QString::fromUtf8(appended));
        QCOMPARE(update.reset, false);
        QCOMPARE(update.status, live_status(1000050));
        QCOMPARE(presenter.position(), 1000050);
    }

    void no_change_gives_no_text_and_the_unchanged_size()
    {
        LogFixture log;
        log.write(log_lines(4096));
        LogsPresenter presenter{FileLogRepository(log.path())};
        presenter.load_initial();

        // Two polls in a row: an unchanged file gives the same empty result every time.
        for (int poll = 0; poll < 2; ++poll) {
            const LogsUpdate update = presenter.refresh();
            QVERIFY(update.text.isEmpty());
            QCOMPARE(update.reset, false);
            QCOMPARE(update.status, live_status(4096));
            QCOMPARE(presenter.position(), 4096);
        }
    }

    void a_shrunk_log_is_read_afresh_from_its_tail_data()
    {
        // tail_bytes is the presenter's tail length. After the shrink the new file is read afresh:
        // 300 bytes fit the default tail, a 100-byte tail shows only the last 100, and an empty
        // file gives empty text and 0 bytes.
        QTest::addColumn<qint64>("tail_bytes");
        QTest::addColumn<QByteArray>("new_content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        const QByteArray rotated = log_lines(300);
        QTest::newRow("rotated: the new file fits the tail")
            << kTailBytes << rotated << QString::fromUtf8(rotated) << QStringLiteral("Showing last 300 bytes");
        QTest::newRow("rotated: the new file is longer than the tail")
            << qint64(100) << rotated << QString::fromUtf8(rotated.right(100))
            << QStringLiteral("Showing last 100 bytes");
        QTest::newRow("cut to nothing") << kTailBytes << QByteArray() << QString()
                                        << QStringLiteral("Showing last 0 bytes");
    }

    void a_shrunk_log_is_read_afresh_from_its_tail()
    {
        QFETCH(qint64, tail_bytes);
        QFETCH(QByteArray, new_content);
        QFETCH(QString, text);
        QFETCH(QString, status);
        LogFixture log;
        log.write(log_lines(5000));
        // The second argument sets the tail length.
        LogsPresenter presenter(FileLogRepository(log.path()), tail_bytes);
        presenter.load_initial();
        // The new content is shorter than the 5000 bytes already read, so the size falls below the
        // position and refresh reports a reset.
        log.write(new_content);

        const LogsUpdate update = presenter.refresh();
        QCOMPARE(update.reset, true);
        QCOMPARE(update.text, text);
        QCOMPARE(update.status, status);
        // The position becomes the new file's size, so the append that follows comes alone and
        // without a reset.
        QCOMPARE(presenter.position(), new_content.size());

        log.append("after rotation\n");
        const LogsUpdate next = presenter.refresh();
        QCOMPARE(next.reset, false);
        QCOMPARE(next.text, QStringLiteral("after rotation\n"));
    }

    void a_missing_log_is_reported_not_thrown()
    {
        LogFixture log;
        LogsPresenter presenter{FileLogRepository(log.path())};

        // A missing file yields a message, not an exception; the text ends with a period and the
        // status does not.
        const LogsSnapshot shown = presenter.load_initial();
        QCOMPARE(shown.text, QStringLiteral("Log file not found."));
        QCOMPARE(shown.status, QStringLiteral("Log file not found"));
        QCOMPARE(presenter.position(), 0);

        const LogsUpdate update = presenter.refresh();
        QVERIFY(update.text.isEmpty());
        QCOMPARE(update.status, QStringLiteral("Log file not found"));
        QCOMPARE(update.reset, false);

        const QString destination = log.other_path(QStringLiteral("export.log"));
        // Export reports the missing log and creates no file.
        QCOMPARE(presenter.export_to(destination), QStringLiteral("Cannot export: log file not found"));
        QVERIFY(!QFile::exists(destination));
    }

    // The program could not open its log at the start: the window says why, even when a file of
    // that name exists (a path that is a folder, an earlier run's file), and exports nothing.
    void a_log_that_could_not_be_opened_shows_the_reason()
    {
        LogFixture log;
        QFile file(log.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an earlier run's line\n");
        file.close();
        LogsPresenter presenter{FileLogRepository(log.path())};
        // The given reason takes precedence over an existing file: its content is not shown, the
        // status prefixes the reason with "Log file cannot be used: ", and refresh keeps that
        // status.
        presenter.set_unavailable_reason(QStringLiteral("Cannot open log file x: Is a directory"));

        const LogsSnapshot shown = presenter.load_initial();
        QVERIFY2(shown.text.contains(QStringLiteral("Cannot open log file x: Is a directory")), qPrintable(shown.text));
        QVERIFY(!shown.text.contains(QStringLiteral("earlier run")));
        QCOMPARE(shown.status, QStringLiteral("Log file cannot be used: Cannot open log file x: Is a directory"));
        const LogsUpdate update = presenter.refresh();
        QVERIFY(update.text.isEmpty());
        QCOMPARE(update.status, shown.status);

        const QString destination = log.other_path(QStringLiteral("export.log"));
        QVERIFY(presenter.export_to(destination).startsWith(QStringLiteral("Cannot export: ")));
        QVERIFY(!QFile::exists(destination));
    }

    void a_log_that_disappears_keeps_the_position_and_one_that_appears_is_read_whole()
    {
        LogFixture log;
        log.write(log_lines(700));
        LogsPresenter presenter{FileLogRepository(log.path())};
        presenter.load_initial();
        log.remove();

        // The position stays at 700 after the file disappears.
        QCOMPARE(presenter.refresh().status, QStringLiteral("Log file not found"));
        QCOMPARE(presenter.position(), 700);

        LogsPresenter started_early{FileLogRepository(log.path())};
        // Loaded while the file is missing, so its position is 0 and the file that appears later
        // is read from its first byte, without a reset.
        started_early.load_initial();
        log.write("first line\n");
        const LogsUpdate update = started_early.refresh();
        QCOMPARE(update.text, QStringLiteral("first line\n"));
        QCOMPARE(update.reset, false);
        QCOMPARE(update.status, live_status(11));
    }

    void export_copies_the_bytes_and_names_the_destination_as_given()
    {
        LogFixture log;
        // Bytes that are not valid UTF-8, a CR LF and an embedded NUL; sizeof − 1 drops only the
        // literal's terminating NUL. Export must copy bytes unchanged, not decoded text.
        const char odd[] = "\xFF\xFE not UTF-8 \r\n\x00 end";
        const QByteArray content = log_lines(3000) + QByteArray(odd, sizeof odd - 1) + log_lines(2000);
        log.write(content);
        LogsPresenter presenter{FileLogRepository(log.path())};

        // The status names the destination as given, "sub/../" included; the folder sub is made so
        // that the path resolves.
        const QString destination = log.other_path(QStringLiteral("sub/../export.log"));
        QVERIFY(QDir(log.other_path(QString())).mkpath(QStringLiteral("sub")));
        {
            QFile existing(log.other_path(QStringLiteral("export.log")));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            // The existing file is 20000 bytes, longer than the roughly 5000 exported, so unless
            // export truncates, trailing z's would remain and the comparison would fail.
            existing.write(QByteArray(20000, 'z'));
        }

        QCOMPARE(presenter.export_to(destination), QStringLiteral("Exported logs to: ") + destination);
        QCOMPARE(read_bytes(log.other_path(QStringLiteral("export.log"))), content);
    }

    void export_to_an_unwritable_place_fails()
    {
        LogFixture log;
        log.write(log_lines(100));
        LogsPresenter presenter{FileLogRepository(log.path())};
        // A destination in a folder that does not exist throws StorageError, unlike a missing
        // source, which yields a message.
        QVERIFY_THROWS_EXCEPTION(StorageError,
                                 presenter.export_to(log.other_path(QStringLiteral("no/such/folder/export.log"))));
    }

    void repository_reads_by_byte_offsets_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("end");
        // The file is a, b, two-byte é, c and d: 6 bytes. Offset 3 falls on é's second byte,
        // giving U+FFFD then cd; an offset past the end gives empty text and an end equal to the
        // offset, not to the size.
        QTest::newRow("from the start") << qint64(0) << QStringLiteral("ab\u00e9cd") << qint64(6);
        QTest::newRow("from inside a character") << qint64(3) << QStringLiteral("\ufffdcd") << qint64(6);
        QTest::newRow("at the end") << qint64(6) << QString() << qint64(6);
        QTest::newRow("beyond the end: the offset itself") << qint64(40) << QString() << qint64(40);
    }

    void repository_reads_by_byte_offsets()
    {
        QFETCH(qint64, offset);
        QFETCH(QString, text);
        QFETCH(qint64, end);
        LogFixture log;
        log.write("ab\xC3\xA9"
                  "cd");
        const FileLogRepository repository(log.path());
        const LogChunk chunk = repository.read_since(offset);
        QCOMPARE(chunk.text, text);
        QCOMPARE(chunk.end, end);
    }

    void repository_tail_reports_where_it_began()
    {
        LogFixture log;
        log.write("0123456789");
        const FileLogRepository repository(log.path());
        QVERIFY(repository.exists());
        QCOMPARE(repository.get_size(), 10);

        // The last 4 of 10 bytes start at 6; asking for 100 starts at 0 and returns the whole
        // file.
        const LogTail part = repository.read_tail(4);
        QCOMPARE(part.text, QStringLiteral("6789"));
        QCOMPARE(part.start, 6);
        QCOMPARE(part.end, 10);

        const LogTail whole = repository.read_tail(100);
        QCOMPARE(whole.text, QStringLiteral("0123456789"));
        QCOMPARE(whole.start, 0);
        QCOMPARE(whole.end, 10);
    }

    void repository_reads_of_a_missing_file_fail()
    {
        LogFixture log;
        const FileLogRepository repository(log.path());
        // The repository itself throws StorageError for a missing file; the presenter turns the
        // same case into a message.
        QVERIFY(!repository.exists());
        QVERIFY_THROWS_EXCEPTION(StorageError, repository.get_size());
        QVERIFY_THROWS_EXCEPTION(StorageError, repository.read_tail(10));
        QVERIFY_THROWS_EXCEPTION(StorageError, repository.read_since(0));
    }
};

QTEST_GUILESS_MAIN(TestLogsPresenter)
#include "test_logs_presenter.moc"

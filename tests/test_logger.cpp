/*
 * Exercises the logging helpers: placeholder substitution in format_log_message, and
 * LoggingManager's file output with its record layout, level filtering, exception records,
 * escaping of control characters, recreation after deletion, size-based rotation, buffered writes
 * and concurrent writers. Each test opens a LoggingManager in a QTemporaryDir and reads the file
 * back line by line, checking the record heads against kRecordLine. Logs are shared across the
 * process by name, so every test takes a fresh name from unique_log_name, and Logger::named
 * reaches the same log from anywhere. The POSIX-only tests plant FIFOs and symbolic links at the
 * log's paths to check that opening and rotation never go through them.
 */
#include "helpers/logger.h"
#include "project_types.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace nolvar;

namespace {

// Every test uses a log name of its own: logs are process-wide by name.
QString unique_log_name()
{
    // The counter is static and atomic, so names stay distinct across calls and threads: the first
    // call gives test_log_0, the next test_log_1.
    static std::atomic<int> counter{0};
    return QStringLiteral("test_log_%1").arg(counter++);
}

// A file that cannot be opened reads as an empty array, so a missing file compares equal to empty
// content.
QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Succeeds only if the file opens and every byte is written; Truncate drops whatever the file
    // held before.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every entry below `root`, links included, relative to it.
QStringList entries_below(const QString &root)
{
    QStringList entries;
    // Hidden and System are added so that dot-files and dangling links are listed too; the walk
    // descends into subfolders.
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        entries.append(QDir(root).relativeFilePath(walk.next()));
    // Sorted so the result can be compared with a fixed list whatever order the walk took.
    entries.sort();
    return entries;
}

QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The text is split on line feeds only, so any carriage return stays inside a line.
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A final newline leaves an empty last piece, which is dropped: "a\nb\n" gives a, b and "" and
    // ends as two lines, and an empty file ends as no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Matches the head of a record: a timestamp with milliseconds after a comma, then the level padded
// to seven characters, each part ended by " | ". Continuation lines, such as an exception's
// detail, do not match.
const QRegularExpression
    kRecordLine(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \| (DEBUG  |INFO   |WARNING|ERROR  ) \| )"));

} // namespace

class TestLogger : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a template with the text it must become.
    void formats_templates_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The arguments are bound in formats_templates by row name.
        QTest::newRow("whole number") << "saved_versions=%s"
                                      << "saved_versions=3";
        QTest::newRow("truth value true") << "had_failures=%s"
                                          << "had_failures=True";
        QTest::newRow("truth value false") << "had_failures=%s"
                                           << "had_failures=False";
        QTest::newRow("text") << "Project '%s' has changed"
                              << "Project 'Alpha' has changed";
        QTest::newRow("two decimals") << "size=%.2f MB"
                                      << "size=1.50 MB";
        QTest::newRow("one decimal with percent") << "download=%.2fs (%.1f%%)"
                                                  << "download=2.00s (66.7%)";
        QTest::newRow("error as its message") << "failed: %s"
                                              << "failed: disk full";
        QTest::newRow("negative number") << "delta=%s"
                                         << "delta=-42";
        // A placeholder with no argument left for it is kept as written.
        QTest::newRow("missing argument stays") << "a=%s b=%s"
                                                << "a=1 b=%s";
        QTest::newRow("unknown placeholder stays") << "rate %x %s"
                                                   << "rate %x 7";
    }

    void formats_templates()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        // The rows cover int, bool, QString, double, an exception and qint64. Booleans come out as
        // True and False, an exception as its what() text, %.1f turns 66.666 into 66.7, and %%
        // leaves one percent sign.
        std::vector<LogArg> args;
        if (row == u"whole number")
            args = {3};
        else if (row == u"truth value true")
            args = {true};
        else if (row == u"truth value false")
            args = {false};
        else if (row == u"text")
            args = {QStringLiteral("Alpha")};
        else if (row == u"two decimals")
            args = {1.5};
        else if (row == u"one decimal with percent")
            args = {2.0, 66.666};
        else if (row == u"error as its message")
            args = {std::runtime_error("disk full")};
        else if (row == u"negative number")
            args = {qint64(-42)};
        else if (row == u"missing argument stays")
            args = {1};
        else if (row == u"unknown placeholder stays")
            args = {7};
        QCOMPARE(format_log_message(message, args), expected);
    }

    void writes_line_layout_and_levels()
    {
        QTemporaryDir dir;
        const QString name = unique_log_name();
        // The "nested/logs" folder does not exist yet; the manager creates it, and the file path
        // is that folder plus the name plus ".log".
        LoggingManager log(name, dir.filePath(QStringLiteral("nested/logs")));
        QCOMPARE(log.get_log_file_path(), dir.filePath(QStringLiteral("nested/logs/") + name + QStringLiteral(".log")));

        // Below the default level, so only three lines are expected.
        log.debug(QStringLiteral("hidden at the default level"));
        log.info(QStringLiteral("saved_versions=%s"), 3);
        // Without arguments the message is not read as a template and "100%" stays as it is; with
        // arguments %% collapses to one sign, as the ERROR line shows.
        log.warning(QStringLiteral("100% done"));
        log.error(QStringLiteral("ratio %s%%"), 5);

        const QStringList lines = read_lines(log.get_log_file_path());
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QVERIFY2(kRecordLine.match(line).hasMatch(), qPrintable(line));
        QVERIFY(lines[0].endsWith(QStringLiteral(" | INFO    | saved_versions=3")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" | WARNING | 100% done")));
        QVERIFY(lines[2].endsWith(QStringLiteral(" | ERROR   | ratio 5%")));
    }

    void exception_record_carries_the_failure()
    {
        QTemporaryDir dir;
        LoggingManager log(unique_log_name(), dir.path());
        // exception() is called inside the catch block, where the current exception is still
        // available to it.
        try {
            throw std::invalid_argument("bad project id");
        } catch (...) {
            log.exception(QStringLiteral("sync for %s failed"), QStringLiteral("P1"));
        }
        const QStringList lines = read_lines(log.get_log_file_path());
        // One ERROR record, then one continuation line with the exception's type and message,
        // which does not match the record head.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral(" | ERROR   | sync for P1 failed")));
        QVERIFY2(lines[1].contains(QStringLiteral("std::invalid_argument")), qPrintable(lines[1]));
        QVERIFY(lines[1].contains(QStringLiteral("bad project id")));
        QVERIFY(!kRecordLine.match(lines[1]).hasMatch());
    }

    void exception_record_names_where_our_error_arose()
    {
        QTemporaryDir dir;
        LoggingManager log(unique_log_name(), dir.path());
        // Set to the line after its own, which is the throw; a line put between the two breaks the
        // comparison at the raised-at check.
        int throw_line = 0;
        try {
            throw_line = __LINE__ + 1;
            throw StorageError(QStringLiteral("disk full"));
        } catch (...) {
            log.exception(QStringLiteral("storing failed"));
        }
        const QStringList lines = read_lines(log.get_log_file_path());
        // For a StorageError a third line names the file and line where it was thrown.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[1].contains(QStringLiteral("nolvar::StorageError: disk full")), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QStringLiteral("raised at test_logger.cpp:%1 in ").arg(throw_line)),
                 qPrintable(lines[2]));
        QVERIFY(!kRecordLine.match(lines[2]).hasMatch());
    }

    // A name from the service carries control characters: the record stays one line, the characters
    // show as escapes, and nothing else in the text changes.
    void control_characters_cannot_forge_records_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::newRow("line feed forging a record")
            << QStringLiteral("A\n2026-01-01 00:00:00,000 | INFO    | forged log line")
            << QStringLiteral("A\\n2026-01-01 00:00:00,000 | INFO    | forged log line");
        QTest::newRow("carriage return hiding the start")
            << QStringLiteral("A\rINFO | forged") << QStringLiteral("A\\rINFO | forged");
        QTest::newRow("escape sequence and bell") << QStringLiteral("A\x1b[2J\aB") << QStringLiteral("A\\e[2J\\x07B");
        // A QStringView with an explicit length of 5 keeps the embedded NUL, where a plain literal
        // would end at it.
        QTest::newRow("nul and delete") << QStringView(u"A\0B\u007fC", 5).toString() << QStringLiteral("A\\x00B\\x7fC");
        QTest::newRow("c1 control and line separator")
            << QString::fromUtf16(u"A\u009bB\u2028C") << QStringLiteral("A\\x9bB\\u2028C");
        QTest::newRow("tab") << QStringLiteral("A\tB") << QStringLiteral("A\\tB");
        QTest::newRow("plain text, backslashes and accents unchanged")
            << QString::fromUtf16(u"C:\\Proj\\n\u00e9w 100%") << QString::fromUtf16(u"C:\\Proj\\n\u00e9w 100%");
    }

    // The name is logged three ways: as an argument, as a message without arguments, and as the
    // text of a thrown StorageError.
    void control_characters_cannot_forge_records()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QTemporaryDir dir;
        LoggingManager log(unique_log_name(), dir.path());
        log.info(QStringLiteral("Project '%s' has changed"), name);
        log.warning(name); // without arguments: the message itself is escaped
        try {
            throw StorageError(name);
        } catch (...) {
            log.exception(QStringLiteral("storing failed"));
        }
        const QStringList lines = read_lines(log.get_log_file_path());
        // info, warning, the ERROR record, its type-and-message line and its raised-at line.
        QCOMPARE(lines.size(), 5);
        // section(" | ", 2) keeps everything after the second separator, that is, the message,
        // even when the message holds " | " itself.
        QCOMPARE(lines[0].section(QStringLiteral(" | "), 2), QStringLiteral("Project '%1' has changed").arg(written));
        QCOMPARE(lines[1].section(QStringLiteral(" | "), 2), written);
        // An error's text ends at a NUL (it travels as a C string); the rest is escaped as above.
        const QString error_text = written.section(QStringLiteral("\\x00"), 0, 0);
        QVERIFY2(lines[3].endsWith(QStringLiteral("nolvar::StorageError: ") + error_text), qPrintable(lines[3]));
        // Every character of every line must be at least 0x20 and not DEL, so no raw control
        // character survives anywhere, tab included.
        for (const QString &line : lines)
            for (const QChar c : line)
                QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f, qPrintable(line));
        // The raised-at line begins with two spaces, which keeps it apart from record heads.
        QVERIFY(lines[4].startsWith(QStringLiteral("  raised at ")));
#ifndef Q_OS_WIN
        // A raw carriage return would not split the lines above, but a terminal shows it.
        QFile file(log.get_log_file_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains('\r'));
#endif
    }

    void log_file_deleted_while_running_is_created_again()
    {
        QTemporaryDir dir;
        LoggingManager log(unique_log_name(), dir.path());
        log.info(QStringLiteral("before"));
        // The file is removed while the manager holds it open; the next record must land in a new
        // file at the same path, so "before" is gone.
        QVERIFY(QFile::remove(log.get_log_file_path()));

        log.info(QStringLiteral("after"));
        log.info(QStringLiteral("and on"));

        const QStringList lines = read_lines(log.get_log_file_path());
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral(" | INFO    | after")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" | INFO    | and on")));
    }

    void records_held_before_the_log_opens_are_written_when_it_does()
    {
        const QString name = unique_log_name();
        // A Logger taken by name before any manager exists for that name.
        std::shared_ptr<Logger> early = Logger::named(name);
        // Of the three records that follow, only "decided 1" reaches the file; the manager opened
        // later writes it before its own first record.
        early->hold_records_until_output(2);
        early->info(QStringLiteral("decided %s"), 1);
        early->debug(QStringLiteral("below the level"));
        early->warning(QStringLiteral("beyond the limit"));

        QTemporaryDir dir;
        LoggingManager log(name, dir.path());
        log.info(QStringLiteral("opened"));

        const QStringList lines = read_lines(log.get_log_file_path());
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral(" | INFO    | decided 1")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" | INFO    | opened")));
    }

    void second_manager_attaches_nothing()
    {
        QTemporaryDir first_dir;
        QTemporaryDir second_dir;
        const QString name = unique_log_name();
        LoggingManager first(name, first_dir.path());
        // Same name, another folder and a lower level: the second manager attaches nothing, so it
        // reports the first one's path, its debug record is still filtered at the first one's
        // level, and nothing is made in its folder.
        LoggingManager second(name, second_dir.path(), LogLevel::Debug);
        QCOMPARE(second.get_log_file_path(), first.get_log_file_path());

        second.debug(QStringLiteral("still below the first manager's level"));
        second.info(QStringLiteral("one line"));
        QCOMPARE(read_lines(first.get_log_file_path()).size(), 1);
        QVERIFY(!QFile::exists(QDir(second_dir.path()).filePath(name + QStringLiteral(".log"))));
    }

    void named_log_is_found_by_any_component()
    {
        QTemporaryDir dir;
        const QString name = unique_log_name();
        LoggingManager log(name, dir.path());
        // Logger::named returns the log the manager opened, so this record goes into the same
        // file.
        Logger::named(name)->info(QStringLiteral("from elsewhere: %s"), QStringLiteral("ok"));
        const QStringList lines = read_lines(log.get_log_file_path());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith(QStringLiteral("from elsewhere: ok")));
    }

    void unopenable_file_is_an_error()
    {
        QTemporaryDir dir;
        // A regular file stands where the manager would need a folder, so creating "blocker/logs"
        // fails and the constructor must throw.
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A folder cannot be created where a file stands.
        QVERIFY_THROWS_EXCEPTION(std::exception, LoggingManager(unique_log_name(), blocker + QStringLiteral("/logs")));
    }

#ifndef Q_OS_WIN
    // Whatever stands at the log file's path, opening the log finishes at once: what is not a regular
    // file is refused with the reason, and a link is never followed (neither its target nor the
    // file a dangling one names is written or made). "@" stands for a folder elsewhere.
    void log_path_that_is_no_regular_file_is_refused_data()
    {
        // kind is either "fifo" or the target of a link placed at the log's path, with "@"
        // replaced by the other folder's path.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO nobody reads") << QStringLiteral("fifo") << QStringLiteral("it is not a regular file");
        QTest::newRow("link to a file elsewhere")
            << QStringLiteral("@/kept.log") << QStringLiteral("it is a symbolic link, which the log never follows");
        QTest::newRow("link to a file that does not exist")
            << QStringLiteral("@/absent.log") << QStringLiteral("it is a symbolic link, which the log never follows");
        QTest::newRow("link to the log's own folder")
            << QStringLiteral("..") << QStringLiteral("it is a symbolic link, which the log never follows");
    }

    void log_path_that_is_no_regular_file_is_refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        QVERIFY(write_bytes(elsewhere.filePath(QStringLiteral("kept.log")), "kept\n"));
        const QString name = unique_log_name();
        const QString path = dir.filePath(name + QStringLiteral(".log"));
        if (kind == QStringLiteral("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QCOMPARE(::symlink(QFile::encodeName(QString(kind).replace(u'@', elsewhere.path())).constData(),
                               QFile::encodeName(path).constData()),
                     0);

        // Opening runs on another thread, so a blocked open shows up as a timeout rather than a
        // hung test; a LogFileError comes back as its message.
        auto opening = std::async(std::launch::async, [&]() -> QString {
            try {
                LoggingManager log(name, dir.path());
                log.info(QStringLiteral("a record that must go nowhere"));
                return QStringLiteral("opened");
            } catch (const LogFileError &error) {
                return QString::fromUtf8(error.what());
            }
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A reader lets a writer stuck on the FIFO go, so that the test ends and says why.
            const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            opening.wait();
            if (reader >= 0)
                ::close(reader);
            QFAIL("opening the log waited on what stands at its path");
        }
        // The refusal reads "Cannot open log file", the path, a colon and the reason from the row.
        QCOMPARE(opening.get(), QStringLiteral("Cannot open log file ") + path + QStringLiteral(": ") + reason);
        // The other folder still holds only kept.log with its first content: the dangling link's
        // target was not created and kept.log was not written.
        QCOMPARE(entries_below(elsewhere.path()), QStringList{QStringLiteral("kept.log")});
        QCOMPARE(read_bytes(elsewhere.filePath(QStringLiteral("kept.log"))), QByteArray("kept\n"));
    }

    // Rotation moves and removes the rotated files as directory entries: links planted among them
    // are moved along or removed, and nothing is written through them.
    void rotation_never_writes_through_a_link()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString kept = elsewhere.filePath(QStringLiteral("kept.log"));
        QVERIFY(write_bytes(kept, "kept\n"));
        const QString name = unique_log_name();
        const QString base = dir.filePath(name + QStringLiteral(".log"));
        // Places a link named base.N pointing at target.
        const auto plant = [&](int index, const QString &target) {
            return ::symlink(QFile::encodeName(target).constData(),
                             QFile::encodeName(base + u'.' + QString::number(index)).constData()) == 0;
        };
        // .1 and .3 point at kept.log and .2 dangles.
        QVERIFY(plant(1, kept));
        QVERIFY(plant(2, elsewhere.filePath(QStringLiteral("absent.log"))));
        QVERIFY(plant(3, kept));

        {
            // Each record is about 146 bytes, 36 of head, about 10 of "record i " and 100 of
            // filler, so a 300-byte file takes two records and the third forces a rotation; twelve
            // records rotate well past the three backups.
            LoggingManager log(name, dir.path(), LogLevel::Info, LoggingManager::ByteLimit{300}, 3);
            for (int i = 0; i < 12; ++i)
                log.info(QStringLiteral("record %s %s"), i, QString(100, u'r'));
        }

        QCOMPARE(read_bytes(kept), QByteArray("kept\n"));
        QCOMPARE(entries_below(elsewhere.path()), QStringList{QStringLiteral("kept.log")});
        // After rotation all four files are regular files holding records; none of the planted
        // links is left among them.
        for (const QString &file :
             QStringList{base, base + QStringLiteral(".1"), base + QStringLiteral(".2"), base + QStringLiteral(".3")}) {
            QVERIFY2(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink(), qPrintable(file));
            QVERIFY2(read_bytes(file).contains(" | record "), qPrintable(file));
        }
        // The newest record is the last line of the current file.
        QVERIFY(read_lines(base).last().contains(QStringLiteral(" | record 11 ")));
    }
#endif

    void rotates_by_size_keeping_five_backups()
    {
        QTemporaryDir dir;
        const QString name = unique_log_name();
        // 1 MiB limit and five backups.
        LoggingManager log(name, dir.path(), LogLevel::Info, LoggingManager::ByteLimit{1024 * 1024}, 5);
        const QString filler(1000, u'x');
        // 7 × 1024 = 7168 records of roughly a kilobyte each, more than six files can hold, so the
        // oldest records are dropped and the last index is 7167.
        for (int i = 0; i < 7 * 1024; ++i) // about 7 MiB
            log.info(QStringLiteral("line %s %s"), i, filler);

        const QString base = log.get_log_file_path();
        QVERIFY(QFile::exists(base));
        for (int i = 1; i <= 5; ++i) {
            const QString rotated = base + u'.' + QString::number(i);
            QVERIFY2(QFile::exists(rotated), qPrintable(rotated));
            // Each backup stays under the limit.
            QVERIFY(QFileInfo(rotated).size() < 1024 * 1024);
        }
        // No sixth backup is ever kept.
        QVERIFY(!QFile::exists(base + QStringLiteral(".6")));
        // The oldest lines are gone: the newest backup holds later lines than the oldest one.
        const QStringList oldest = read_lines(base + QStringLiteral(".5"));
        QVERIFY(!oldest.isEmpty());
        QVERIFY(!oldest.first().contains(QStringLiteral(" | line 0 ")));
        const QStringList current = read_lines(base);
        QVERIFY(current.last().contains(QStringLiteral(" | line 7167 ")));
    }

    void oversized_record_goes_whole_into_a_fresh_file()
    {
        QTemporaryDir dir;
        // 100-byte limit and two backups.
        LoggingManager log(unique_log_name(), dir.path(), LogLevel::Info, LoggingManager::ByteLimit{100}, 2);
        // An empty file is never rotated, even for a record beyond the limit.
        log.info(QString(300, u'a'));
        QVERIFY(!QFile::exists(log.get_log_file_path() + QStringLiteral(".1")));
        // The file now holds a record, so this second one rotates it first: the first record moves
        // to .1 and the current file holds only the second.
        log.info(QString(300, u'b'));
        QCOMPARE(read_lines(log.get_log_file_path()).size(), 1);
        QVERIFY(read_lines(log.get_log_file_path()).first().endsWith(QString(300, u'b')));
        QVERIFY(read_lines(log.get_log_file_path() + QStringLiteral(".1")).first().endsWith(QString(300, u'a')));
    }

    // While writes are buffered a record reaches the file within about 100 ms; a warning or an
    // error takes everything before it along at once, and so does the end of the buffering.
    void buffered_records_keep_their_order_and_reach_the_file()
    {
        QTemporaryDir dir;
        LoggingManager log(unique_log_name(), dir.path());
        const QString path = log.get_log_file_path();
        {
            // While this object lives, records may wait in memory instead of going straight to the
            // file.
            const BufferedLogWrites buffered(&log);
            log.info(QStringLiteral("one"));
            log.debug(QStringLiteral("hidden at the default level"));
            log.info(QStringLiteral("two %s"), 2);
            // The warning flushes the two INFO records before it, so all three are in the file at
            // once.
            log.warning(QStringLiteral("three"));
            QStringList lines = read_lines(path);
            QCOMPARE(lines.size(), 3);
            QVERIFY(lines[0].endsWith(QStringLiteral(" | INFO    | one")));
            QVERIFY(lines[1].endsWith(QStringLiteral(" | INFO    | two 2")));
            QVERIFY(lines[2].endsWith(QStringLiteral(" | WARNING | three")));

            // Nothing else is written: the background flush brings it.
            log.info(QStringLiteral("four"));
            // Polls for up to 5000 ms until the background flush has written "four".
            QTRY_COMPARE_WITH_TIMEOUT(read_lines(path).size(), 4, 5000);
            QVERIFY(read_lines(path).last().endsWith(QStringLiteral(" | INFO    | four")));

            log.info(QStringLiteral("five"));
            try {
                throw std::runtime_error("disk full");
            } catch (...) {
                // The error flushes "five", then writes its record and the runtime_error line;
                // with no raised-at line that makes seven.
                log.exception(QStringLiteral("six"));
            }
            lines = read_lines(path);
            QCOMPARE(lines.size(), 7);
            QVERIFY(lines[4].endsWith(QStringLiteral(" | INFO    | five")));
            QVERIFY(lines[5].endsWith(QStringLiteral(" | ERROR   | six")));
            // "seven" stays in memory until the buffering object is destroyed at the end of the
            // scope, which writes it as line eight.
            log.info(QStringLiteral("seven"));
        }
        const QStringList lines = read_lines(path);
        QCOMPARE(lines.size(), 8);
        QVERIFY(lines[7].endsWith(QStringLiteral(" | INFO    | seven")));
    }

    // Records gathered in memory still rotate between the same records as records written one by
    // one: every file stays below the limit and holds whole lines, in order.
    void buffered_records_rotate_between_records()
    {
        QTemporaryDir dir;
        // Each line is about 105 bytes, 36 of head, about 8 of "line i " and 60 of filler, so a
        // 2000-byte file holds about nineteen and the hundred lines spread over roughly six files.
        LoggingManager log(unique_log_name(), dir.path(), LogLevel::Info, LoggingManager::ByteLimit{2000}, 20);
        const QString filler(60, u'z');
        {
            const BufferedLogWrites buffered(&log);
            for (int i = 0; i < 100; ++i)
                log.info(QStringLiteral("line %s %s"), i, filler);
        }
        const QString base = log.get_log_file_path();
        QStringList all;
        // Backups are read from the highest number, which is the oldest, down to .1, then the
        // current file, so the joined lines must run 0 to 99 with none lost, split or repeated.
        for (int i = 20; i >= 1; --i) {
            const QString rotated = base + u'.' + QString::number(i);
            if (!QFile::exists(rotated))
                continue;
            QVERIFY(QFileInfo(rotated).size() < 2000);
            all += read_lines(rotated);
        }
        QVERIFY(QFileInfo(base).size() < 2000);
        all += read_lines(base);
        QCOMPARE(all.size(), 100);
        for (int i = 0; i < 100; ++i)
            QVERIFY2(all[i].endsWith(QStringLiteral(" | INFO    | line %1 %2").arg(i).arg(filler)), qPrintable(all[i]));
    }

    void concurrent_writers_never_interleave()
    {
        QTemporaryDir dir;
        const QString name = unique_log_name();
        // Eight threads of 2500 records, each record about 450 bytes, make roughly 9 MB, so
        // several rotations happen while the threads are writing.
        LoggingManager log(name, dir.path(), LogLevel::Info, LoggingManager::ByteLimit{1024 * 1024}, 5);
        const QString filler(400, u'y');
        std::vector<std::thread> writers;
        for (int t = 0; t < 8; ++t) {
            // log and filler are captured by reference; both outlive the threads because every
            // thread is joined below.
            writers.emplace_back([&log, &filler, t] {
                for (int i = 0; i < 2500; ++i) {
                    // Every 500th record is an exception, five per thread, and the rest are INFO
                    // records.
                    if (i % 500 == 0) {
                        try {
                            throw std::runtime_error("writer failure");
                        } catch (...) {
                            log.exception(QStringLiteral("thread %s failure %s"), t, i);
                        }
                    } else {
                        log.info(QStringLiteral("thread %s line %s %s end"), t, i, filler);
                    }
                }
            });
        }
        for (auto &writer : writers)
            writer.join();

        const QString base = log.get_log_file_path();
        QVERIFY(!QFile::exists(base + QStringLiteral(".6")));
        // An INFO line must end with the whole 400-character filler and "end", so a record that
        // was cut off or mixed with another fails.
        const QRegularExpression whole(QStringLiteral(R"(\| thread \d line \d+ y{400} end$)"));
        QStringList files{base};
        for (int i = 1; i <= 5; ++i) {
            QVERIFY(QFile::exists(base + u'.' + QString::number(i)));
            files << base + u'.' + QString::number(i);
        }
        for (const QString &path : files) {
            const QStringList lines = read_lines(path);
            for (int k = 0; k < lines.size(); ++k) {
                const QString &line = lines[k];
                // An exception's continuation line must follow its own ERROR record in the same
                // file; one at the top of a file would mean a rotation fell between the two.
                if (line.contains(QStringLiteral("std::runtime_error: writer failure"))) {
                    QVERIFY(k > 0 && lines[k - 1].contains(QStringLiteral(" | ERROR   | thread ")));
                    continue;
                }
                // Any other line must begin with a complete record head.
                QVERIFY2(kRecordLine.match(line).hasMatch(), qPrintable(line.left(80)));
                if (line.contains(QStringLiteral(" | INFO    | ")))
                    QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(80)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"

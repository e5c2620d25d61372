#include "ui/client_mvp/presenter/kept_log_lines.h"
#include "ui/client_mvp/presenter/log_search.h"

#include <QTest>

using namespace nolvar;

namespace {

QString record(const char *level, int number)
{
    return QStringLiteral("2024-05-01 10:00:00,000 | %1 | message %2\n")
        .arg(QString::fromLatin1(level).leftJustified(7, QLatin1Char(' ')))
        .arg(number);
}

// Records of every level, every seventh an error with two trace lines under it, with Windows line
// ends where asked.
QString mixed_log(int records, bool crlf)
{
    const char *levels[] = {"INFO", "DEBUG", "WARNING", "INFO", "ERROR", "INFO", "WARNING"};
    QString text;
    for (int number = 0; number < records; ++number) {
        text += record(levels[number % 7], number);
        if (number % 7 == 4)
            text += QStringLiteral("Traceback %1\n  at step\n").arg(number);
    }
    if (crlf)
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

// What a text area shows after it is given the changes, as the Logs window gives them.
class TextArea {
public:
    void show(const QString &text) { lines_ = text.split(QLatin1Char('\n')); }
    void apply(const ShownLinesChange &change)
    {
        if (change.replaced) {
            show(change.appended);
            return;
        }
        lines_.remove(0, change.dropped_lines);
        const QStringList added = change.appended.split(QLatin1Char('\n'));
        lines_.last() += added.first();
        lines_.append(added.mid(1));
    }
    QString text() const { return lines_.join(QLatin1Char('\n')); }

private:
    QStringList lines_{QString()};
};

} // namespace

class TestLogSearch : public QObject {
    Q_OBJECT

private slots:
    // Whatever sizes the reads come in, the text area given the changes holds the shown text: the
    // newest lines within the limit, those of the chosen level, the trace lines with their record.
    void appended_changes_keep_the_text_area_equal_to_the_shown_lines_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("max_lines");
        QTest::addColumn<bool>("crlf");
        for (int choice : {0, 1, 2}) {
            for (int chunk : {1, 7, 100, 5000}) {
                QTest::addRow("choice %d, reads of %d characters, room for 40 lines", choice, chunk)
                    << choice << chunk << 40 << false;
                QTest::addRow("choice %d, reads of %d characters, Windows line ends", choice, chunk)
                    << choice << chunk << 1000 << true;
            }
        }
    }

    void appended_changes_keep_the_text_area_equal_to_the_shown_lines()
    {
        QFETCH(int, choice);
        QFETCH(int, chunk);
        QFETCH(int, max_lines);
        QFETCH(bool, crlf);
        KeptLogLines lines(max_lines);
        TextArea area;
        area.show(lines.set_choice(static_cast<LogLevelChoice>(choice)));
        const QString log = mixed_log(120, crlf);

        for (qsizetype at = 0; at < log.size(); at += chunk) {
            area.apply(lines.append(log.mid(at, chunk)));
            QCOMPARE(area.text(), lines.shown_text());
        }

        const QString expected_all = QString(log).remove(QLatin1Char('\r'));
        QStringList all_lines = expected_all.split(QLatin1Char('\n'));
        all_lines.removeLast();
        const QStringList newest = all_lines.mid(std::max<qsizetype>(0, all_lines.size() - (max_lines - 1)));
        QCOMPARE(lines.kept_lines(), newest.size());
        QString expected;
        bool error_record = false;
        for (const QString &line : newest) {
            const bool is_record = line.startsWith(QStringLiteral("2024-"));
            if (is_record)
                error_record = line.contains(QStringLiteral("| ERROR   |"));
            const bool warning = is_record && line.contains(QStringLiteral("| WARNING |"));
            const bool shown =
                choice == 0 || (choice == 1 && (warning || error_record)) || (choice == 2 && error_record);
            if (shown)
                expected += line + QLatin1Char('\n');
        }
        QCOMPARE(lines.shown_text(), expected);
    }

    void the_line_being_written_shows_under_all_only()
    {
        KeptLogLines lines;
        lines.append(record("ERROR", 1) + QStringLiteral("2024-05-01 10:00:00,000 | ERROR   | half"));
        QCOMPARE(lines.shown_lines(), 2);
        QCOMPARE(lines.shown_line(1), QStringLiteral("2024-05-01 10:00:00,000 | ERROR   | half"));
        QCOMPARE(lines.set_choice(LogLevelChoice::Errors), record("ERROR", 1));
        const ShownLinesChange change = lines.append(QStringLiteral(" done\n"));
        QCOMPARE(change.appended, QStringLiteral("2024-05-01 10:00:00,000 | ERROR   | half done\n"));
        QCOMPARE(change.first_changed_line, 1);
    }

    // Matches stay numbered by their lines while older lines go and new ones come.
    void matches_follow_the_lines_as_they_come_and_go()
    {
        KeptLogLines lines(10);
        LogSearch search;
        lines.replace(QStringLiteral("a x\nb\nc x x\n"));
        search.set_query(QStringLiteral("X"));
        search.reset(lines.first_shown_serial(), lines.shown_lines_from(0));
        QCOMPARE(search.count(), 3);
        QCOMPARE(search.count_text(), QStringLiteral("3 matches"));
        search.select_near(lines.first_shown_serial() + 2);
        QCOMPARE(search.count_text(), QStringLiteral("2 of 3"));
        QCOMPARE(search.current()->column, 2);

        // A line in two reads: its match counts once it is whole, and once only.
        for (const QString &read : {QStringLiteral("d x"), QStringLiteral("x\n")}) {
            const ShownLinesChange change = lines.append(read);
            search.update(lines.first_shown_serial(), lines.first_shown_serial() + change.first_changed_line,
                          lines.shown_lines_from(change.first_changed_line));
        }
        QCOMPARE(search.count(), 5);
        QCOMPARE(search.count_text(), QStringLiteral("2 of 5"));

        // Six more lines push the first four out: "a x" goes, "c x x" with the current match stays.
        const ShownLinesChange change = lines.append(QStringLiteral("1\n2\n3\n4\n5\n6\n"));
        search.update(lines.first_shown_serial(), lines.first_shown_serial() + change.first_changed_line,
                      lines.shown_lines_from(change.first_changed_line));
        QCOMPARE(change.dropped_lines, 1);
        QCOMPARE(search.count(), 4);
        QCOMPARE(search.count_text(), QStringLiteral("1 of 4"));
        QCOMPARE(search.current()->line - lines.first_shown_serial(), 1);
        QCOMPARE(lines.shown_line(1), QStringLiteral("c x x"));
    }
};

QTEST_GUILESS_MAIN(TestLogSearch)
#include "test_log_search.moc"

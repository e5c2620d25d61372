/*
 * Tests ProjectManager's timestamp parsing, its check for project changes since the last sync,
 * version selection by policy, download dedupe, retention clean-up and folder pruning. Each case
 * runs against a ProjectManagerFixture, whose fake database holds recorded rows and whose log
 * records every line written. Most tests are data-driven: a slot ending in _data builds named
 * rows, and QTest runs the slot of the same name once per row. Each test or row builds its own
 * fixture, so files, database rows and log lines from one case never reach another. Small helpers
 * turn "id@time" specs into ProjectVersion lists and write one-byte files to stand in for
 * downloaded archives.
 */
#include "helpers/iso_timestamp.h"
#include "project_manager.h"
#include "support/fake_sync_services.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// "id@time" per version; "id@" has no time.
QList<ProjectVersion> versions_from(const QStringList &specs)
{
    // section(u'@', 0, 0) takes the text before the first '@' as the id, and section(u'@', 1)
    // takes everything after it as the time. So "n1@" yields an empty time, which is how the tests
    // model a version with no time.
    QList<ProjectVersion> versions;
    for (const QString &spec : specs)
        versions.append(make_version(spec.section(u'@', 0, 0), spec.section(u'@', 1)));
    return versions;
}

// Keeps list order, so QCOMPARE against an expected list checks which versions were picked and
// also the order they come back in.
QStringList ids_of(const QList<ProjectVersion> &versions)
{
    QStringList ids;
    for (const ProjectVersion &version : versions)
        ids.append(version.id);
    return ids;
}

// Returns its argument unchanged, so a call can be nested where a recorded location is needed. The
// QFile closes when it goes out of scope, so the byte is on disk before the caller uses the path.
QString write_file(const QString &path)
{
    // Creates every missing parent folder first. Without this, nested storage paths such as
    // Alpha/v1/v1.zip could not be opened for writing.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Stops the whole run rather than one test, because every later check would otherwise run
    // against a file that does not exist.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("v");
    return path;
}

} // namespace

class TestVersionPolicy : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an input with the canonical UTC text expected from to_iso_string(): six
    // fraction digits and a +00:00 offset. The offset is subtracted to get UTC. For example, 12:00
    // at +02:00 becomes 10:00, and 01:00 at -03:30 becomes 04:30.
    void timestamp_accepts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected_utc");
        // Converts both literals from UTF-8, so the row name and both columns fit on one line per
        // case.
        const auto row = [](const char *name, const char *text, const char *expected) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(expected);
        };
        row("extended with Z", "2024-03-05T10:20:30Z", "2024-03-05T10:20:30.000000+00:00");
        row("extended with zero offset", "2024-03-05T10:20:30+00:00", "2024-03-05T10:20:30.000000+00:00");
        // Text with no offset is read as UTC, not as local time, so the expected value keeps the
        // same clock time.
        row("blank separator, no offset is UTC", "2024-03-05 10:20:30", "2024-03-05T10:20:30.000000+00:00");
        row("any single separator character", "2024-03-05x10:20", "2024-03-05T10:20:00.000000+00:00");
        row("basic date and time", "20240305T102030Z", "2024-03-05T10:20:30.000000+00:00");
        row("date alone is midnight", "2024-03-05", "2024-03-05T00:00:00.000000+00:00");
        row("basic date alone", "20240305", "2024-03-05T00:00:00.000000+00:00");
        // 2024-W10-2 is the Tuesday of ISO week 10, which is 5 March. That makes it equal to the
        // extended calendar rows above.
        row("week date extended", "2024-W10-2", "2024-03-05T00:00:00.000000+00:00");
        row("week date basic", "2024W102", "2024-03-05T00:00:00.000000+00:00");
        row("week without day is its Monday", "2024-W10", "2024-03-04T00:00:00.000000+00:00");
        // 2020 has 53 ISO weeks, and day 5 (Friday) of its week 53 falls on 1 January 2021. The
        // parsed date can therefore belong to the year after the one written.
        row("week 53 of a long year", "2020-W53-5T08:00", "2021-01-01T08:00:00.000000+00:00");
        // ISO week 1 starts on the Monday of the week that holds the year's first Thursday. For
        // 2025 that Monday is 30 December 2024.
        row("week 1 starting in the year before", "2025-W01-1", "2024-12-30T00:00:00.000000+00:00");
        row("hours only", "2024-03-05T10", "2024-03-05T10:00:00.000000+00:00");
        row("hours and minutes", "2024-03-05T10:20", "2024-03-05T10:20:00.000000+00:00");
        row("basic time", "2024-03-05T1020", "2024-03-05T10:20:00.000000+00:00");
        row("positive offset", "2024-03-05T12:00:00+02:00", "2024-03-05T10:00:00.000000+00:00");
        row("negative offset with minutes", "2024-03-05T01:00:00-03:30", "2024-03-05T04:30:00.000000+00:00");
        row("basic offset", "2024-03-05T12:00:00+0200", "2024-03-05T10:00:00.000000+00:00");
        row("offset in hours only", "2024-03-05T12:00:00+02", "2024-03-05T10:00:00.000000+00:00");
        // The seconds of the offset are subtracted too: 12:00:00 minus 2 h 0 min 30 s gives
        // 09:59:30.
        row("offset with seconds", "2024-03-05T12:00:00+02:00:30", "2024-03-05T09:59:30.000000+00:00");
        // 01:00 at +05:00 is 20:00 UTC on the day before. 2024 is a leap year, so that day is 29
        // February.
        row("offset crossing into a leap day", "2024-03-01T01:00+05:00", "2024-02-29T20:00:00.000000+00:00");
        row("short fraction", "2024-03-05T10:20:30.5Z", "2024-03-05T10:20:30.500000+00:00");
        row("comma fraction", "2024-03-05T10:20:30,25", "2024-03-05T10:20:30.250000+00:00");
        row("microseconds kept", "2024-03-05T10:20:30.123456Z", "2024-03-05T10:20:30.123456+00:00");
        // Digits past the sixth are dropped. Rounding .9999999999 would carry into the next
        // second.
        row("long fraction cut, not rounded", "2024-03-05T10:20:30.9999999999Z", "2024-03-05T10:20:30.999999+00:00");
        // 10:20:30.75 at +01 gives 09:20:30.75 UTC, so basic time, fraction and hour-only offset
        // all combine in one input.
        row("basic seconds with fraction", "20240305T102030.75+01", "2024-03-05T09:20:30.750000+00:00");
        row("surrounding white space", " \t2024-03-05T10:20:30Z\n", "2024-03-05T10:20:30.000000+00:00");
        row("before the epoch", "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500000+00:00");
    }

    // Also checks that ProjectManager's static _parse_utc_iso_timestamp returns the same optional
    // as the free function. Code reaching the parser through either entry then sees identical
    // results.
    void timestamp_accepts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected_utc);
        const auto parsed = parse_utc_iso_timestamp(text);
        QVERIFY2(parsed.has_value(), qPrintable(text));
        QCOMPARE(parsed->to_iso_string(), expected_utc);
        QCOMPARE(ProjectManager::_parse_utc_iso_timestamp(text), parsed);
    }

    // Every row must give an empty optional. Rejected inputs include reduced forms (year alone,
    // year and month), ordinal dates, fractions of hours or minutes, mixed basic and extended
    // notation, and fields out of range.
    void timestamp_refuses_data()
    {
        QTest::addColumn<QString>("text");
        const auto row = [](const char *name, const char *text) { QTest::newRow(name) << QString::fromUtf8(text); };
        row("empty", "");
        row("white space only", "  \t ");
        row("words", "yesterday");
        row("year alone", "2024");
        row("year and month", "2024-03");
        row("basic year and month", "202403");
        row("ordinal date", "2024-065");
        row("basic ordinal date", "2024065");
        row("ordinal date with time", "2024-065T10:00");
        row("fraction of hours", "2024-03-05T10.5");
        row("fraction of minutes", "2024-03-05T10:30.5");
        row("fraction without digits", "2024-03-05T10:20:30.");
        row("day out of month", "2024-02-30");
        row("29 February outside a leap year", "2023-02-29");
        row("month 13", "2024-13-01");
        row("year zero", "0000-01-01");
        row("hour 24", "2024-03-05T24:00");
        row("minute 60", "2024-03-05T10:60");
        row("second 60", "2024-03-05T10:59:60");
        row("half extended date", "2024-0305");
        row("half extended time", "2024-03-05T10:2030");
        row("separator without time", "2024-03-05T");
        row("one-digit hour", "2024-03-05T9:00");
        row("offset of 24 hours", "2024-03-05T10:20:30+24:00");
        row("blank before offset", "2024-03-05T10:20:30 +02:00");
        row("offset without time", "2024-03-05+");
        row("lower-case z", "2024-03-05T10:20:30z");
        row("Z twice", "2024-03-05T10:20:30ZZ");
        row("trailing text", "2024-03-05T10:20:30Z junk");
        row("week 53 of a short year", "2021-W53-1");
        row("week day 8", "2024-W10-8");
        row("week 0", "2024-W00-1");
        row("non-ASCII digits", "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-03-05");
    }

    void timestamp_refuses()
    {
        QFETCH(QString, text);
        // Only checks that no value comes back, so any reason for refusal passes.
        QVERIFY2(!parse_utc_iso_timestamp(text).has_value(), qPrintable(text));
    }

    // The parsed values keep microseconds, so two inputs one microsecond apart compare as ordered.
    // QDateTime holds only milliseconds, so to_qdatetime() makes the same pair equal. The result
    // must still be in UTC.
    void timestamps_keep_microsecond_order()
    {
        const auto earlier = parse_utc_iso_timestamp(QStringLiteral("2024-03-05T10:20:30.123456Z"));
        const auto later = parse_utc_iso_timestamp(QStringLiteral("2024-03-05T10:20:30.123457Z"));
        QVERIFY(earlier && later);
        QVERIFY(*earlier < *later);
        QCOMPARE(earlier->to_qdatetime(), later->to_qdatetime());
        QCOMPARE(earlier->to_qdatetime().timeSpec(), Qt::UTC);
    }

    // The expected result is true only when the project time parses and is strictly later than the
    // checkpoint. Equal instants written at different offsets count as no change. A missing or
    // unreadable checkpoint counts as changed. A missing or unreadable project time counts as
    // unchanged.
    void project_change_test_data()
    {
        QTest::addColumn<QString>("project_time");
        QTest::addColumn<QString>("checkpoint");
        QTest::addColumn<bool>("changed");
        QTest::newRow("later than checkpoint") << "2024-03-05T10:00:00Z"
                                               << "2024-03-05T09:00:00Z" << true;
        QTest::newRow("equal to checkpoint") << "2024-03-05T10:00:00Z"
                                             << "2024-03-05T10:00:00Z" << false;
        QTest::newRow("earlier than checkpoint") << "2024-03-05T08:00:00Z"
                                                 << "2024-03-05T09:00:00Z" << false;
        QTest::newRow("same instant at another offset") << "2024-03-05T12:00:00+02:00"
                                                        << "2024-03-05T10:00:00Z" << false;
        QTest::newRow("no checkpoint yet") << "2024-03-05T10:00:00Z"
                                           << "" << true;
        QTest::newRow("unreadable checkpoint") << "2024-03-05T10:00:00Z"
                                               << "garbage" << true;
        QTest::newRow("project without time") << ""
                                              << "2024-03-05T09:00:00Z" << false;
        QTest::newRow("unreadable project time") << "garbage"
                                                 << "" << false;
    }

    void project_change_test()
    {
        QFETCH(QString, project_time);
        QFETCH(QString, checkpoint);
        QFETCH(bool, changed);
        // The function is static, so no fixture is needed.
        QCOMPARE(ProjectManager::_is_project_changed_since_sync(project_time, checkpoint), changed);
    }

    // Each row lists versions, a policy name, a count for last_n, a threshold for
    // updated_after_time, the expected ids in order, and whether the fallback warning should be
    // logged.
    void policy_selection_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("last_n");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("warns");

        // The five times are out of listing order: a, b, c, d and e fall on days 1, 3, 5, 2 and 4.
        // Latest first is therefore c, e, b, d, a.
        const QStringList five = strings({"a@2024-01-01T10:00:00Z", "b@2024-01-03T10:00:00Z", "c@2024-01-05T10:00:00Z",
                                          "d@2024-01-02T10:00:00Z", "e@2024-01-04T10:00:00Z"});
        QTest::newRow("all keeps every version in listing order")
            << five << "all" << 3 << "" << strings({"a", "b", "c", "d", "e"}) << false;
        // A policy name that is not recognised returns every version, as "all" does, and logs no
        // warning.
        QTest::newRow("unknown policy behaves as all")
            << five << "newest_only" << 1 << "" << strings({"a", "b", "c", "d", "e"}) << false;
        QTest::newRow("last_n picks the latest, latest first")
            << five << "last_n" << 3 << "" << strings({"c", "e", "b"}) << false;
        QTest::newRow("last_n larger than the listing orders all")
            << five << "last_n" << 10 << "" << strings({"c", "e", "b", "d", "a"}) << false;
        // Zero and negative counts both keep one version, the latest: c on day 5.
        QTest::newRow("last_n zero counts as one") << five << "last_n" << 0 << "" << strings({"c"}) << false;
        QTest::newRow("last_n negative counts as one") << five << "last_n" << -4 << "" << strings({"c"}) << false;
        // Retention orders equal times the same way, so it keeps what the selection fetched.
        QTest::newRow("last_n equal times ordered by id, greatest first")
            << strings({"x@2024-01-01T10:00:00Z", "y@2024-01-02T10:00:00Z", "z@2024-01-02T10:00:00Z",
                        "w@2024-01-02T10:00:00Z"})
            << "last_n" << 2 << "" << strings({"z", "y"}) << false;
        // Untimed versions rank after all timed ones. Among them, the greater id comes first, so
        // with three kept n2 follows t2 and t1.
        QTest::newRow("last_n versions without time come last")
            << strings({"n1@", "t1@2024-01-01T10:00:00Z", "n2@", "t2@2024-01-02T10:00:00Z"}) << "last_n" << 3 << ""
            << strings({"t2", "t1", "n2"}) << false;
        // The service does not always write a time in one form; text order would invert these.
        QTest::newRow("last_n compares instants: an offset against Z")
            << strings({"z@2024-01-01T12:00:00+02:00", "u@2024-01-01T11:00:00Z"}) << "last_n" << 1 << ""
            << strings({"u"}) << false;
        // 10:00:00.300 is later than 10:00:00. As text, ".300Z" sorts before "Z" because '.'
        // precedes 'Z', so text order would rank it earlier.
        QTest::newRow("last_n compares instants: a fraction against none")
            << strings({"frac@2024-01-01T10:00:00.300Z", "whole@2024-01-01T10:00:00Z"}) << "last_n" << 1 << ""
            << strings({"frac"}) << false;
        // .500100 is 100 microseconds after .500, so comparing at millisecond precision would see
        // a tie.
        QTest::newRow("last_n compares instants: microseconds against milliseconds")
            << strings({"milli@2024-01-01T10:00:00.500Z", "micro@2024-01-01T10:00:00.500100Z"}) << "last_n" << 1 << ""
            << strings({"micro"}) << false;
        // b and a are the same instant, 10:00 UTC; c is an hour earlier at 09:00. The tie goes to
        // the greater id, so with two kept the result is b then a.
        QTest::newRow("last_n equal instants in two forms ordered by id")
            << strings({"b@2024-01-01T12:00:00+02:00", "a@2024-01-01T10:00:00.000Z", "c@2024-01-01T09:00:00Z"})
            << "last_n" << 2 << "" << strings({"b", "a"}) << false;
        // "yesterday" does not parse and ranks with the empty time after "ok". Between those two,
        // "none" wins on id, so it is second.
        QTest::newRow("last_n unreadable times come last, as missing ones")
            << strings({"bad@yesterday", "ok@2024-01-01T10:00:00Z", "none@"}) << "last_n" << 2 << ""
            << strings({"ok", "none"}) << false;
        // Keeps versions at or after the threshold: b (day 3), c (day 5) and e (day 4). They stay
        // in listing order rather than time order.
        QTest::newRow("after-time keeps equal and later in listing order")
            << five << "updated_after_time" << 3 << "2024-01-03T10:00:00+00:00" << strings({"b", "c", "e"}) << false;
        // The threshold 12:00 at +02:00 equals 10:00Z, so "same" passes as equal and "early"
        // misses by one second.
        QTest::newRow("after-time threshold at an offset equals a Z time")
            << strings({"early@2024-01-01T09:59:59Z", "same@2024-01-01T10:00:00Z"}) << "updated_after_time" << 3
            << "2024-01-01T12:00:00+02:00" << strings({"same"}) << false;
        // A version without a readable time cannot be compared with the threshold, so it is
        // dropped rather than kept.
        QTest::newRow("after-time drops missing and unreadable times")
            << strings({"none@", "bad@yesterday", "ok@2024-02-01T00:00:00Z"}) << "updated_after_time" << 3
            << "2024-01-01T00:00:00Z" << strings({"ok"}) << false;
        // Only these two rows expect the warning. Both the empty and the malformed threshold keep
        // every version in listing order.
        QTest::newRow("after-time with empty threshold falls back to all")
            << five << "updated_after_time" << 3 << "" << strings({"a", "b", "c", "d", "e"}) << true;
        QTest::newRow("after-time with malformed threshold falls back to all")
            << five << "updated_after_time" << 3 << "2024-13-45" << strings({"a", "b", "c", "d", "e"}) << true;
    }

    // Uses a fixture because _select_versions_for_policy is a member and writes its warning to the
    // fixture's log.
    void policy_selection()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, policy);
        QFETCH(int, last_n);
        QFETCH(QString, threshold);
        QFETCH(QStringList, expected);
        QFETCH(bool, warns);

        ProjectManagerFixture fixture;
        const auto selected =
            fixture.manager->_select_versions_for_policy(versions_from(listed), policy, last_n, threshold);
        QCOMPARE(ids_of(selected), expected);
        // The expected warning ends with the threshold text exactly as given, so an empty
        // threshold yields the prefix alone.
        const QString warning =
            QStringLiteral("WARNING | Invalid updated_after_time_utc for version policy; falling back to all "
                           "versions: ") +
            threshold;
        // Requires the warning when the row expects a fallback and forbids it in every other row.
        QCOMPARE(fixture.log.lines().contains(warning), warns);
    }

    // The rows show that a candidate is skipped only when a recorded row has the same trimmed id
    // and the same instant, and a regular file exists at the recorded location. Any other
    // combination is fetched.
    void dedupe_decision_data()
    {
        QTest::addColumn<QString>("candidate_id");
        QTest::addColumn<QString>("candidate_time");
        QTest::addColumn<QString>("recorded_id");
        QTest::addColumn<QString>("recorded_time");
        // "missing" records a location where nothing is written. "none" records an empty location.
        QTest::addColumn<QString>("recorded_file"); // "file", "folder", "missing" or "none" (empty location)
        QTest::addColumn<bool>("downloads");

        const QString t = QStringLiteral("2024-01-01T10:00:00Z");
        QTest::newRow("stored unchanged is skipped") << "v1" << t << "v1" << t << "file" << false;
        QTest::newRow("not recorded is fetched") << "v1" << t << "other" << t << "file" << true;
        QTest::newRow("file removed by hand is fetched again") << "v1" << t << "v1" << t << "missing" << true;
        QTest::newRow("empty recorded location is fetched") << "v1" << t << "v1" << t << "none" << true;
        QTest::newRow("changed time is fetched again") << "v1" << t << "v1"
                                                       << "2024-01-01T11:00:00Z"
                                                       << "file" << true;
        // The recorded time differs in text but means the same instant, so the match compares
        // parsed times.
        QTest::newRow("same instant written differently is no change") << "v1" << t << "v1"
                                                                       << "2024-01-01T10:00:00+00:00"
                                                                       << "file" << false;
        // An empty id never counts as already stored, even when a row with an empty id and a file
        // exists.
        QTest::newRow("version without id is always fetched") << "" << t << "" << t << "file" << true;
        QTest::newRow("white space around ids and times is ignored")
            << " v1 " << QString(t + u' ') << "v1" << QString(u' ' + t) << "file" << false;
        // A folder at the location does not count as a stored file, so the version is fetched
        // again.
        QTest::newRow("a folder at the location is no stored file") << "v1" << t << "v1" << t << "folder" << true;
    }

    // Puts the recorded row and its file or folder in place, then asks which of the single
    // candidate must be downloaded. The last log line must give the counts, with the project shown
    // as "2 of 5" from the last two arguments.
    void dedupe_decision()
    {
        QFETCH(QString, candidate_id);
        QFETCH(QString, candidate_time);
        QFETCH(QString, recorded_id);
        QFETCH(QString, recorded_time);
        QFETCH(QString, recorded_file);
        QFETCH(bool, downloads);

        ProjectManagerFixture fixture;
        const QString location = QDir(fixture.storage_path()).filePath(QStringLiteral("Alpha/v1/v1.zip"));
        if (recorded_file == u"file")
            write_file(location);
        else if (recorded_file == u"folder")
            QDir().mkpath(location);
        // Every row is recorded under project "p1", the same id passed to the selection below.
        fixture.database->add_row(QStringLiteral("p1"), recorded_id, recorded_time,
                                  recorded_file == u"none" ? QString() : location);

        ProjectVersion candidate = make_version(candidate_id, candidate_time);
        const auto chosen = fixture.manager->_select_versions_to_download(QStringLiteral("p1"), {candidate},
                                                                          QStringLiteral("all"), 2, 5);
        QCOMPARE(chosen.size(), downloads ? 1 : 0);
        QCOMPARE(fixture.log.lines().last(),
                 QStringLiteral("INFO | Version dedupe for project 2 of 5 | policy=all | candidates=1 | "
                                "to_download=%1 | skipped_existing=%2")
                     .arg(downloads ? 1 : 0)
                     .arg(downloads ? 0 : 1));
    }

    // The stored version b is dropped, and c and a keep their listed order. With an empty project
    // id, every candidate is returned unchanged and nothing is logged.
    void dedupe_keeps_candidate_order_and_skips_without_project_id()
    {
        ProjectManagerFixture fixture;
        const QString t = QStringLiteral("2024-01-01T10:00:00Z");
        const QString stored = write_file(QDir(fixture.storage_path()).filePath(QStringLiteral("A/b/b.zip")));
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("b"), t, stored);
        const QList<ProjectVersion> candidates =
            versions_from({QStringLiteral("c@") + t, QStringLiteral("b@") + t, QStringLiteral("a@") + t});

        QCOMPARE(ids_of(fixture.manager->_select_versions_to_download(QStringLiteral("p1"), candidates,
                                                                      QStringLiteral("last_n"), 1, 1)),
                 strings({"c", "a"}));
        // Counts the log lines first, so the check below proves the call with no project id wrote
        // none.
        const int lines_before = static_cast<int>(fixture.log.lines().size());
        QCOMPARE(
            ids_of(fixture.manager->_select_versions_to_download(QString(), candidates, QStringLiteral("all"), 1, 1)),
            strings({"c", "b", "a"}));
        QCOMPARE(fixture.log.lines().size(), lines_before);
    }

    // Five recorded versions, one folder each, newest v5.
    void retention_keeps_newest_and_prunes_folders()
    {
        // Records v1 to v5 dated 1 to 5 January, each in its own folder, and places one file
        // outside the storage folder that must survive. The call asks for last_n with deletion on
        // and no failures, keeping 2, for project 1 of 3.
        ProjectManagerFixture fixture;
        const QDir storage(fixture.storage_path());
        for (int k = 1; k <= 5; ++k) {
            const QString id = QStringLiteral("v%1").arg(k);
            const QString location = write_file(storage.filePath(QStringLiteral("Alpha/%1/%1.zip").arg(id)));
            fixture.database->add_row(QStringLiteral("p1"), id, QStringLiteral("2024-01-0%1T10:00:00Z").arg(k),
                                      location);
        }
        const QString outside_file = write_file(fixture.home.filePath(QStringLiteral("elsewhere/keep.txt")));

        fixture.manager->_apply_delete_older_policy_if_needed(QStringLiteral("last_n"), true, false,
                                                              QStringLiteral("p1"), 2, 1, 3);

        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")), strings({"v4", "v5"}));
        // Removed ids are expected newest first: v3, then v2, then v1.
        QCOMPARE(fixture.database->deleted_version_ids(), strings({"v3", "v2", "v1"}));
        // Each removed version's folder is empty once its file goes, so it is pruned. Alpha itself
        // stays because v4 and v5 still live there.
        for (const char *gone : {"Alpha/v1", "Alpha/v2", "Alpha/v3"})
            QVERIFY2(!storage.exists(QString::fromUtf8(gone)), gone);
        QVERIFY(QFile::exists(storage.filePath(QStringLiteral("Alpha/v4/v4.zip"))));
        QVERIFY(QFile::exists(storage.filePath(QStringLiteral("Alpha/v5/v5.zip"))));
        QVERIFY(QFile::exists(outside_file));
        QCOMPARE(fixture.log.lines().last(),
                 QStringLiteral("INFO | Delete older versions applied for project 1 of 3 | keep_n=2 | removed_db=3 | "
                                "removed_files=3 | file_delete_failures=0"));
    }

    // Rows come from the database ordered by their time texts; the clean-up keeps the newest
    // instants whatever form the service wrote them in.
    void retention_keeps_newest_instants_data()
    {
        // Rows are recorded in the order listed. Each gets its own file so the kept ones can be
        // checked on disk.
        QTest::addColumn<QStringList>("recorded"); // "id@time"
        QTest::addColumn<int>("keep_n");
        QTest::addColumn<QStringList>("kept");

        QTest::newRow("a fraction against none")
            << strings({"whole@2024-01-01T10:00:00Z", "frac@2024-01-01T10:00:00.300Z"}) << 1 << strings({"frac"});
        QTest::newRow("microseconds against milliseconds")
            << strings({"milli@2024-01-01T10:00:00.500Z", "micro@2024-01-01T10:00:00.500100Z"}) << 1
            << strings({"micro"});
        QTest::newRow("an offset against Z")
            << strings({"offset@2024-01-01T12:00:00+02:00", "zulu@2024-01-01T11:00:00Z"}) << 1 << strings({"zulu"});
        // "yesterday" cannot be parsed and ranks as the oldest, so with two kept it is the one
        // removed.
        QTest::newRow("unreadable time goes first")
            << strings({"bad@yesterday", "old@2020-01-01T00:00:00Z", "new@2024-01-01T00:00:00Z"}) << 2
            << strings({"new", "old"});
    }

    // Both lists are sorted before comparing, because only which rows remain matters, not the
    // order the database returns them in.
    void retention_keeps_newest_instants()
    {
        QFETCH(QStringList, recorded);
        QFETCH(int, keep_n);
        QFETCH(QStringList, kept);
        ProjectManagerFixture fixture;
        const QDir storage(fixture.storage_path());
        for (const QString &spec : recorded) {
            const QString id = spec.section(u'@', 0, 0);
            fixture.database->add_row(QStringLiteral("p1"), id, spec.section(u'@', 1),
                                      write_file(storage.filePath(QStringLiteral("Alpha/%1/%1.zip").arg(id))));
        }

        fixture.manager->_apply_delete_older_policy_if_needed(QStringLiteral("last_n"), true, false,
                                                              QStringLiteral("p1"), keep_n, 1, 1);

        QStringList ids = fixture.database->version_ids(QStringLiteral("p1"));
        ids.sort();
        kept.sort();
        QCOMPARE(ids, kept);
        for (const QString &id : kept)
            QVERIFY2(QFile::exists(storage.filePath(QStringLiteral("Alpha/%1/%1.zip").arg(id))), qPrintable(id));
    }

    // Keeping one leaves "new". "stuck" fails because its location is a folder with a file inside,
    // so its row stays and a warning names it. "gone" has nothing on disk and counts as a removed
    // file. "no-file" has an empty location, so its row goes without counting as a file. That
    // gives removed_db=2, removed_files=1 and failures=1.
    void retention_keeps_row_of_file_that_cannot_go()
    {
        ProjectManagerFixture fixture;
        const QDir storage(fixture.storage_path());
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("new"), QStringLiteral("2024-01-03"),
                                  write_file(storage.filePath(QStringLiteral("P/new/f.zip"))));
        // A folder where the file should be cannot be removed as a file.
        const QString stuck = storage.filePath(QStringLiteral("P/stuck/f.zip"));
        write_file(stuck + QStringLiteral("/inner.txt"));
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("stuck"), QStringLiteral("2024-01-02"), stuck);
        // Gone already: counts as removed, and its row goes.
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("gone"), QStringLiteral("2024-01-01"),
                                  storage.filePath(QStringLiteral("P/gone/f.zip")));
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("no-file"), QStringLiteral("2024-01-00"),
                                  QString());

        // Arguments are the project, keep 1, and project 2 of 2, which match the fields of the
        // expected summary line.
        fixture.manager->_cleanup_older_versions_for_project(QStringLiteral("p1"), 1, 2, 2);

        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")), strings({"new", "stuck"}));
        QVERIFY(QFileInfo(stuck).isDir());
        const QStringList lines = fixture.log.lines();
        QVERIFY(lines.contains(QStringLiteral("WARNING | Failed to delete old version file: ") + stuck));
        QCOMPARE(lines.last(), QStringLiteral("INFO | Delete older versions applied for project 2 of 2 | keep_n=1 | "
                                              "removed_db=2 | removed_files=1 | file_delete_failures=1"));
    }

    // Two versions with the same number derive the same folder and file name.
    void retention_spares_a_file_shared_with_a_kept_version()
    {
        // Both rows point at one file. The older row is removed, but the file stays because the
        // kept row still records that location.
        ProjectManagerFixture fixture;
        const QDir storage(fixture.storage_path());
        const QString shared = write_file(storage.filePath(QStringLiteral("P/7/f.zip")));
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("newer"), QStringLiteral("2024-01-02"), shared);
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("older"), QStringLiteral("2024-01-01"), shared);

        fixture.manager->_cleanup_older_versions_for_project(QStringLiteral("p1"), 1, 1, 1);

        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")), strings({"newer"}));
        QVERIFY(QFile::exists(shared));
    }

    // An empty last_line means nothing is logged at all. With only two recorded versions, the
    // policy, the deletion flag, earlier failures or a count not below the total each stop the
    // clean-up.
    void retention_does_nothing_unless_asked_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<bool>("delete_older");
        QTest::addColumn<bool>("had_failures");
        QTest::addColumn<int>("last_n");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("policy all") << "all" << true << false << 1 << "";
        QTest::newRow("deletion off") << "last_n" << false << false << 1 << "";
        QTest::newRow("project had failures")
            << "last_n" << true << true << 1
            << "WARNING | Skipping delete-older cleanup for project 1 of 1 because this project had download "
               "failures.";
        // Keeping two of two versions is skipped with an INFO line, not treated as a clean-up that
        // removes nothing.
        QTest::newRow("no more versions than kept")
            << "last_n" << true << false << 2
            << "INFO | Delete older versions skipped for project 1 of 1 | keep_n=2 | total_versions=2";
        // A count of zero is treated as one, so "old" is removed.
        QTest::newRow("zero keeps one")
            << "last_n" << true << false << 0
            << "INFO | Delete older versions applied for project 1 of 1 | keep_n=1 | removed_db=1 | "
               "removed_files=1 | file_delete_failures=0";
    }

    void retention_does_nothing_unless_asked()
    {
        QFETCH(QString, policy);
        QFETCH(bool, delete_older);
        QFETCH(bool, had_failures);
        QFETCH(int, last_n);
        QFETCH(QString, last_line);

        ProjectManagerFixture fixture;
        const QDir storage(fixture.storage_path());
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("old"), QStringLiteral("2024-01-01"),
                                  write_file(storage.filePath(QStringLiteral("P/old/f.zip"))));
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("new"), QStringLiteral("2024-01-02"),
                                  write_file(storage.filePath(QStringLiteral("P/new/f.zip"))));

        fixture.manager->_apply_delete_older_policy_if_needed(policy, delete_older, had_failures, QStringLiteral("p1"),
                                                              last_n, 1, 1);

        // Whether anything was deleted is inferred from the expected log line. Only the "zero
        // keeps one" row contains removed_db=1.
        const bool deletes = last_line.contains(QStringLiteral("removed_db=1"));
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")).size(), deletes ? 1 : 2);
        QCOMPARE(QFile::exists(storage.filePath(QStringLiteral("P/old/f.zip"))), !deletes);
        // An empty log compares as an empty string, which matches rows that expect no line.
        QCOMPARE(fixture.log.lines().isEmpty() ? QString() : fixture.log.lines().last(), last_line);
    }

    // Deleting the only file removes its now-empty folders up to, but not including, the storage
    // folder. A file outside storage still counts as deleted, yet stays on disk with its folders.
    // A location with nothing there also returns true.
    void deleting_last_file_prunes_project_folder_but_never_storage()
    {
        ProjectManagerFixture fixture;
        const QDir storage(fixture.storage_path());
        const QString only = write_file(storage.filePath(QStringLiteral("Solo/v1/f.zip")));
        QVERIFY(fixture.manager->_delete_local_file(only));
        QVERIFY(!storage.exists(QStringLiteral("Solo")));
        QVERIFY(storage.exists());

        // A file lying directly in the storage folder: the folder stays even when empty.
        const QString top = write_file(storage.filePath(QStringLiteral("top.zip")));
        QVERIFY(fixture.manager->_delete_local_file(top));
        QVERIFY(storage.exists());

        // Outside the storage folder nothing is removed: the row may go, the file and its folders stay.
        const QString outside = write_file(fixture.home.filePath(QStringLiteral("outside/v1/f.zip")));
        QVERIFY(fixture.manager->_delete_local_file(outside));
        QVERIFY(QFile::exists(outside));
        QVERIFY(QDir(fixture.home.filePath(QStringLiteral("outside/v1"))).exists());

        // Nothing at the location: nothing to remove, which is a success.
        QVERIFY(fixture.manager->_delete_local_file(storage.filePath(QStringLiteral("never/was.zip"))));
    }

    // The three nested empty folders are removed up to P/v1. P still holds a hidden file, so
    // pruning stops there; hidden entries count as contents.
    void pruning_stops_at_folders_with_entries()
    {
        ProjectManagerFixture fixture;
        const QDir storage(fixture.storage_path());
        QDir().mkpath(storage.filePath(QStringLiteral("P/v1/empty/deeper")));
        write_file(storage.filePath(QStringLiteral("P/.hidden")));
        // Starts from the deepest folder and walks upward.
        fixture.manager->_prune_empty_parent_dirs(storage.filePath(QStringLiteral("P/v1/empty/deeper")));
        QVERIFY(!storage.exists(QStringLiteral("P/v1")));
        QVERIFY(storage.exists(QStringLiteral("P/.hidden")));
    }

#ifdef Q_OS_UNIX
    // First, storage is configured through a symbolic link, and a file is written through it;
    // deleting that file must prune P in the real folder while the real storage folder stays. Then
    // storage is set to the real path, and a link inside it leads outside; pruning through that
    // link must leave the outside folder alone.
    void pruning_follows_links_only_inside_storage()
    {
        ProjectManagerFixture fixture;
        QTemporaryDir real_storage;
        // The manager's storage folder is reached through a link, as the
        // recorded locations are.
        const QString linked = fixture.home.filePath(QStringLiteral("linked-storage"));
        // On Unix, QFile::link makes a symbolic link from the second path to the first.
        QVERIFY(QFile::link(real_storage.path(), linked));
        // The last argument sets the storage folder. Here it is the link, so recorded locations
        // and the storage root are both spelled through it.
        fixture.manager->update_config(QStringLiteral("engineer"), QStringLiteral("secret"), linked);
        const QString file = write_file(linked + QStringLiteral("/P/v1/f.zip"));
        QVERIFY(fixture.manager->_delete_local_file(file));
        QVERIFY(!QDir(real_storage.path()).exists(QStringLiteral("P")));
        QVERIFY(QDir(real_storage.path()).exists());

        // A link inside the storage folder that leads outside: nothing outside is pruned.
        fixture.manager->update_config(QStringLiteral("engineer"), QStringLiteral("secret"), real_storage.path());
        const QString outside = fixture.home.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside + QStringLiteral("/v1"));
        QVERIFY(QFile::link(outside, real_storage.filePath(QStringLiteral("Escape"))));
        // outside/v1 is empty, so only the storage boundary keeps it from being removed.
        fixture.manager->_prune_empty_parent_dirs(real_storage.filePath(QStringLiteral("Escape/v1")));
        QVERIFY(QDir(outside + QStringLiteral("/v1")).exists());
    }
#endif
};

// No QApplication is needed because these tests create no widgets. The .moc include is required
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestVersionPolicy)
#include "test_version_policy.moc"

/*
 * Drives whole sync cycles of the project manager against fake cloud services, a fake database and
 * fake storage, and checks what each cycle leaves behind: the log trail, the report, the database
 * rows and the checkpoint. Each test builds a ProjectManagerFixture and seeds it with projects,
 * versions, faults or hooks on the fake API and database. It then runs sync_now or sync_now_report
 * and inspects what the fakes recorded. The helpers above the class match expected log lines with
 * placeholders for timings, poll conditions that other threads change, filter log lines by prefix
 * and build numbered versions. Tests that use threads coordinate through atomics and wait_until,
 * whose five-second cap keeps a missed signal from hanging the run.
 */
#include "helpers/rate_budget.h"
#include "project_manager.h"
#include "support/fake_sync_services.h"
#include "sync_limits.h"
#include "sync_wind_down.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using namespace nolvar;
using namespace nolvar::test;

// Lets DownloadFault be a QTest data column; addColumn and QFETCH need the type known to the
// meta-type system.
Q_DECLARE_METATYPE(nolvar::test::DownloadFault)

namespace {

const QString kRuleLine = QStringLiteral("INFO | ") + QString(60, u'=');

// Expected log lines: "{s}" stands for seconds with two decimals and "{p}"
// for a share with one decimal; everything else must match exactly.
void compare_trail(const QStringList &actual, const QStringList &expected)
{
    // Compares line by line over the shorter list first, so a mismatch reports the first differing
    // pair with both texts before the length check runs.
    for (qsizetype k = 0; k < std::min(actual.size(), expected.size()); ++k) {
        // Escaping first makes every character literal, so a pipe or dot in a log line is matched
        // as itself; the placeholders are then found in their escaped form, which is why the
        // replacements search for \{s\} rather than {s}.
        QString pattern = QRegularExpression::escape(expected[k]);
        // {s} becomes one or more digits, a dot and exactly two digits, so 0.03 or 12.50 matches
        // but 0.3 or 12 does not.
        pattern.replace(QStringLiteral("\\{s\\}"), QStringLiteral("\\d+\\.\\d\\d"));
        // {p} takes exactly one decimal, as in 42.5 for a share of the project's total time.
        pattern.replace(QStringLiteral("\\{p\\}"), QStringLiteral("\\d+\\.\\d"));
        // Anchored at both ends, so an actual line with an extra trailing field fails instead of
        // matching as a prefix.
        const QRegularExpression line(QStringLiteral("^") + pattern + QStringLiteral("$"));
        // The message gives the one-based position in the trail and both lines; a failing QVERIFY2
        // returns from this helper, not from the test that called it.
        QVERIFY2(line.match(actual[k]).hasMatch(),
                 qPrintable(
                     QStringLiteral("line %1\n  actual:   %2\n  expected: %3").arg(k + 1).arg(actual[k], expected[k])));
    }
    // Runs after the loop, so when the lengths differ, any mismatch in the shared part has already
    // been reported with its text.
    QCOMPARE(actual.size(), expected.size());
}

// Waits (a few seconds at most) until the condition holds; true when it did.
template <typename Condition> bool wait_until(Condition condition)
{
    // steady_clock keeps the deadline independent of changes to the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is checked before the clock, so one that already holds returns true at once,
    // without sleeping.
    while (!condition()) {
        // After five seconds the wait gives up and returns false. Tests wrap it in QVERIFY where a
        // timeout must fail, while hooks on worker threads ignore the result and simply go on.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Polls every two milliseconds and leaves the CPU to the threads whose progress the
        // condition watches.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Keeps the lines that begin with the prefix, in log order; tests use it to pick out one kind of
// line, such as the queued or stored lines of a cycle.
QStringList lines_starting(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

// Makes versions named prefix1 to prefixN with update times one minute apart. For prefix v and
// count 3 that gives v1, v2 and v3 at 10:01, 10:02 and 10:03 on 2024-02-01, which tests pair with
// project times such as 10:05.
QList<ProjectVersion> numbered_versions(const QString &prefix, int count)
{
    QList<ProjectVersion> versions;
    // Counting from one keeps the id and the minute equal, so v12 is stamped 10:12; the minute is
    // zero-padded to two digits.
    for (int k = 1; k <= count; ++k)
        versions.append(make_version(prefix + QString::number(k),
                                     QStringLiteral("2024-02-01T10:%1:00Z").arg(k, 2, 10, QLatin1Char('0'))));
    return versions;
}

} // namespace

// Each private slot is one QTest case, and a slot ending in _data fills the table that its
// namesake reads with QFETCH, running that case once per row. Cases guarded elsewhere by platform
// checks are not involved here: every case builds its own fixture, so no state carries from one
// case to the next.
class TestSyncCycle : public QObject {
    Q_OBJECT

private slots:
    // Two known projects. Alpha has changed since the checkpoint and has one version; p-beta has
    // no name, no versions and a time before the checkpoint. The exact trail shows the changed
    // project fetched, the unchanged one still checked against the policy, and the checkpoint
    // moved to Alpha's time.
    void small_cycle_writes_its_whole_story()
    {
        ProjectManagerFixture fixture;
        // The stored checkpoint: Alpha's 2024-01-02T10:00:00Z is later than it, and p-beta's
        // 2023-12-31 is earlier.
        fixture.database->set_checkpoint(QStringLiteral("2024-01-01T00:00:00Z"));
        fixture.database->add_known_project(QStringLiteral("p-alpha"));
        fixture.database->add_known_project(QStringLiteral("p-beta"));
        // 1572864 bytes is 1.5 × 1048576, which the trail logs as size=1.50 MB.
        fixture.api->add_project(
            make_project(QStringLiteral("p-alpha"), QStringLiteral("Alpha"), QStringLiteral("2024-01-02T10:00:00Z")),
            {make_version(QStringLiteral("v1"), QStringLiteral("2024-01-02T10:00:00Z"), 1572864)});
        // An empty name: the trail refers to this project by its id, p-beta.
        fixture.api->add_project(
            make_project(QStringLiteral("p-beta"), QString(), QStringLiteral("2023-12-31T00:00:00Z")), {});

        // An empty selection means every listed project. last_n with 5 keeps up to five versions,
        // more than the one Alpha lists.
        const SyncReport report = fixture.manager->sync_now_report({}, QStringLiteral("last_n"), 5);

        // Timings vary from run to run, so every duration and share is a placeholder; all other
        // text must match exactly, including the order of the lines and the separator lines
        // between projects.
        compare_trail(fixture.log.lines(),
                      strings({
                          "INFO | ============================================================",
                          "INFO | PROJECT SYNC STARTED",
                          "INFO | last_sync_timestamp=2024-01-01T00:00:00Z",
                          "INFO | total_projects=2",
                          "INFO | Project 'Alpha' has changed since last sync, fetching the changes.",
                          "INFO | Version dedupe for project 1 of 2 | policy=last_n | candidates=1 | to_download=1 | "
                          "skipped_existing=0",
                          "INFO | Version policy applied for project 1 of 2 | policy=last_n | before=1 | after=1 | "
                          "updated_after_time_utc=",
                          "INFO | ============================================================",
                          "INFO | project 1 of 2 | Alpha | versions=1 | download_workers=1 | download_idle_timeout=20s "
                          "| download_timeout=none | download_retries=1",
                          "INFO | queued download for project 1 of 2 | version 1 of 1 | v1 | size=1.50 MB",
                          "INFO | stored project 1 of 2 | version 1 of 1 | v1 | attempts=1 | duration={s}s",
                          "INFO | project 1 of 2 timing | total={s}s | download={s}s ({p}%) | db={s}s ({p}%) | "
                          "other={s}s ({p}%)",
                          "INFO | elapsed sync time after project 1 of 2 | {s}s",
                          "INFO | ============================================================",
                          "INFO | Project 'p-beta' not marked as changed since last sync; checking selected "
                          "versions/policy.",
                          "INFO | Version dedupe for project 2 of 2 | policy=last_n | candidates=0 | to_download=0 | "
                          "skipped_existing=0",
                          "INFO | Version policy applied for project 2 of 2 | policy=last_n | before=0 | after=0 | "
                          "updated_after_time_utc=",
                          "INFO | ============================================================",
                          "INFO | project 2 of 2 | p-beta | versions=0 | download_workers=1 | "
                          "download_idle_timeout=20s | download_timeout=none | download_retries=1",
                          "INFO | project 2 of 2 timing | total={s}s | download={s}s ({p}%) | db={s}s ({p}%) | "
                          "other={s}s ({p}%)",
                          "INFO | elapsed sync time after project 2 of 2 | {s}s",
                          "INFO | ============================================================",
                          "INFO | ============================================================",
                          "INFO | PROJECT SYNC FINISHED",
                          "INFO | saved_versions=1",
                          "INFO | had_failures=False",
                          "INFO | new_last_sync_timestamp=2024-01-02T10:00:00Z",
                          "INFO | ============================================================",
                      }));

        QCOMPARE(report.saved_versions, 1);
        QVERIFY(!report.had_failures());
        QVERIFY(report.checkpoint_updated);
        // Exactly one checkpoint write, with Alpha's time: p-beta's older time never lowers it.
        QCOMPARE(fixture.database->checkpoint_writes(), strings({"2024-01-02T10:00:00Z"}));
        // Both projects are saved, even the one with nothing to download.
        QCOMPARE(fixture.database->saved_projects().size(), 2);
        const auto rows = fixture.database->rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].project_id, QStringLiteral("p-alpha"));
        // The stored file sits under the storage folder at Alpha/v1/v1.zip, under the project's
        // name rather than its id, and must exist on disk.
        QCOMPARE(rows[0].location, QDir(fixture.storage_path()).filePath(QStringLiteral("Alpha/v1/v1.zip")));
        QVERIFY(QFile::exists(rows[0].location));
        // Downloads go out without a token or host: only absolute addresses are fetched.
        QCOMPARE(fixture.api->download_requests(),
                 (QList<APIRequestData>{APIRequestData{download_url_for(QStringLiteral("v1")), QString(), QString()}}));
    }

    // Each row gives the stored checkpoint, the selected ids, the since-value expected in every
    // listing request, the projects whose versions are listed (in order), and the discovery line
    // expected as the fourth log line. An empty discovery line means no such line may appear at
    // all.
    void since_value_is_always_sent_data()
    {
        QTest::addColumn<QString>("checkpoint");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("expected_since");
        QTest::addColumn<QStringList>("synced_projects");
        QTest::addColumn<QString>("discovery_line");

        QTest::newRow("checkpoint without selection")
            << "2024-01-01T00:00:00Z" << QStringList() << "2024-01-01T00:00:00Z" << strings({"p1", "p2"}) << "";
        // With no checkpoint the since-value is still sent, as empty text rather than left out.
        QTest::newRow("first cycle sends empty text") << "" << QStringList() << "" << strings({"p1", "p2"}) << "";
        // The checkpoint keeps the text the service wrote; the service is asked in one form,
        // rounded down so that nothing new is missed.
        QTest::newRow("checkpoint with an offset and a fraction goes as whole UTC seconds")
            << "2024-01-01T02:30:15.900+02:00" << QStringList() << "2024-01-01T00:30:15Z" << strings({"p1", "p2"})
            << "";
        // Rounded down, never up: 23:59:59.999999Z goes as 23:59:59Z and stays on the same day.
        // Likewise 02:30:15.900+02:00 above goes as 00:30:15Z.
        QTest::newRow("checkpoint with microseconds goes as whole seconds")
            << "2023-12-31T23:59:59.999999Z" << QStringList() << "2023-12-31T23:59:59Z" << strings({"p1", "p2"}) << "";
        // A time with no offset is read as UTC and is sent with a Z.
        QTest::newRow("checkpoint without an offset is UTC")
            << "2024-01-01T00:00:00" << QStringList() << "2024-01-01T00:00:00Z" << strings({"p1", "p2"}) << "";
        // The selected ids are trimmed, blanks dropped and duplicates merged, so four entries give
        // the one id p2 and the line counts selected_project_ids=1. With a selection the
        // since-value is empty, because discovery lists every project.
        QTest::newRow("selection lists everything, cleaned ids make one")
            << "2024-01-01T00:00:00Z" << strings({" p2", "p2 ", "", "  "}) << "" << strings({"p2"})
            << "INFO | Using full project discovery because selected project filters are active "
               "(selected_project_ids=1)";
        // p9 is not in the listing, so only p1 is synced; the discovery line still counts the two
        // ids as selected.
        QTest::newRow("selected id the cloud does not list")
            << "2024-01-01T00:00:00Z" << strings({"p9", "p1"}) << "" << strings({"p1"})
            << "INFO | Using full project discovery because selected project filters are active "
               "(selected_project_ids=2)";
    }

    void since_value_is_always_sent()
    {
        QFETCH(QString, checkpoint);
        QFETCH(QStringList, selected);
        QFETCH(QString, expected_since);
        QFETCH(QStringList, synced_projects);
        QFETCH(QString, discovery_line);

        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(checkpoint);
        fixture.database->add_known_project(QStringLiteral("p1"));
        fixture.database->add_known_project(QStringLiteral("p2"));
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()), {});
        fixture.api->add_project(make_project(QStringLiteral("p2"), QStringLiteral("Two"), QString()), {});

        fixture.manager->sync_now(selected);

        // Exactly one project listing per cycle, and its since-value is present even when it is
        // empty text.
        const auto since_sent = fixture.api->project_listing_since();
        QCOMPARE(since_sent.size(), 1);
        QVERIFY(since_sent[0].has_value());
        QCOMPARE(*since_sent[0], expected_since);
        // Version listings follow synced_projects in order, so projects outside the selection are
        // never asked for their versions.
        QCOMPARE(fixture.api->version_listing_order(), synced_projects);
        // Each synced project gets exactly one version listing, with the same since-value as the
        // project listing.
        for (const QString &project : synced_projects)
            QCOMPARE(fixture.api->version_listing_since(project),
                     (QList<std::optional<QString>>{std::optional<QString>(expected_since)}));
        QStringList saved;
        for (const ProjectData &project : fixture.database->saved_projects())
            saved.append(project.id);
        QCOMPARE(saved, synced_projects);
        const QStringList lines = fixture.log.lines();
        // total_projects counts the projects that were synced, after the selection filter.
        QCOMPARE(lines.contains(QStringLiteral("INFO | total_projects=%1").arg(synced_projects.size())), true);
        // Index 3 follows the separator, the started line and the checkpoint line, so the
        // discovery line comes before total_projects.
        if (!discovery_line.isEmpty())
            QCOMPARE(lines[3], discovery_line);
        else
            QCOMPARE(fixture.log.count_containing(QStringLiteral("Using full project discovery")), 0);
    }

    // p1's time is 09:00 and its versions run up to 12:00; p2 has no versions and the time given
    // per row. Worked: with p2 at 08:00, the newest project time is p1's 09:00, so the checkpoint
    // stops there and not at version b's 12:00.
    void checkpoint_moves_to_greatest_text_data()
    {
        QTest::addColumn<QString>("checkpoint");
        QTest::addColumn<QString>("empty_project_time");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("written");
        // Versions newer than every project time the listing showed may have company that landed
        // after their project was listed: the checkpoint stops at the newest project time.
        QTest::newRow("capped at the newest listed project time") << "2024-03-04T00:00:00Z"
                                                                  << "2024-03-05T08:00:00Z"
                                                                  << "2024-03-05T09:00:00Z" << true;

        // p2's 13:00 is later than every version and becomes the checkpoint, although p2 had
        // nothing to download.
        QTest::newRow("a project without versions still counts") << "2024-03-04T00:00:00Z"
                                                                 << "2024-03-05T13:00:00Z"
                                                                 << "2024-03-05T13:00:00Z" << true;
        // Both project times are before the stored 2024-03-06 checkpoint, so it stays and nothing
        // is written.
        QTest::newRow("nothing newer than the checkpoint") << "2024-03-06T00:00:00Z"
                                                           << "2024-03-05T13:00:00Z"
                                                           << "2024-03-06T00:00:00Z" << false;
    }

    // Two projects whose times the service wrote in different forms: the checkpoint moves to the
    // later instant, kept in the text the service wrote.
    void checkpoint_moves_to_latest_instant_data()
    {
        // Each row gives the stored checkpoint, two project times in different text forms, the
        // text the checkpoint should end as, and whether that text is written.
        QTest::addColumn<QString>("checkpoint");
        QTest::addColumn<QString>("first_time");
        QTest::addColumn<QString>("second_time");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("written");

        const QString old = QStringLiteral("2024-01-01T00:00:00Z");
        // 10:00:00.300Z is 300 ms after 10:00:00Z, so the text with the fraction wins and is kept
        // as written.
        QTest::newRow("a fraction against none") << old << "2024-03-05T10:00:00Z"
                                                 << "2024-03-05T10:00:00.300Z"
                                                 << "2024-03-05T10:00:00.300Z" << true;
        // .500100 is 100 microseconds after .500, so precision below the millisecond counts.
        QTest::newRow("microseconds against milliseconds") << old << "2024-03-05T10:00:00.500Z"
                                                           << "2024-03-05T10:00:00.500100Z"
                                                           << "2024-03-05T10:00:00.500100Z" << true;
        // 11:00+02:00 is 09:00 UTC, an hour before 10:00Z, so the Z text wins although its digits
        // read lower.
        QTest::newRow("an offset against Z") << old << "2024-03-05T11:00:00+02:00"
                                             << "2024-03-05T10:00:00Z"
                                             << "2024-03-05T10:00:00Z" << true;
        // An unreadable time never outranks a readable one, whichever order they are listed in.
        QTest::newRow("unreadable time never wins") << old << "garbage"
                                                    << "2024-03-05T10:00:00Z"
                                                    << "2024-03-05T10:00:00Z" << true;
        // The checkpoint 12:00+02:00 is 10:00 UTC. 11:00Z is later and replaces it, while 09:00Z
        // is earlier and does not.
        QTest::newRow("later than a checkpoint written at an offset") << "2024-03-05T12:00:00+02:00"
                                                                      << "2024-03-05T09:00:00Z"
                                                                      << "2024-03-05T11:00:00Z"
                                                                      << "2024-03-05T11:00:00Z" << true;
        // 10:00:00.000Z is the same instant as the checkpoint 12:00+02:00, and 09:00Z is earlier.
        // Nothing is later, so the checkpoint keeps its own text and is not written.
        QTest::newRow("same instant as the checkpoint in another form") << "2024-03-05T12:00:00+02:00"
                                                                        << "2024-03-05T10:00:00.000Z"
                                                                        << "2024-03-05T09:00:00Z"
                                                                        << "2024-03-05T12:00:00+02:00" << false;
    }

    void checkpoint_moves_to_latest_instant()
    {
        QFETCH(QString, checkpoint);
        QFETCH(QString, first_time);
        QFETCH(QString, second_time);
        QFETCH(QString, expected);
        QFETCH(bool, written);

        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(checkpoint);
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), first_time), {});
        fixture.api->add_project(make_project(QStringLiteral("p2"), QStringLiteral("Two"), second_time), {});

        // Neither project has versions, so only the two project times can move the checkpoint.
        const SyncReport report = fixture.manager->sync_now_report();

        // The report carries the resulting checkpoint whether or not it changed; the database sees
        // a write only when it did.
        QCOMPARE(report.new_last_sync_timestamp, expected);
        QCOMPARE(fixture.database->checkpoint_writes(), written ? QStringList{expected} : QStringList());
    }

    void checkpoint_moves_to_greatest_text()
    {
        QFETCH(QString, checkpoint);
        QFETCH(QString, empty_project_time);
        QFETCH(QString, expected);
        QFETCH(bool, written);

        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(checkpoint);
        // Versions a, b and c are out of time order and all later than p1's 09:00, yet only
        // project times decide the checkpoint.
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-03-05T09:00:00Z")),
            {make_version(QStringLiteral("a"), QStringLiteral("2024-03-05T10:00:00Z")),
             make_version(QStringLiteral("b"), QStringLiteral("2024-03-05T12:00:00Z")),
             make_version(QStringLiteral("c"), QStringLiteral("2024-03-05T11:00:00Z"))});
        fixture.api->add_project(make_project(QStringLiteral("p2"), QStringLiteral("Two"), empty_project_time), {});

        const SyncReport report = fixture.manager->sync_now_report();

        // All three versions are stored, whatever the checkpoint does.
        QCOMPARE(report.saved_versions, 3);
        QCOMPARE(report.new_last_sync_timestamp, expected);
        QCOMPARE(fixture.database->checkpoint_writes(), written ? QStringList{expected} : QStringList());
        // Stopping the checkpoint at a project time is no failure, so the not-updating warning
        // must not appear.
        QCOMPARE(fixture.log.count_containing(QStringLiteral("Not updating last_sync_timestamp")), 0);
        QVERIFY(fixture.log.lines().contains(QStringLiteral("INFO | new_last_sync_timestamp=") + expected));
    }

    // Each fault hits both attempts on v3. The network-error and broken-stream rows expect one
    // exception warning per attempt, so two; the refusal and stall rows expect none.
    void version_failing_both_attempts_holds_checkpoint_data()
    {
        QTest::addColumn<DownloadFault>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("exception_lines");
        QTest::newRow("server refuses") << DownloadFault::Refuse << "download_stream returned no content" << 0;
        QTest::newRow("connection fails")
            << DownloadFault::NetworkError << "connection refused by files.cloud.test" << 2;
        QTest::newRow("server stalls") << DownloadFault::Timeout << "no data for 20 seconds" << 0;
        QTest::newRow("stream breaks while stored")
            << DownloadFault::BrokenStream << "connection reset while reading" << 2;
    }

    void version_failing_both_attempts_holds_checkpoint()
    {
        QFETCH(DownloadFault, fault);
        QFETCH(QString, reason);
        QFETCH(int, exception_lines);

        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(QStringLiteral("2024-01-01T00:00:00Z"));
        // Five versions, v1 to v5, at 10:01 to 10:05, with the project time 10:05.
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-02-01T10:05:00Z")),
            numbered_versions(QStringLiteral("v"), 5));
        // Two faults for the two attempts allowed, so v3 fails for good.
        fixture.api->downloads_by_url[download_url_for(QStringLiteral("v3"))].faults = {fault, fault};
        // Recorded versions beyond N: retention must leave them alone in a project with a failure.
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("old"), QStringLiteral("2023-01-01"), QString());

        // Keep five, with the final true turning on the delete-older cleanup that the warning
        // below reports as skipped.
        const SyncReport report = fixture.manager->sync_now_report({}, QStringLiteral("last_n"), 5, true);

        // v1, v2, v4 and v5 are stored; with the old row kept, that makes five recorded versions.
        QCOMPARE(report.saved_versions, 4);
        QCOMPARE(report.failed_versions, 1);
        QVERIFY(report.had_failures());
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")).size(), 5);
        // One failed download keeps the checkpoint back for the whole cycle.
        QVERIFY(fixture.database->checkpoint_writes().isEmpty());
        // Exactly two attempts, matching download_retries=1 in the project header.
        QCOMPARE(fixture.api->download_attempts(download_url_for(QStringLiteral("v3"))), 2);

        const QStringList lines = fixture.log.lines();
        QCOMPARE(fixture.log.count_containing(QStringLiteral("WARNING | retrying download for version v3 | attempt 2 "
                                                             "of 2")),
                 1);
        // The only retry line is the one for v3; the other versions succeed at once.
        QCOMPARE(fixture.log.count_containing(QStringLiteral("WARNING | retrying download")), 1);
        QCOMPARE(fixture.log.count_containing(
                     QStringLiteral("WARNING | download raised an exception for version v3: ") + reason),
                 exception_lines);
        const QStringList failed = lines_starting(lines, QStringLiteral("WARNING | download failed"));
        QCOMPARE(failed.size(), 1);
        // The final failure line carries position 3 of 5, both attempts, a two-decimal duration
        // and the reason. The reason is escaped so that any regex characters in it match
        // literally.
        QVERIFY2(QRegularExpression(QStringLiteral("^WARNING \\| download failed for project 1 of 1 \\| version 3 of 5 "
                                                   "\\| v3 \\| attempts=2 \\| duration=\\d+\\.\\d\\ds \\| reason=") +
                                    QRegularExpression::escape(reason) + u'$')
                     .match(failed[0])
                     .hasMatch(),
                 qPrintable(failed[0]));
        QVERIFY(lines.contains(QStringLiteral("WARNING | Skipping delete-older cleanup for project 1 of 1 because this "
                                              "project had download failures.")));
        QCOMPARE(fixture.log.count_containing(
                     QStringLiteral("WARNING | Not updating last_sync_timestamp because one or more downloads failed")),
                 1);
        QVERIFY(lines.contains(QStringLiteral("INFO | had_failures=True")));
        // The finish block still reports 10:05 as the new timestamp, although nothing is written
        // to the database.
        QVERIFY(lines.contains(QStringLiteral("INFO | new_last_sync_timestamp=2024-02-01T10:05:00Z")));
        // The old row beyond N survives because this project had a failure.
        QVERIFY(fixture.database->version_ids(QStringLiteral("p1")).contains(QStringLiteral("old")));
    }

    // One stall on v2 is absorbed by the second attempt: no failure and no exception line,
    // attempts=2 logged, and the checkpoint moves to the project time 10:02.
    void version_failing_once_is_stored_by_second_attempt()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-02-01T10:02:00Z")),
            numbered_versions(QStringLiteral("v"), 2));
        fixture.api->downloads_by_url[download_url_for(QStringLiteral("v2"))].faults = {DownloadFault::Timeout};

        const SyncReport report = fixture.manager->sync_now_report();

        QCOMPARE(report.saved_versions, 2);
        QVERIFY(!report.had_failures());
        QCOMPARE(fixture.log.count_containing(QStringLiteral("WARNING | retrying download for version v2 | attempt 2 "
                                                             "of 2")),
                 1);
        QCOMPARE(fixture.log.count_containing(QStringLiteral("download raised an exception")), 0);
        QCOMPARE(fixture.log.count_containing(QStringLiteral("| version 2 of 2 | v2 | attempts=2 | duration=")), 1);
        QCOMPARE(fixture.database->checkpoint_writes(), strings({"2024-02-01T10:02:00Z"}));
    }

    // p2's version listing is refused with HTTP 502, while p1 and p3 list normally.
    void refused_version_listing_is_a_cycle_failure()
    {
        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(QStringLiteral("2024-01-01T00:00:00Z"));
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-05-01T00:00:00Z")),
            numbered_versions(QStringLiteral("a"), 2));
        fixture.api->add_project(
            make_project(QStringLiteral("p2"), QStringLiteral("Two"), QStringLiteral("2024-06-01T00:00:00Z")), {});
        // Replaces the version listing that add_project gave p2 with a failure, so the project
        // itself still appears in the project listing.
        fixture.api->versions_by_project[QStringLiteral("p2")] =
            Listing<ProjectVersion>::failure(QStringLiteral("HTTP 502"));
        fixture.api->add_project(
            make_project(QStringLiteral("p3"), QStringLiteral("Three"), QStringLiteral("2024-05-02T00:00:00Z")),
            numbered_versions(QStringLiteral("c"), 1));
        // Both p1 and p2 hold more recorded versions than the policy keeps.
        for (const char *project : {"p1", "p2"})
            for (const char *id : {"old1", "old2", "old3"})
                fixture.database->add_row(QString::fromUtf8(project),
                                          QString::fromUtf8(project) + u'-' + QString::fromUtf8(id),
                                          QStringLiteral("2023-01-0") + QString::fromUtf8(id).right(1), QString());

        // Keep two per project with cleanup on. p1 then holds a1, a2 and three old rows, five in
        // all; p2 holds its three old rows.
        const SyncReport report = fixture.manager->sync_now_report({}, QStringLiteral("last_n"), 2, true);

        // a1, a2 and c1; p2 listed nothing to store.
        QCOMPARE(report.saved_versions, 3);
        QCOMPARE(report.failed_listings, 1);
        QCOMPARE(report.listing_errors, QStringList{QStringLiteral("HTTP 502")});
        QVERIFY(report.had_failures());
        QVERIFY(!report.checkpoint_updated);
        QVERIFY(fixture.database->checkpoint_writes().isEmpty());
        const QStringList lines = fixture.log.lines();
        QVERIFY(lines.contains(
            QStringLiteral("WARNING | version listing failed for project 2 of 3 | Two | reason=HTTP 502")));
        // The failed project still gets its header, with versions=0.
        QVERIFY(
            lines.contains(QStringLiteral("INFO | project 2 of 3 | Two | versions=0 | download_workers=1 | "
                                          "download_idle_timeout=20s | download_timeout=none | download_retries=1")));
        QVERIFY(lines.contains(
            QStringLiteral("WARNING | Not updating last_sync_timestamp because one or more listings failed")));
        QVERIFY(lines.contains(QStringLiteral("INFO | had_failures=True")));
        // Retention ran where the listing was sound and waited where it was not.
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")).size(), 2);
        // p2's three old rows stay: with its listing failed, nothing there is judged surplus. p1
        // is cut down to two.
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p2")).size(), 3);
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p3")), strings({"c1"}));
    }

    // The project listing itself is refused. The cycle still runs and reports, but asks for no
    // versions at all.
    void refused_project_listing_lists_nothing_further()
    {
        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(QStringLiteral("2024-01-01T00:00:00Z"));
        fixture.api->projects = Listing<ProjectData>::failure(QStringLiteral("not signed in"));

        const SyncReport report = fixture.manager->sync_now_report();

        QVERIFY(report.ran);
        QCOMPARE(report.failed_listings, 1);
        QCOMPARE(report.listing_errors, QStringList{QStringLiteral("not signed in")});
        QVERIFY(fixture.api->version_listing_order().isEmpty());
        QVERIFY(fixture.database->checkpoint_writes().isEmpty());
        const QStringList lines = fixture.log.lines();
        // The three lines after the opening separator, started line and checkpoint line: the
        // failure, a count of zero projects and the checkpoint warning.
        QCOMPARE(lines.mid(3, 3),
                 strings({"WARNING | project listing failed | reason=not signed in", "INFO | total_projects=0",
                          "WARNING | Not updating last_sync_timestamp because one or more listings failed"}));
        QVERIFY(lines.contains(QStringLiteral("INFO | had_failures=True")));
        // The old checkpoint is reported unchanged.
        QVERIFY(lines.contains(QStringLiteral("INFO | new_last_sync_timestamp=2024-01-01T00:00:00Z")));
    }

    void twenty_versions_run_on_eight_threads()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
                                 numbered_versions(QStringLiteral("v"), 20));
        // Set to the worker count, so the concurrency the fake records can reach the eight checked
        // below.
        fixture.api->hold_until_concurrent = 8;

        QCOMPARE(fixture.manager->sync_now(), 20);

        // Eight downloads overlapped, on eight distinct threads, none of them the test's own
        // thread that runs the cycle.
        QCOMPARE(fixture.api->max_concurrent_downloads(), 8);
        QCOMPARE(fixture.api->download_threads().size(), std::size_t(8));
        QVERIFY(!fixture.api->download_threads().count(std::this_thread::get_id()));
        const QStringList lines = fixture.log.lines();
        QVERIFY(
            lines.contains(QStringLiteral("INFO | project 1 of 1 | One | versions=20 | download_workers=8 | "
                                          "download_idle_timeout=20s | download_timeout=none | download_retries=1")));
        // All twenty queued lines appear in version order, each with size 0.00 MB because these
        // versions carry no size.
        const QStringList queued = lines_starting(lines, QStringLiteral("INFO | queued download"));
        QCOMPARE(queued.size(), 20);
        for (int j = 1; j <= 20; ++j)
            QCOMPARE(queued[j - 1],
                     QStringLiteral("INFO | queued download for project 1 of 1 | version %1 of 20 | v%1 | "
                                    "size=0.00 MB")
                         .arg(j));
        // The last queued line comes before the first stored line, so the whole project is queued
        // before any result is handled.
        const qsizetype last_queued = lines.indexOf(queued.last());
        const qsizetype first_stored = lines.indexOf(lines_starting(lines, QStringLiteral("INFO | stored")).first());
        QVERIFY(last_queued < first_stored);
        QCOMPARE(lines_starting(lines, QStringLiteral("INFO | stored")).size(), 20);
        QCOMPARE(fixture.database->rows().size(), 20);
    }

    // Each version waits until the next one has been recorded, so they finish in reverse.
    void results_are_handled_in_completion_order()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
                                 numbered_versions(QStringLiteral("v"), 3));
        SyncLogCapture *log = &fixture.log;
        // The hook runs when v1 and v2 are recorded, and each waits until the next version's line
        // appears. So v3 is recorded first, then v2, then v1.
        fixture.storage()->before_save = [log](const ProjectVersion &version) {
            // Worked: for v2, mid(1) is "2", so next is 3 and the wait is for the line "version 3
            // of 3 | v3 | attempts=".
            const int next = version.id.mid(1).toInt() + 1;
            // v3 has no successor and is recorded at once, which starts the chain.
            if (next <= 3)
                wait_until([&] {
                    return log->count_containing(QStringLiteral("| version %1 of 3 | v%1 | attempts=").arg(next)) > 0;
                });
        };

        fixture.manager->sync_now();

        const QStringList stored = lines_starting(fixture.log.lines(), QStringLiteral("INFO | stored"));
        QCOMPARE(stored.size(), 3);
        // stored[0] is v3 and stored[2] is v1: results are handled in completion order, not queue
        // order.
        for (int k = 0; k < 3; ++k)
            QVERIFY2(stored[k].contains(QStringLiteral("| version %1 of 3 | v%1 |").arg(3 - k)), qPrintable(stored[k]));
        QStringList recorded;
        for (const auto &row : fixture.database->rows())
            recorded.append(row.version.id);
        // The database rows follow the same reversed order.
        QCOMPARE(recorded, strings({"v3", "v2", "v1"}));
    }

    void database_is_used_only_on_the_cycle_thread()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
                                 numbered_versions(QStringLiteral("v"), 12));
        fixture.api->add_project(make_project(QStringLiteral("p2"), QStringLiteral("Two"), QString()),
                                 numbered_versions(QStringLiteral("w"), 3));
        // One network error on w2 is retried, so all three w versions store, giving 12 + 3 = 15.
        fixture.api->downloads_by_url[download_url_for(QStringLiteral("w2"))].faults = {DownloadFault::NetworkError};
        // Old rows in p1 give the cleanup step database reads of its own.
        for (int k = 1; k <= 4; ++k)
            fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("old%1").arg(k),
                                      QStringLiteral("2023-01-0%1").arg(k), QString());

        std::thread::id cycle_thread;
        int saved = 0;
        // The cycle runs on a thread of its own, so its id differs from the test thread and from
        // every download thread.
        std::thread cycle([&] {
            cycle_thread = std::this_thread::get_id();
            saved = fixture.manager->sync_now({}, QStringLiteral("last_n"), 20, true);
        });
        cycle.join();

        QCOMPARE(saved, 15);
        // More than twenty calls, so the one-thread check below covers real use, not a handful of
        // calls.
        QVERIFY(fixture.database->call_count() > 20);
        // Every database call, from listing through recording and cleanup, came from the cycle
        // thread alone.
        QCOMPARE(fixture.database->calling_threads(), std::set<std::thread::id>{cycle_thread});
        // No download ran on the cycle thread.
        QVERIFY(!fixture.api->download_threads().count(cycle_thread));
    }

    void database_error_drains_the_pool_and_keeps_the_checkpoint()
    {
        // Four more versions than SyncLimits::downloads_out, so some are still queued when
        // recording fails.
        constexpr int kVersions = SyncLimits::downloads_out + 4;
        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(QStringLiteral("2024-01-01T00:00:00Z"));
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-03-01T00:00:00Z")),
            numbered_versions(QStringLiteral("v"), kVersions));
        fixture.api->add_project(
            make_project(QStringLiteral("p2"), QStringLiteral("Two"), QStringLiteral("2024-03-01T00:00:00Z")),
            numbered_versions(QStringLiteral("w"), 1));
        // The first version is recorded quickly; when recording the second fails,
        // the others are still downloading or waiting in the queue, more of them than
        // let the cycle ask for anything of the next project.
        fixture.api->before_download = [](const QString &url) {
            // Every download except v1 sleeps 150 ms, so v1 is recorded first and the rest are
            // still in flight at the second record.
            if (!url.endsWith(QStringLiteral("/v1")))
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
        };
        std::atomic<int> records{0};
        // The first save_version passes and the second throws, so exactly one row gets in.
        fixture.database->before_call = [&records](const QString &operation) {
            if (operation == u"save_version" && ++records == 2)
                throw DatabaseError(QStringLiteral("database is locked"));
        };

        // The database error is not swallowed: it leaves sync_now as a DatabaseError.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.manager->sync_now());

        // Every version still reached storage, so the pool is drained rather than abandoned, yet
        // only v1 is recorded.
        QCOMPARE(fixture.storage()->saved_version_ids().size(), kVersions);
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")).size(), 1);
        QVERIFY(fixture.database->checkpoint_writes().isEmpty());
        // p2's versions are never listed: the error ends the cycle before the next project.
        QVERIFY(fixture.api->version_listing_order() == strings({"p1"}));
        // No finish block and no checkpoint warning, because the cycle ends with the exception
        // instead of its usual close.
        QCOMPARE(fixture.log.count_containing(QStringLiteral("PROJECT SYNC FINISHED")), 0);
        QCOMPARE(fixture.log.count_containing(QStringLiteral("Not updating last_sync_timestamp")), 0);
    }

    void listing_transport_error_ends_the_cycle_keeping_recorded_versions()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-03-01T00:00:00Z")),
            numbered_versions(QStringLiteral("v"), 2));
        fixture.api->add_project(
            make_project(QStringLiteral("p2"), QStringLiteral("Two"), QStringLiteral("2024-03-01T00:00:00Z")), {});
        fixture.api->add_project(
            make_project(QStringLiteral("p3"), QStringLiteral("Three"), QStringLiteral("2024-03-01T00:00:00Z")), {});
        // Listing p2's versions throws a transport error, after p1 has been fully handled.
        fixture.api->before_version_listing = [](const QString &project_id) {
            if (project_id == u"p2")
                throw NetworkError(QStringLiteral("answer could not be decoded"));
        };

        // The transport error leaves sync_now as a NetworkError, as the database error does above.
        QVERIFY_THROWS_EXCEPTION(NetworkError, fixture.manager->sync_now());

        // p1's two versions stay recorded. p3 is never listed, and the checkpoint is not written.
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")).size(), 2);
        QCOMPARE(fixture.api->version_listing_order(), strings({"p1", "p2"}));
        QVERIFY(fixture.database->checkpoint_writes().isEmpty());
        QCOMPARE(fixture.log.count_containing(QStringLiteral("PROJECT SYNC FINISHED")), 0);
    }

    void running_cycle_keeps_the_dependencies_it_started_with()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
                                 numbered_versions(QStringLiteral("v"), 1));
        // Keeps the storage the cycle started with, for comparison after the swap.
        const std::shared_ptr<FakeStorage> first_storage = fixture.storage();
        std::atomic<bool> download_started{false};
        std::atomic<bool> update_done{false};
        // The download tells the test it has begun and then waits for the config change, so the
        // swap falls in the middle of the cycle.
        fixture.api->before_download = [&](const QString &) {
            download_started = true;
            wait_until([&] { return update_done.load(); });
        };

        std::thread cycle([&] { fixture.manager->sync_now(); });
        // QVERIFY here fails the test if the download never starts within five seconds.
        QVERIFY(wait_until([&] { return download_started.load(); }));
        QTemporaryDir second_dir;
        // The swap does not wait for the running cycle.
        fixture.manager->update_config(QStringLiteral("engineer"), QStringLiteral("secret"), second_dir.path());
        // Only now does the held download go on, into the storage the cycle began with.
        update_done = true;
        cycle.join();

        // v1 lands in the first storage; the new storage is a different object, rooted at
        // second_dir and still empty.
        QCOMPARE(first_storage->saved_version_ids(), strings({"v1"}));
        QVERIFY(fixture.storage() != first_storage);
        QCOMPARE(fixture.storage()->root, second_dir.path());
        QVERIFY(fixture.storage()->saved_version_ids().isEmpty());

        // Cleared so that the next cycle's download is not held back by a flag that has already
        // been set.
        fixture.api->before_download = nullptr;
        fixture.api->add_project(make_project(QStringLiteral("p2"), QStringLiteral("Two"), QString()),
                                 numbered_versions(QStringLiteral("w"), 1));
        // A fresh cycle picks up the new storage, and w1 lands there.
        fixture.manager->sync_now();
        QCOMPARE(fixture.storage()->saved_version_ids(), strings({"w1"}));
    }

    // A version the service adds with a time older than the checkpoint shows only in a listing
    // without a since-value; the schedule decides when a cycle asks for one.
    void full_reconciliation_follows_its_schedule_data()
    {
        QTest::addColumn<int>("interval_hours");
        QTest::addColumn<int>("last_completed_hours_ago"); // -1: never; below that: ahead of the clock
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("expect_full");

        // The rows vary the interval, the age of the last completion and whether a full run is
        // requested, and give whether the cycle should list everything.
        QTest::newRow("never reconciled: due") << 24 << -1 << false << true;
        QTest::newRow("interval passed: due") << 24 << 25 << false << true;
        QTest::newRow("within the interval: since the checkpoint") << 24 << 1 << false << false;
        // A last completion recorded five hours ahead of the clock counts as due, so a clock
        // turned back does not put off reconciliation.
        QTest::newRow("clock set back since the last one: due") << 24 << -5 << false << true;
        // An interval of 0 turns the schedule off.
        QTest::newRow("off: only on request") << 0 << -1 << false << false;
        QTest::newRow("requested within the interval") << 24 << 1 << true << true;
        // A request works even with the schedule off.
        QTest::newRow("requested while off") << 0 << -1 << true << true;
    }

    void full_reconciliation_follows_its_schedule()
    {
        QFETCH(int, interval_hours);
        QFETCH(int, last_completed_hours_ago);
        QFETCH(bool, forced);
        QFETCH(bool, expect_full);

        const QString checkpoint = QStringLiteral("2024-01-01T00:00:00Z");
        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(checkpoint);
        fixture.database->add_known_project(QStringLiteral("p1"));
        QString earlier;
        if (last_completed_hours_ago != -1) {
            // The last completion, written as ISO text some hours before now; a negative count
            // puts it ahead of the clock.
            earlier =
                QDateTime::currentDateTimeUtc().addSecs(-qint64(last_completed_hours_ago) * 3600).toString(Qt::ISODate);
            fixture.database->set_sync_value(QStringLiteral("last_full_reconciliation"), earlier);
        }
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
                                 {make_version(QStringLiteral("v1"), QStringLiteral("2023-06-01T00:00:00Z"))});
        fixture.manager->set_full_reconciliation_hours(interval_hours);
        if (forced)
            fixture.manager->request_full_reconciliation();
        // One second before the cycle, allowing for the ISO text dropping the fraction of the
        // recorded time.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

        const SyncReport report = fixture.manager->sync_now_report();

        QVERIFY(!report.had_failures());
        // A full run sends empty text to both listings; otherwise the checkpoint is sent.
        const std::optional<QString> expected_since = expect_full ? QStringLiteral("") : checkpoint;
        QCOMPARE(fixture.api->project_listing_since(), (QList<std::optional<QString>>{expected_since}));
        QCOMPARE(fixture.api->version_listing_since(QStringLiteral("p1")),
                 (QList<std::optional<QString>>{expected_since}));
        const QString recorded = fixture.database->get_sync_value(QStringLiteral("last_full_reconciliation"));
        if (expect_full) {
            // A full run records its completion time at or after the start of the cycle, and logs
            // its line once.
            QVERIFY2(QDateTime::fromString(recorded, Qt::ISODate) >= before, qPrintable(recorded));
            QCOMPARE(fixture.log.count_containing(QStringLiteral("Full reconciliation: listing every project")), 1);
        } else {
            // Without a full run, the recorded time stays exactly as it was written.
            QCOMPARE(recorded, earlier);
        }

        // A request is for one cycle; the next one follows the schedule again.
        fixture.manager->sync_now_report();
        // The cycle right after sends the checkpoint again: a request lasts for one cycle, and a
        // full run just recorded is within the interval.
        QCOMPARE(fixture.api->project_listing_since().last(), std::optional<QString>(checkpoint));
    }

    // Which policy changes may select versions the last policy did not, and so need one listing
    // of everything: a listing since the checkpoint never shows the older ones again.
    void wider_policies_are_told_from_narrower_ones_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("wider");

        QTest::newRow("same") << "last_n 3" << "last_n 3" << false;
        // Moving from newest N to all may select older versions.
        QTest::newRow("all after newest N") << "last_n 3" << "all" << true;
        QTest::newRow("newest N after all") << "all" << "last_n 3" << false;
        // Keeping four instead of three may need a version the last policy never kept.
        QTest::newRow("larger N") << "last_n 3" << "last_n 4" << true;
        QTest::newRow("smaller N") << "last_n 3" << "last_n 2" << false;
        QTest::newRow("earlier time") << "updated_after_time 2024-02-01T00:00:00Z"
                                      << "updated_after_time 2024-01-01T00:00:00Z" << true;
        // 02-01T00:00+01:00 is 01-31T23:00Z, still later than 01-01, so the new time is narrower
        // even in another form.
        QTest::newRow("later time") << "updated_after_time 2024-01-01T00:00:00Z"
                                    << "updated_after_time 2024-02-01T00:00:00+01:00" << false;
        // An unreadable time is expected to count as wider, as a time that selects everything.
        QTest::newRow("a time that selects everything") << "updated_after_time 2024-01-01T00:00:00Z"
                                                        << "updated_after_time soon" << true;
        // A change from one kind of policy to another always counts as wider.
        QTest::newRow("another kind") << "last_n 3" << "updated_after_time 2024-01-01T00:00:00Z" << true;
    }

    void wider_policies_are_told_from_narrower_ones()
    {
        QFETCH(QString, before);
        QFETCH(QString, now);
        QFETCH(bool, wider);
        // No fixture is needed: the answer depends only on the two policy texts.
        QCOMPARE(FullReconciliation::may_select_more(before, now), wider);
    }

    void failed_full_reconciliation_stays_due()
    {
        ProjectManagerFixture fixture;
        fixture.database->set_checkpoint(QStringLiteral("2024-01-01T00:00:00Z"));
        fixture.database->add_known_project(QStringLiteral("p1"));
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
                                 {make_version(QStringLiteral("v1"), QStringLiteral("2023-06-01T00:00:00Z"))});
        // Four refusals outlast every attempt, so v1 fails.
        fixture.api->downloads_by_url[download_url_for(QStringLiteral("v1"))].faults = {
            DownloadFault::Refuse, DownloadFault::Refuse, DownloadFault::Refuse, DownloadFault::Refuse};
        // A 24-hour interval with no recorded completion makes this cycle a full one.
        fixture.manager->set_full_reconciliation_hours(24);

        const SyncReport report = fixture.manager->sync_now_report();

        QVERIFY(report.had_failures());
        // A failed full run records no completion time, so the next cycle is still due, and the
        // incomplete line is logged once.
        QVERIFY(fixture.database->get_sync_value(QStringLiteral("last_full_reconciliation")).isEmpty());
        QCOMPARE(fixture.log.count_containing(QStringLiteral("Full reconciliation incomplete")), 1);
    }

    // A recorded version counts as stored only while its file is whole; its time may come back in
    // another form of the same instant.
    void recorded_version_is_skipped_only_when_whole_data()
    {
        QTest::addColumn<QString>("recorded_time");
        QTest::addColumn<qint64>("listed_size");
        QTest::addColumn<int>("file_bytes"); // -1: no file
        QTest::addColumn<bool>("fetched");

        // The double's downloads are 20 bytes long.
        QTest::newRow("same instant, other form, whole file")
            << "2024-02-01T10:01:00.000+00:00" << qint64(20) << 20 << false;
        // 12:01+02:00 is the same instant as 10:01Z.
        QTest::newRow("same instant with an offset") << "2024-02-01T12:01:00+02:00" << qint64(20) << 20 << false;
        // Half a second later is another instant, so the version is fetched again.
        QTest::newRow("another instant") << "2024-02-01T10:01:00.500Z" << qint64(20) << 20 << true;
        // Ten of twenty listed bytes is not whole, so the version is fetched.
        QTest::newRow("file cut short") << "2024-02-01T10:01:00Z" << qint64(20) << 10 << true;
        QTest::newRow("file removed") << "2024-02-01T10:01:00Z" << qint64(20) << -1 << true;
        // A listed size of zero gives nothing to check, so any existing file counts as stored.
        QTest::newRow("no listed size: any file") << "2024-02-01T10:01:00Z" << qint64(0) << 10 << false;
    }

    void recorded_version_is_skipped_only_when_whole()
    {
        QFETCH(QString, recorded_time);
        QFETCH(qint64, listed_size);
        QFETCH(int, file_bytes);
        QFETCH(bool, fetched);

        ProjectManagerFixture fixture;
        const QString location = QDir(fixture.storage_path()).filePath(QStringLiteral("p1-v1.bin"));
        // -1 writes no file at all; 0 would leave an empty one.
        if (file_bytes >= 0) {
            QFile file(location);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(file_bytes, 'x'));
        }
        fixture.database->add_known_project(QStringLiteral("p1"));
        // The recorded row points at that file, carrying the row's time text.
        fixture.database->add_row(QStringLiteral("p1"), QStringLiteral("v1"), recorded_time, location);
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
            {make_version(QStringLiteral("v1"), QStringLiteral("2024-02-01T10:01:00Z"), listed_size)});

        fixture.manager->sync_now_report();

        // One download request exactly when the version does not count as stored.
        QCOMPARE(fixture.api->download_requests().size(), fetched ? 1 : 0);
    }

    void pause_lets_running_downloads_finish_and_stops_before_the_next_project_data()
    {
        QTest::addColumn<int>("lookahead");
        QTest::newRow("with work ahead") << 4;
        // Both rows expect the same outcome: the pause behaves alike with work ahead and one
        // project at a time.
        QTest::newRow("one project at a time") << 0;
    }

    // Ten versions for eight download threads: when the user pauses, the eight under way finish
    // and are recorded, the two queued are dropped, the later projects are never touched, and the
    // checkpoint stays back without the cycle counting as failed. The next cycle fetches the rest.
    void pause_lets_running_downloads_finish_and_stops_before_the_next_project()
    {
        QFETCH(int, lookahead);
        ProjectManagerFixture fixture;
        fixture.manager->_set_project_lookahead(lookahead);
        fixture.database->set_checkpoint(QStringLiteral("2024-01-01T00:00:00Z"));
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-02-01T12:00:00Z")),
            numbered_versions(QStringLiteral("a"), 10));
        fixture.api->add_project(
            make_project(QStringLiteral("p2"), QStringLiteral("Two"), QStringLiteral("2024-02-01T12:00:00Z")),
            numbered_versions(QStringLiteral("b"), 2));
        fixture.api->add_project(
            make_project(QStringLiteral("p3"), QStringLiteral("Three"), QStringLiteral("2024-02-01T12:00:00Z")),
            numbered_versions(QStringLiteral("c"), 1));
        std::atomic<int> started{0};
        std::atomic<bool> paused{false};
        // Each download counts itself and then blocks until the pause flag is set, so exactly the
        // worker count is under way while the rest wait in the queue.
        fixture.api->before_download = [&](const QString &) {
            ++started;
            wait_until([&] { return paused.load(); });
        };
        // Shared between the test and the cycle; request() asks the cycle to wind down.
        const auto wind_down = std::make_shared<SyncWindDown>();

        SyncReport report;
        std::thread cycle([&] {
            // Policy all with cleanup off, and the wind-down handle passed in as the last
            // argument.
            report = fixture.manager->sync_now_report({}, QStringLiteral("all"), 3, false, QString(), wind_down);
        });
        // The pause must fall while all download_workers downloads are running, not before they
        // start.
        QVERIFY(wait_until([&] { return started.load() == ProjectManager::download_workers; }));
        // The request comes before the held downloads are let go, so the two queued a-versions are
        // dropped rather than started.
        wind_down->request();
        paused = true;
        cycle.join();

        QVERIFY(report.paused);
        QVERIFY(!report.had_failures());
        QVERIFY(!report.checkpoint_updated);
        // Eight of p1's ten versions: those under way finished and were recorded.
        QCOMPARE(report.saved_versions, 8);
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")).size(), 8);
        QCOMPARE(fixture.storage()->saved_version_ids().size(), 8);
        QVERIFY(fixture.database->checkpoint_writes().isEmpty());
        // Only a-versions were ever requested; p2 and p3 were never reached.
        QCOMPARE(fixture.api->download_requests().size(), 8);
        for (const APIRequestData &request : fixture.api->download_requests())
            QVERIFY2(request.url.contains(QStringLiteral("/a")), qPrintable(request.url));
        QCOMPARE(fixture.log.count_containing(QStringLiteral(
                     "Sync paused: stopped before project 2 of 3; the rest follows when syncing resumes")),
                 1);
        QCOMPARE(fixture.log.count_containing(QStringLiteral("Not updating last_sync_timestamp because syncing was "
                                                             "paused")),
                 1);
        // Project Three's name never appears in the log.
        QCOMPARE(fixture.log.count_containing(QStringLiteral("Project 'Three'")), 0);

        fixture.api->before_download = nullptr;
        // Without the hook, the next cycle stores the two remaining a-versions plus b1, b2 and c1,
        // five in all.
        const SyncReport resumed = fixture.manager->sync_now_report();
        QVERIFY(!resumed.paused);
        QVERIFY(!resumed.had_failures());
        QCOMPARE(resumed.saved_versions, 5);
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p1")).size(), 10);
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p2")).size(), 2);
        QCOMPARE(fixture.database->version_ids(QStringLiteral("p3")).size(), 1);
        // The checkpoint moves only with this complete cycle.
        QCOMPARE(fixture.database->checkpoint_writes(), strings({"2024-02-01T12:00:00Z"}));
    }

    // A pause asked for after the last download has started drops nothing: the cycle ends whole
    // and moves the checkpoint.
    void pause_with_nothing_left_to_drop_ends_the_cycle_whole()
    {
        ProjectManagerFixture fixture;
        fixture.api->add_project(
            make_project(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2024-02-01T12:00:00Z")),
            numbered_versions(QStringLiteral("a"), 2));
        const auto wind_down = std::make_shared<SyncWindDown>();
        std::atomic<int> started{0};
        // The request comes as the second and last download starts, so nothing queued is left to
        // drop.
        fixture.api->before_download = [&](const QString &) {
            if (++started == 2)
                wind_down->request();
        };

        const SyncReport report =
            fixture.manager->sync_now_report({}, QStringLiteral("all"), 3, false, QString(), wind_down);

        // With nothing dropped, the cycle counts as whole: not paused, both versions stored and
        // the checkpoint moved.
        QVERIFY(!report.paused);
        QCOMPARE(report.saved_versions, 2);
        QVERIFY(report.checkpoint_updated);
    }

    void download_limit_is_shared_by_the_cycles_downloads_data()
    {
        QTest::addColumn<int>("limit_kib");
        QTest::newRow("unlimited") << 0;
        // 512 KiB/s is 524288 bytes per second.
        QTest::newRow("512 KiB/s") << 512;
    }

    // One budget for every download of a cycle, of the limit set when the cycle started.
    void download_limit_is_shared_by_the_cycles_downloads()
    {
        QFETCH(int, limit_kib);
        ProjectManagerFixture fixture;
        fixture.api->add_project(make_project(QStringLiteral("p1"), QStringLiteral("One"), QString()),
                                 numbered_versions(QStringLiteral("a"), 3));
        fixture.api->add_project(make_project(QStringLiteral("p2"), QStringLiteral("Two"), QString()),
                                 numbered_versions(QStringLiteral("b"), 2));
        // A limit in KiB per second, where 0 means no limit.
        fixture.manager->set_download_limit_kib(limit_kib);

        QCOMPARE(fixture.manager->sync_now_report().saved_versions, 5);

        const QList<APIRequestData> requests = fixture.api->download_requests();
        QCOMPARE(requests.size(), 5);
        // The budget the first request carries; every other request must hold the very same
        // pointer.
        const std::shared_ptr<RateBudget> budget = requests.first().rate_budget;
        if (limit_kib == 0) {
            // Unlimited: the requests carry no budget at all.
            QVERIFY(!budget);
        } else {
            QVERIFY(budget);
            // Worked: 512 × 1024 = 524288 bytes per second.
            QCOMPARE(budget->bytes_per_second(), qint64(limit_kib) * 1024);
        }
        // All five downloads, across both projects, share one budget object.
        for (const APIRequestData &request : requests)
            QVERIFY(request.rate_budget == budget);
        // One log line per cycle, not one per project or per download.
        if (limit_kib > 0)
            QCOMPARE(
                fixture.log.count_containing(
                    QStringLiteral("Download limit: %1 KiB/s for all downloads of this sync together").arg(limit_kib)),
                1);
    }
};

// Runs the cases without a GUI application object; the moc include below supplies the meta-object
// for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestSyncCycle)
#include "test_sync_cycle.moc"

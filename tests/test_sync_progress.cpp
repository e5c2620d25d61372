// A running sync's progress: the counts the cycle and its download threads keep, the recent rate,
// and the texts the tray and the command line show.
#include "support/end_to_end_fixture.h"
#include "sync_progress.h"
#include "sync_progress_text.h"

#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

using namespace nolvar;
using namespace std::chrono_literals;

namespace {

// Checks how a running sync's progress is counted and shown. Table-driven slots turn snapshots
// built by seen into tray and terminal texts, and check the byte and duration formatters on their
// own. Other slots drive SyncProgress directly: from several threads at once, across a restart,
// and with an injected clock for the recent rate. The last slot lets a full sync cycle count into
// the manager's progress and samples it at each progress event. Sizes are in decimal units, so
// 1200 * kMB is shown as 1.2 GB.
constexpr qint64 kMB = 1000 * 1000;

// Builds a snapshot that always has running set, so each row tests only the counts and the rate it
// passes in.
SyncProgressSnapshot seen(int listings_in, bool all_listed, int chosen, int done, qint64 received, qint64 expected,
                          double rate)
{
    SyncProgressSnapshot progress;
    progress.running = true;
    progress.listings_in = listings_in;
    progress.all_listed = all_listed;
    progress.versions_chosen = chosen;
    progress.versions_done = done;
    progress.bytes_received = received;
    progress.bytes_expected = expected;
    progress.bytes_per_second = rate;
    return progress;
}

} // namespace

class TestSyncProgress : public QObject {
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<SyncProgressSnapshot>("progress");
        QTest::addColumn<QString>("tray");
        QTest::addColumn<QString>("terminal");
        // With no listing in yet there is no total, so both texts drop the counts even though
        // chosen and expected are zero.
        QTest::newRow("before any listing: no total to count against")
            << seen(0, false, 0, 0, 0, 0, 0.0) << QStringLiteral("Syncing: looking for new versions")
            << QStringLiteral("Syncing: looking for new versions");
        QTest::newRow("first listing in, nothing received: no rate yet")
            << seen(1, false, 40, 0, 0, 1200 * kMB, 0.0) << QStringLiteral("Syncing: 0 of 40 versions")
            << QStringLiteral("Syncing: 0 of 40 versions so far, 0 B");
        // Until all_listed is set, the terminal text says "so far" and leaves out both the
        // expected bytes and the time left, even though 1200 MB is already expected.
        QTest::newRow("partial listings: the total so far, no expected bytes, no time left")
            << seen(2, false, 40, 12, 420 * kMB, 1200 * kMB, 35.0 * kMB)
            << QStringLiteral("Syncing: 12 of 40 versions, 35 MB/s")
            << QStringLiteral("Syncing: 12 of 40 versions so far, 420 MB, 35 MB/s");
        // Time left is computed from the bytes still owed at the current rate, rounded up: 1200 -
        // 420 = 780 MB at 35 MB/s is 22.3 s, shown as 0:23.
        QTest::newRow("all listings in: bytes of the expected and the time left")
            << seen(5, true, 40, 12, 420 * kMB, 1200 * kMB, 35.0 * kMB)
            << QStringLiteral("Syncing: 12 of 40 versions, 35 MB/s")
            << QStringLiteral("Syncing: 12 of 40 versions, 420 MB of 1.2 GB, 35 MB/s, 0:23 left");
        // A zero rate while bytes are still owed would divide by zero, so the time left is left
        // out instead.
        QTest::newRow("zero rate while bytes are owed: stalled, no time left")
            << seen(5, true, 40, 12, 420 * kMB, 1200 * kMB, 0.0) << QStringLiteral("Syncing: 12 of 40 versions, 0 B/s")
            << QStringLiteral("Syncing: 12 of 40 versions, 420 MB of 1.2 GB, 0 B/s");
        QTest::newRow("every version done: nothing left to time")
            << seen(5, true, 40, 40, 1200 * kMB, 1200 * kMB, 35.0 * kMB)
            << QStringLiteral("Syncing: 40 of 40 versions, 35 MB/s")
            << QStringLiteral("Syncing: 40 of 40 versions, 1.2 GB of 1.2 GB, 35 MB/s");
        QTest::newRow("sizes not listed: bytes without a total, no time left")
            << seen(3, true, 5, 3, 2500, 0, 1000.0) << QStringLiteral("Syncing: 3 of 5 versions, 1.0 kB/s")
            << QStringLiteral("Syncing: 3 of 5 versions, 2.5 kB, 1.0 kB/s");
        // The time left crosses 100 hours without a days field: (2e15 - 1.2345678901234e13) /
        // 1.5e9 is about 1325102.9 s, which rounds up to 1325103 s = 368 h 5 min 3 s.
        QTest::newRow("large counts: terabytes, petabytes, hours left")
            << seen(900, true, 25000, 1234, 12'345'678'901'234LL, 2'000'000'000'000'000LL, 1.5e9)
            << QStringLiteral("Syncing: 1234 of 25000 versions, 1.5 GB/s")
            << QStringLiteral("Syncing: 1234 of 25000 versions, 12 TB of 2.0 PB, 1.5 GB/s, 368:05:03 left");
        // One version takes the singular noun, and the tray leaves bytes out while the rate is
        // zero.
        QTest::newRow("one version: singular")
            << seen(1, true, 1, 0, 0, 5 * kMB, 0.0) << QStringLiteral("Syncing: 0 of 1 version")
            << QStringLiteral("Syncing: 0 of 1 version, 0 B of 5.0 MB");
        QTest::newRow("every listing in, nothing new")
            << seen(4, true, 0, 0, 0, 0, 0.0) << QStringLiteral("Syncing: no new versions")
            << QStringLiteral("Syncing: no new versions");
    }

    void texts()
    {
        QFETCH(SyncProgressSnapshot, progress);
        QFETCH(QString, tray);
        QFETCH(QString, terminal);
        // Both texts come from the same snapshot, so any difference between tray and terminal is a
        // formatting choice and not a different count.
        QCOMPARE(tray_progress_text(progress), tray);
        QCOMPARE(terminal_progress_text(progress), terminal);
    }

    // Three figures at most, rounded where the unit changes, in decimal units.
    void units_data()
    {
        // The value is scaled to the largest unit that keeps it at or above 1. Below ten, one
        // decimal is kept: 9949 is 9.949, shown as 9.9 kB. At 9950 the value rounds to 10.0, which
        // would need a fourth figure, so it is shown as 10 kB. Likewise, 999500 rounds to 1000 kB
        // and moves up to 1.0 MB.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("last whole bytes") << qint64(999) << QStringLiteral("999 B");
        QTest::newRow("first kilobyte") << qint64(1000) << QStringLiteral("1.0 kB");
        QTest::newRow("below ten keeps a decimal") << qint64(9949) << QStringLiteral("9.9 kB");
        QTest::newRow("rounds up to ten without one") << qint64(9950) << QStringLiteral("10 kB");
        QTest::newRow("rounds into the next unit") << qint64(999'500) << QStringLiteral("1.0 MB");
        // 2^32 bytes is 4.29e9 and is shown in decimal gigabytes, not binary ones.
        QTest::newRow("gigabytes") << qint64(4'294'967'296LL) << QStringLiteral("4.3 GB");
    }

    void units()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(byte_count_text(bytes), text);
    }

    void durations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Seconds are rounded up, so 0.2 s shows as 0:01 and 3599.5 s becomes 3600 s, which adds
        // an hours field.
        QTest::newRow("a fraction rounds up") << 0.2 << QStringLiteral("0:01");
        QTest::newRow("under a minute") << 59.0 << QStringLiteral("0:59");
        QTest::newRow("a minute") << 60.0 << QStringLiteral("1:00");
        QTest::newRow("just under an hour rounds to an hour") << 3599.5 << QStringLiteral("1:00:00");
        QTest::newRow("hours, minutes, seconds") << 3661.0 << QStringLiteral("1:01:01");
    }

    void durations()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(duration_text(seconds), text);
    }

    // Download threads count at once while a watcher looks: no count is lost, and no look sees a
    // count go back or more versions done than chosen.
    void counts_from_many_threads()
    {
        // Eight writers each add 200 versions of 50 chunks of 1000 bytes. The totals should
        // therefore be 1600 versions and 80,000,000 bytes, with the expected bytes equal to the
        // received bytes.
        constexpr int kThreads = 8;
        constexpr int kVersionsPerThread = 200;
        constexpr int kChunksPerVersion = 50;
        SyncProgress progress;
        progress.begin();
        std::atomic<bool> counting{true};
        // Only the watcher thread appends here, and the list is read only after that thread is
        // joined, so it needs no lock.
        QStringList problems;
        std::thread watcher([&] {
            SyncProgressSnapshot last;
            while (counting) {
                const SyncProgressSnapshot now = progress.snapshot();
                // Each writer calls add_chosen before version_done, so a snapshot showing more
                // versions done than chosen would mean the snapshot read its counts out of order.
                if (now.versions_done > now.versions_chosen)
                    problems.append(QStringLiteral("%1 done of %2").arg(now.versions_done).arg(now.versions_chosen));
                if (now.bytes_received < last.bytes_received || now.versions_done < last.versions_done)
                    problems.append(QStringLiteral("a count went back"));
                last = now;
            }
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&] {
                for (int v = 0; v < kVersionsPerThread; ++v) {
                    // As the cycle does: a version is chosen before its download starts.
                    progress.add_chosen(1, kChunksPerVersion * 1000);
                    for (int c = 0; c < kChunksPerVersion; ++c)
                        progress.add_bytes(1000);
                    progress.version_done();
                }
            });
        for (std::thread &worker : workers)
            worker.join();
        // The watcher stops only after every writer has joined, so its last looks can see the
        // final counts.
        counting = false;
        watcher.join();
        // Only the first five problems are printed, because a failing run can record thousands.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 5).join(QLatin1Char('\n'))));
        const SyncProgressSnapshot end = progress.snapshot();
        QCOMPARE(end.versions_chosen, kThreads * kVersionsPerThread);
        QCOMPARE(end.versions_done, kThreads * kVersionsPerThread);
        QCOMPARE(end.bytes_received, qint64(kThreads) * kVersionsPerThread * kChunksPerVersion * 1000);
        QCOMPARE(end.bytes_expected, end.bytes_received);
    }

    // A new sync starts from nothing, whatever the last one counted, and only a started one runs.
    void a_new_sync_starts_from_nothing()
    {
        SyncProgress progress;
        QVERIFY(!progress.snapshot().running);
        progress.begin();
        progress.add_chosen(3, 3000);
        progress.all_listed();
        progress.add_bytes(3000);
        progress.version_done();
        progress.end();
        // end clears running but keeps the counts, so the finished cycle's figures can still be
        // read until the next begin.
        QVERIFY(!progress.snapshot().running);
        QCOMPARE(progress.snapshot().versions_done, 1);

        // begin must zero every count, including the rate and the all_listed flag; otherwise the
        // previous cycle's totals would leak into the new one.
        progress.begin();
        const SyncProgressSnapshot fresh = progress.snapshot();
        QVERIFY(fresh.running);
        QCOMPARE(fresh.listings_in, 0);
        QVERIFY(!fresh.all_listed);
        QCOMPARE(fresh.versions_chosen, 0);
        QCOMPARE(fresh.versions_done, 0);
        QCOMPARE(fresh.bytes_received, 0);
        QCOMPARE(fresh.bytes_per_second, 0.0);
    }

    // The rate follows the last seconds: a transfer that stalls shows no rate within a window,
    // and one that speeds up shows its new speed, where the average since the start would not.
    void the_rate_follows_the_last_seconds()
    {
        SyncProgress progress;
        // A fixed starting time point lets the test step the clock itself instead of sleeping.
        const SyncProgress::Clock::time_point start{};
        progress.begin(start);
        auto at = start;
        const auto run_for = [&](std::chrono::milliseconds span, qint64 bytes_per_second) {
            for (auto step = 0ms; step < span; step += SyncProgress::kRefreshInterval) {
                at += SyncProgress::kRefreshInterval;
                // Each step adds half of the named per-second amount. The expected rates below
                // hold when kRefreshInterval is half a second, since each snapshot call is given
                // the advanced time.
                progress.add_bytes(bytes_per_second / 2);
                progress.snapshot(at);
            }
        };
        run_for(2s, 1 * kMB);
        // At 2 s the run is still shorter than the rate window, so the rate is the average since
        // the start: 2 MB over 2 s.
        QCOMPARE(progress.snapshot(at).bytes_per_second, 1.0 * kMB); // young run: since the start

        run_for(10s, 1 * kMB);
        run_for(6s, 0);
        // Six seconds without bytes empty the window, so the rate is zero even though 12 MB
        // arrived earlier.
        QCOMPARE(progress.snapshot(at).bytes_per_second, 0.0);

        run_for(6s, 10 * kMB);
        const double rate = progress.snapshot(at).bytes_per_second;
        // An average since the start would be (12 + 60) MB over 24 s, which is 3 MB/s. A windowed
        // rate stays near 10 MB/s, and it may fall slightly below because the window can still
        // hold part of the stall.
        QVERIFY2(rate > 9.0 * kMB && rate <= 10.0 * kMB, qPrintable(QString::number(rate)));
    }

    // A real cycle counts into the manager's progress: every version it fetched, stored or failed,
    // with the bytes that arrived; the totals are complete when the last listing is in.
    void a_cycle_counts_its_versions_and_bytes()
    {
        using test::e2e_fixture;
        using test::e2e_project;
        using test::e2e_version;
        // Three projects with four versions in all expect 4000 + 6000 + 9000 + 5000 = 24000 bytes.
        test::EndToEndSync sync(e2e_fixture(
            QJsonArray{e2e_project(QStringLiteral("p1"), QStringLiteral("One"),
                                   QJsonArray{e2e_version(QStringLiteral("a1"), QStringLiteral("1"),
                                                          QStringLiteral("2024-01-01T10:00:00Z"), 4000),
                                              e2e_version(QStringLiteral("a2"), QStringLiteral("2"),
                                                          QStringLiteral("2024-02-01T10:00:00Z"), 6000)}),
                       e2e_project(QStringLiteral("p2"), QStringLiteral("Two"),
                                   QJsonArray{e2e_version(QStringLiteral("b1"), QStringLiteral("1"),
                                                          QStringLiteral("2024-01-05T10:00:00Z"), 9000)}),
                       e2e_project(QStringLiteral("p3"), QStringLiteral("Three"),
                                   QJsonArray{e2e_version(QStringLiteral("c1"), QStringLiteral("1"),
                                                          QStringLiteral("2024-01-07T10:00:00Z"), 5000)})}));
        // c1's download answers with status 500, so that version is set aside rather than saved.
        sync.cloud().fail_download(QStringLiteral("c1"), 500);
        const auto progress = std::make_shared<SyncProgress>();
        sync.manager().set_sync_progress(progress);
        QList<SyncProgressSnapshot> at_events;
        // The callback reads the shared progress object at each event, which shows what a tray
        // polling during the cycle would see.
        sync.manager().set_progress_callback(
            [&](const SyncProgressEvent &) { at_events.append(progress->snapshot()); });

        const SyncReport report = sync.sync();
        QCOMPARE(report.saved_versions, 3);
        QCOMPARE(report.set_aside_versions, 1);
        // There are four events, one for each version handled: three saved and one set aside. The
        // k-th event must see at least k + 1 versions done.
        QCOMPARE(at_events.size(), 4);
        for (int k = 0; k < at_events.size(); ++k) {
            QVERIFY(at_events[k].running);
            QVERIFY2(at_events[k].versions_done >= k + 1, qPrintable(QString::number(k)));
            QVERIFY(at_events[k].listings_in >= 1);
        }
        const SyncProgressSnapshot end = progress->snapshot();
        QVERIFY(!end.running);
        QVERIFY(end.all_listed);
        QCOMPARE(end.listings_in, 3);
        QCOMPARE(end.versions_chosen, 4);
        QCOMPARE(end.versions_done, 4);
        QCOMPARE(end.bytes_expected, 24000);
        // The failed version's error page is no part of the bytes of a version.
        QVERIFY2(end.bytes_received >= 19000 && end.bytes_received < 24000,
                 qPrintable(QString::number(end.bytes_received)));

        // Nothing new: every listing in, nothing chosen.
        sync.cloud().clear_faults();
        // The second cycle retries only the version that was set aside, and begin has reset the
        // counts, so they show just c1 and its 5000 bytes rather than totals added to the first
        // cycle's.
        sync.sync();
        const SyncProgressSnapshot again = progress->snapshot();
        QCOMPARE(again.versions_chosen, 1); // only the version that failed
        QCOMPARE(again.versions_done, 1);
        QCOMPARE(again.bytes_received, 5000);
    }
};

QTEST_MAIN(TestSyncProgress)
#include "test_sync_progress.moc"

// The timed sync's schedule: the interval, the backoff after failed timed syncs, the cloud's
// "not before" and the spread, with a clock and a random source of the test's own.

#include "ui/client_mvp/presenter/timed_sync_schedule.h"

#include <QTest>
#include <chrono>

using namespace nolvar;
using namespace std::chrono_literals;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 12, 18), QTime(14, 0), Qt::UTC);
constexpr std::chrono::milliseconds kMinute = 1min;

struct Fixed {
    double draw = 0.5;
    QDateTime now = kNow;
};

TimedSyncSchedule schedule_with(Fixed &fixed, std::chrono::milliseconds interval)
{
    TimedSyncSchedule schedule([&fixed] { return fixed.draw; }, [&fixed] { return fixed.now; });
    schedule.set_interval(interval);
    return schedule;
}

} // namespace

class TestTimedSyncSchedule : public QObject {
    Q_OBJECT

private slots:
    // Each failed timed sync in a row doubles the wait, up to four hours, or the interval itself
    // when that is longer; the middle of the spread is the backed-off interval.
    void failed_timed_syncs_back_off_data()
    {
        QTest::addColumn<int>("interval_minutes");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("expected_minutes");
        QTest::newRow("no failure") << 30 << 0 << 30;
        QTest::newRow("one failure") << 30 << 1 << 60;
        QTest::newRow("two failures") << 30 << 2 << 120;
        QTest::newRow("three failures") << 30 << 3 << 240;
        QTest::newRow("four failures: four hours at most") << 30 << 4 << 240;
        QTest::newRow("many failures") << 1 << 60 << 240;
        QTest::newRow("one-minute interval, five failures") << 1 << 5 << 32;
        QTest::newRow("a day's interval never grows") << 1440 << 3 << 1440;
        QTest::newRow("three hours grow to four") << 180 << 1 << 240;
    }

    void failed_timed_syncs_back_off()
    {
        QFETCH(int, interval_minutes);
        QFETCH(int, failures);
        QFETCH(int, expected_minutes);
        Fixed fixed;
        TimedSyncSchedule schedule = schedule_with(fixed, interval_minutes * kMinute);
        for (int i = 0; i < failures; ++i)
            schedule.sync_ended(true, true, QString());
        QCOMPARE(schedule.failures_in_a_row(), failures);
        QCOMPARE(schedule.backed_off_interval(), expected_minutes * kMinute);
        QCOMPARE(schedule.next_delay(), expected_minutes * kMinute);
    }

    // A test that lets a minute last 250 ms lets the four hours pass in a minute: the backoff stops
    // there, and never at the real four hours, which would stall such a run for good.
    void a_shortened_longest_backoff_stops_the_doubling()
    {
        Fixed fixed;
        const std::chrono::milliseconds minute(250);
        TimedSyncSchedule schedule = schedule_with(fixed, minute);
        schedule.set_longest_backoff(240 * minute);
        for (int i = 0; i < 20; ++i)
            schedule.sync_ended(true, true, QString());
        QCOMPARE(schedule.backed_off_interval(), 240 * minute);
        schedule.sync_ended(true, false, QString());
        QCOMPARE(schedule.backed_off_interval(), minute);
    }

    // The spread is ten per cent either way, drawn afresh for every delay.
    void delay_is_spread_ten_per_cent_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<qint64>("expected_ms");
        QTest::newRow("lowest draw: 10 % early") << 0.0 << qint64(27 * 60 * 1000);
        QTest::newRow("middle draw: on time") << 0.5 << qint64(30 * 60 * 1000);
        QTest::newRow("a quarter: 5 % early") << 0.25 << qint64(28.5 * 60 * 1000);
        QTest::newRow("highest draw: 10 % late") << 1.0 << qint64(33 * 60 * 1000);
    }

    void delay_is_spread_ten_per_cent()
    {
        QFETCH(double, draw);
        QFETCH(qint64, expected_ms);
        Fixed fixed{draw};
        const TimedSyncSchedule schedule = schedule_with(fixed, 30 * kMinute);
        QCOMPARE(schedule.next_delay().count(), expected_ms);
    }

    // The backoff counts timed syncs only: a failed Sync Now neither adds to it nor clears it, and
    // any sync that succeeds ends it.
    void only_timed_failures_count_and_any_success_ends_them_data()
    {
        QTest::addColumn<QString>("endings"); // T/N: timed or Sync Now; f/s: failed or succeeded
        QTest::addColumn<int>("failures");
        QTest::newRow("two timed failures") << QStringLiteral("Tf Tf") << 2;
        QTest::newRow("failed Sync Now between them") << QStringLiteral("Tf Nf Tf") << 2;
        QTest::newRow("failed Sync Nows alone") << QStringLiteral("Nf Nf Nf") << 0;
        QTest::newRow("successful Sync Now resets") << QStringLiteral("Tf Tf Ns") << 0;
        QTest::newRow("successful timed sync resets") << QStringLiteral("Tf Tf Ts Tf") << 1;
    }

    void only_timed_failures_count_and_any_success_ends_them()
    {
        QFETCH(QString, endings);
        QFETCH(int, failures);
        Fixed fixed;
        TimedSyncSchedule schedule = schedule_with(fixed, 10 * kMinute);
        for (const QString &ending : endings.split(u' '))
            schedule.sync_ended(ending[0] == u'T', ending[1] == u'f', QString());
        QCOMPARE(schedule.failures_in_a_row(), failures);
    }

    // A cloud that asked not to be asked before a time keeps the next timed sync from coming
    // earlier, with the spread after it; a time that has passed changes nothing.
    void cloud_time_delays_the_next_timed_sync_data()
    {
        QTest::addColumn<QString>("busy_until");
        QTest::addColumn<double>("draw");
        QTest::addColumn<qint64>("expected_ms");
        QTest::newRow("an hour ahead, lowest draw")
            << QStringLiteral("2026-12-18T15:00:00Z") << 0.0 << qint64(60 * 60 * 1000);
        QTest::newRow("an hour ahead, highest draw: spread after it")
            << QStringLiteral("2026-12-18T15:00:00Z") << 1.0 << qint64(60 * 60 * 1000 + 60 * 1000);
        QTest::newRow("within the interval: the interval decides")
            << QStringLiteral("2026-12-18T14:05:00Z") << 0.5 << qint64(10 * 60 * 1000);
        QTest::newRow("already past") << QStringLiteral("2026-12-18T13:00:00Z") << 0.5 << qint64(10 * 60 * 1000);
        QTest::newRow("none") << QString() << 0.5 << qint64(10 * 60 * 1000);
    }

    void cloud_time_delays_the_next_timed_sync()
    {
        QFETCH(QString, busy_until);
        QFETCH(double, draw);
        QFETCH(qint64, expected_ms);
        Fixed fixed{draw};
        TimedSyncSchedule schedule = schedule_with(fixed, 10 * kMinute);
        schedule.sync_ended(false, true, busy_until);
        QCOMPARE(schedule.next_delay().count(), expected_ms);
    }

    // Once the cloud's time has passed it no longer counts.
    void cloud_time_passes()
    {
        Fixed fixed;
        TimedSyncSchedule schedule = schedule_with(fixed, 10 * kMinute);
        schedule.sync_ended(true, true, QStringLiteral("2026-12-18T16:00:00Z"));
        QCOMPARE(schedule.next_delay(), 2h + 30s); // and half of the spread after it
        fixed.now = kNow.addSecs(3 * 3600);
        QVERIFY(!schedule.not_before().isValid());
        QCOMPARE(schedule.next_delay(), 20 * kMinute); // the one timed failure still counts
    }
};

QTEST_GUILESS_MAIN(TestTimedSyncSchedule)
#include "test_timed_sync_schedule.moc"

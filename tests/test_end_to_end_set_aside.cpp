// Versions that cannot be stored, with the application's real pieces against the stand-in cloud:
// a version that keeps failing is set aside and tried again on its own backoff instead of holding
// every later sync back, a listing that names a version twice is one version, and a paused sync
// keeps what it did not reach.

#include "history_query.h"
#include "set_aside.h"
#include "sqlite_project_database.h"
#include "support/end_to_end_fixture.h"
#include "sync_wind_down.h"

#include <QDateTime>
#include <QFile>
#include <QTest>
#include <sqlite3.h>

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kBad = QStringLiteral("p03-v2");
const QString kBadProject = QStringLiteral("p03");

// Twenty projects of two versions each, created a day apart per project.
QJsonObject twenty_projects()
{
    QJsonArray projects;
    for (int p = 1; p <= 20; ++p) {
        const QString id = QStringLiteral("p%1").arg(p, 2, 10, QLatin1Char('0'));
        const QString day = QStringLiteral("2024-01-%1").arg(p, 2, 10, QLatin1Char('0'));
        projects.append(e2e_project(id, QStringLiteral("Project %1").arg(p),
                                    QJsonArray{e2e_version(id + QStringLiteral("-v1"), QStringLiteral("1"),
                                                           day + QStringLiteral("T08:00:00Z"), 2000),
                                               e2e_version(id + QStringLiteral("-v2"), QStringLiteral("2"),
                                                           day + QStringLiteral("T09:00:00Z"), 3000)}));
    }
    return e2e_fixture(projects);
}

QList<NotStoredVersion> not_stored(const EndToEndSync &sync)
{
    HistoryQuery query(sync.database_path());
    return query.not_stored();
}

standin::Fault refused(int status)
{
    standin::Fault fault;
    fault.kind = standin::FaultKind::Status;
    fault.status = status;
    return fault;
}

// A clock the test moves by hand.
struct TestClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    std::function<QDateTime()> function()
    {
        return [this] { return now; };
    }
};

} // namespace

class TestEndToEndSetAside : public QObject {
    Q_OBJECT

private slots:
    // One version the service answers 404 for good: the first sync stores everything else and
    // moves the checkpoint; the next tries the version once more at little cost, the ones after
    // leave it alone, new versions are stored, and a retry the user asks for stores it once the
    // service serves it again.
    void a_version_that_keeps_failing_no_longer_holds_every_sync_back()
    {
        EndToEndSync sync(twenty_projects());
        sync.cloud().add_fault(QStringLiteral("/files/") + kBad, refused(404), -1);

        const SyncReport first = sync.sync();
        QCOMPARE(first.saved_versions, 39);
        QCOMPARE(first.failed_versions, 0);
        QVERIFY(!first.had_failures());
        QCOMPARE(first.set_aside_versions, 1);
        QCOMPARE(first.not_stored_versions, 1);
        QVERIFY(!first.first_set_aside_cause.isEmpty());
        QVERIFY(first.checkpoint_updated);
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-01-20T09:00:00Z"));
        const QList<NotStoredVersion> noted = not_stored(sync);
        QCOMPARE(noted.size(), 1);
        QCOMPARE(noted[0].version_id, kBad);
        QCOMPARE(noted[0].project_id, kBadProject);
        QCOMPARE(noted[0].project_name, QStringLiteral("Project 3"));
        QCOMPARE(noted[0].version_label, QStringLiteral("2"));
        QCOMPARE(noted[0].attempts, 1);
        QCOMPARE(sync.log_count(QStringLiteral("Not updating last_sync_timestamp")), 0);

        // The next sync tries it once more: its project listed whole, the download asked again.
        sync.cloud().clear_requests();
        const SyncReport second = sync.sync();
        QVERIFY(!second.had_failures());
        QCOMPARE(second.set_aside_versions, 0);
        QCOMPARE(second.not_stored_versions, 1);
        QVERIFY2(sync.cloud().requests().size() <= 5, qPrintable(sync.operations().join(u' ')));
        QCOMPARE(sync.downloads(), (QStringList{kBad, kBad}));
        QCOMPARE(not_stored(sync).value(0).attempts, 2);

        // Inside its backoff a sync with nothing new asks only for the projects.
        sync.cloud().clear_requests();
        const SyncReport third = sync.sync();
        QVERIFY(!third.had_failures());
        QCOMPARE(sync.downloads(), QStringList());
        QVERIFY2(sync.cloud().requests().size() <= 2, qPrintable(sync.operations().join(u' ')));

        // Versions added later, in its project and in another, are stored.
        sync.add_version(kBadProject, QStringLiteral("p03-v3"), QStringLiteral("3"),
                         QStringLiteral("2024-02-01T00:00:00Z"), 1000);
        sync.add_version(QStringLiteral("p07"), QStringLiteral("p07-v3"), QStringLiteral("3"),
                         QStringLiteral("2024-02-02T00:00:00Z"), 1000);
        sync.cloud().clear_requests();
        const SyncReport fourth = sync.sync();
        QVERIFY(!fourth.had_failures());
        QCOMPARE(fourth.saved_versions, 2);
        QVERIFY(!sync.downloads().contains(kBad));
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-02-02T00:00:00Z"));

        // The service serves it again; the user's retry stores it and its note goes.
        sync.cloud().clear_faults();
        sync.manager().request_retry_not_stored();
        const SyncReport retried = sync.sync();
        QVERIFY(!retried.had_failures());
        QCOMPARE(retried.saved_versions, 1);
        QCOMPARE(retried.not_stored_versions, 0);
        QVERIFY(sync.version_rows().contains(kBad));
        QVERIFY(sync.holds_version(QStringLiteral("Project 3/2/p03-v2.bin"), kBad));
        QCOMPARE(not_stored(sync), QList<NotStoredVersion>());
        QCOMPARE(sync.damage(), QStringList());
    }

    // Timed syncs follow the backoff: the next sync, then after an hour, four hours, then daily.
    void set_aside_versions_are_tried_on_a_backoff()
    {
        EndToEndSync sync(twenty_projects());
        TestClock clock;
        sync.manager()._set_clock(clock.function());
        sync.cloud().add_fault(QStringLiteral("/files/") + kBad, refused(404), -1);
        sync.sync();

        struct Step {
            int minutes_later;
            bool tried;
        };
        // Minutes after the previous step; each try moves the next one further out.
        const QList<Step> steps{{1, true},  {30, false},      {31, true},     {3 * 60, false},
                                {61, true}, {23 * 60, false}, {60 + 1, true}, {60, false}};
        for (const Step &step : steps) {
            clock.now = clock.now.addSecs(step.minutes_later * 60);
            sync.cloud().clear_requests();
            const SyncReport report = sync.sync();
            QVERIFY(!report.had_failures());
            QCOMPARE(sync.downloads().contains(kBad), step.tried);
            QCOMPARE(report.not_stored_versions, 1);
        }
        QCOMPARE(not_stored(sync).value(0).attempts, 5);
    }

    void backoff_schedule_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<qint64>("seconds_later");
        QTest::newRow("after the first failure: the next sync") << 1 << qint64(0);
        QTest::newRow("after the second: an hour") << 2 << qint64(3600);
        QTest::newRow("after the third: four hours") << 3 << qint64(4 * 3600);
        QTest::newRow("after the fourth: a day") << 4 << qint64(24 * 3600);
        QTest::newRow("after the tenth: still a day") << 10 << qint64(24 * 3600);
    }

    void backoff_schedule()
    {
        QFETCH(int, attempts);
        QFETCH(qint64, seconds_later);
        const QDateTime failed(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(failed.secsTo(SetAside::next_attempt(attempts, failed)), seconds_later);
    }

    // A note goes once a whole listing of its project no longer shows the version, or once the
    // policy no longer chooses it; and when its project leaves the selection.
    void notes_go_when_the_version_is_no_longer_wanted_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the service deleted it") << QStringLiteral("deleted");
        QTest::newRow("the policy no longer chooses it") << QStringLiteral("policy");
        QTest::newRow("its project left the selection") << QStringLiteral("selection");
    }

    void notes_go_when_the_version_is_no_longer_wanted()
    {
        QFETCH(QString, change);
        EndToEndSync sync(twenty_projects());
        sync.cloud().add_fault(QStringLiteral("/files/p03-v1"), refused(404), -1);
        sync.sync();
        QCOMPARE(not_stored(sync).size(), 1);

        SyncReport report;
        if (change == u"deleted") {
            sync.remove_version(QStringLiteral("p03-v1"));
            report = sync.sync();
        } else if (change == u"policy") {
            // The newest one of the project is stored; the older one is no longer chosen.
            report = sync.sync({}, QStringLiteral("last_n"), 1);
        } else {
            report = sync.sync({QStringLiteral("p05")});
        }
        QVERIFY(!report.had_failures());
        QCOMPARE(report.not_stored_versions, 0);
        QCOMPARE(not_stored(sync), QList<NotStoredVersion>());
        QCOMPARE(sync.log_count(QStringLiteral("version 1 of project 'Project 3' is no longer set aside")), 1);
    }

    // A project whose version listing fails holds the checkpoint twice; from the third failure in
    // a row it is set aside, and it is listed whole once the service lists it again.
    void a_project_whose_listing_keeps_failing_is_set_aside()
    {
        EndToEndSync sync(twenty_projects());
        sync.sync();
        const QString before = sync.checkpoint();
        sync.add_version(kBadProject, QStringLiteral("p03-v3"), QStringLiteral("3"),
                         QStringLiteral("2024-02-01T00:00:00Z"), 1000);
        sync.add_version(QStringLiteral("p07"), QStringLiteral("p07-v3"), QStringLiteral("3"),
                         QStringLiteral("2024-02-02T00:00:00Z"), 1000);
        // Only Project 3's version listing is refused.
        sync.cloud().add_fault(QStringLiteral("readProjectVersionsForProject/p03"), refused(500), -1);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const SyncReport held = sync.sync();
            QCOMPARE(held.failed_listings, 1);
            QCOMPARE(sync.checkpoint(), before);
        }
        const SyncReport third = sync.sync();
        QCOMPARE(third.failed_listings, 0);
        QVERIFY(!third.had_failures());
        QVERIFY(sync.version_rows().contains(QStringLiteral("p07-v3")));
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-02-02T00:00:00Z"));
        QCOMPARE(sync.log_count(QStringLiteral("project 'Project 3' set aside after its version listing failed in 3 "
                                               "syncs in a row")),
                 1);

        // Listed whole again once the service answers: the version it missed is stored.
        sync.cloud().clear_faults();
        const SyncReport back = sync.sync();
        QVERIFY(!back.had_failures());
        QVERIFY(sync.version_rows().contains(QStringLiteral("p03-v3")));
        QCOMPARE(sync.damage(), QStringList());

        // Whole again, it is no longer listed whole when it changes.
        const QString whole = QStringLiteral("Project 'Project 3' is not fully recorded in the history database yet");
        const int listed_whole = sync.log_count(whole);
        sync.add_version(kBadProject, QStringLiteral("p03-v4"), QStringLiteral("4"),
                         QStringLiteral("2024-03-01T00:00:00Z"), 1000);
        QCOMPARE(sync.sync().saved_versions, 1);
        QCOMPARE(sync.log_count(whole), listed_whole);
    }

    // A full reconciliation asked for by hand that did not complete is made again by the next sync,
    // though no schedule would ever make one; one that completed is not.
    void an_unfinished_full_reconciliation_is_made_again()
    {
        EndToEndSync sync(twenty_projects());
        sync.sync();
        const QString line = QStringLiteral("Full reconciliation: listing every project and all of its versions");
        sync.cloud().add_fault(QStringLiteral("readProjectVersionsForProject/p05"), refused(500), 1);
        sync.manager().request_full_reconciliation();
        const SyncReport failed = sync.sync();
        QCOMPARE(failed.failed_listings, 1);
        QCOMPARE(sync.log_count(line), 1);

        const SyncReport again = sync.sync();
        QVERIFY(!again.had_failures());
        QCOMPARE(sync.log_count(line), 2);

        sync.sync();
        QCOMPARE(sync.log_count(line), 2);
    }

    // A listing that names one version three times (a paging fault) is one version: one download,
    // counted once, the repeat logged once, and nothing fetched again by the next sync.
    void a_version_listed_twice_is_one_version()
    {
        const QJsonObject first =
            e2e_version(QStringLiteral("d1"), QStringLiteral("1"), QStringLiteral("2024-01-01T10:00:00Z"), 4000);
        QJsonObject repeat = first;
        repeat.insert(QStringLiteral("version"), QStringLiteral("2"));
        EndToEndSync sync(e2e_fixture(
            QJsonArray{e2e_project(QStringLiteral("dup"), QStringLiteral("Dup"),
                                   QJsonArray{first, repeat, first,
                                              e2e_version(QStringLiteral("d2"), QStringLiteral("2"),
                                                          QStringLiteral("2024-01-02T10:00:00Z"), 5000)})}));

        const SyncReport report = sync.sync();
        QVERIFY(!report.had_failures());
        QCOMPARE(report.saved_versions, 2);
        QCOMPARE(sync.downloads().count(QStringLiteral("d1")), 1);
        QCOMPARE(sync.log_count(QStringLiteral("names version id 'd1' more than once; keeping the first")), 1);
        QCOMPARE(sync.files(), (QStringList{QStringLiteral("Dup/1/d1.bin"), QStringLiteral("Dup/2/d2.bin")}));

        sync.cloud().clear_requests();
        const SyncReport again = sync.sync({QStringLiteral("dup")});
        QCOMPARE(again.saved_versions, 0);
        QCOMPARE(sync.downloads(), QStringList());
    }

    // A sync paused before it reached a project leaves that project's unfinished download (its part
    // file and its note in the history) for the sync that does reach it.
    void a_paused_sync_keeps_what_it_did_not_reach()
    {
        constexpr qint64 kMiB = 1024 * 1024;
        EndToEndSync sync(e2e_fixture(
            QJsonArray{e2e_project(QStringLiteral("big"), QStringLiteral("Big"),
                                   QJsonArray{e2e_version(QStringLiteral("g1"), QStringLiteral("1"),
                                                          QStringLiteral("2024-01-01T10:00:00Z"), 3 * kMiB)})}));
        standin::Fault cut;
        cut.kind = standin::FaultKind::DropMidBody;
        cut.after_bytes = kMiB;
        sync.cloud().add_fault(QStringLiteral("/files/g1"), cut, 2);
        sync.sync();
        QCOMPARE(sync.temporary_files().size(), 1);
        // As a sync killed in the middle of the download leaves it: the part file and the intent,
        // and no note of a failure.
        {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(sync.database_path()).constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, "DELETE FROM not_stored_versions", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }

        auto wind_down = std::make_shared<SyncWindDown>();
        wind_down->request();
        const SyncReport paused = sync.manager().sync_now_report({QStringLiteral("big")}, QStringLiteral("all"), 3,
                                                                 false, QString(), wind_down);
        QVERIFY(paused.paused);
        QCOMPARE(sync.temporary_files().size(), 1);
        QCOMPARE(sync.log_count(QStringLiteral("no longer wanted")), 0);

        // The project is listed whole, as the sync after a kill would list it.
        sync.cloud().clear_requests();
        const SyncReport resumed = sync.sync({QStringLiteral("big")});
        QVERIFY(!resumed.had_failures());
        QVERIFY(sync.holds_version(QStringLiteral("Big/1/g1.bin"), QStringLiteral("g1")));
        const QString range =
            sync.cloud().requests_to(QStringLiteral("/files/g1")).value(0).header(QStringLiteral("Range"));
        QVERIFY2(!range.isEmpty(), "the download did not continue its part file");
    }
};

QTEST_GUILESS_MAIN(TestEndToEndSetAside)
#include "test_end_to_end_set_aside.moc"

// Sequences of sync cycles against the stand-in cloud in which a version could slip through the
// bookkeeping: a listing that fails inside a success status, uploads that land while a cycle
// runs, a project that arrives with old versions, names that derive one file, and equal
// creation times under "newest N", a service that changes under "newest N" with clean-up. Each
// ends with every version stored once, intact.

#include "helpers/http_client.h"
#include "stand_in_cloud/stand_in_fixture.h"
#include "support/end_to_end_fixture.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kAlpha = QStringLiteral("proj-alpha");
const QString kBeta = QStringLiteral("proj-beta");

QJsonObject version_with_file(const QString &version_id, const QString &number, const QString &created,
                              const QString &file_name)
{
    return standin::StandInFixture::make_version(version_id, number, created, 1000 + version_id.size() * 37, file_name);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Every row's file holds exactly its version's bytes, and no two rows share a file.
void expect_every_row_whole(const EndToEndSync &sync)
{
    const QMap<QString, QString> rows = sync.version_rows();
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
        QVERIFY2(sync.holds_version(it.value(), it.key()), qPrintable(it.key() + u" at " + it.value()));
    QCOMPARE(QSet<QString>(rows.begin(), rows.end()).size(), rows.size());
    QCOMPARE(sync.temporary_files(), QStringList());
}

} // namespace

class TestEndToEndVersionsKept : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::initialise_library(); }

    void listing_whose_field_is_null_with_errors_is_a_failure_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("line");
        QTest::newRow("project listing") << "readAllProjects"
                                         << "project listing failed | reason=";
        QTest::newRow("version listing") << "readProjectVersionsForProject"
                                         << "version listing failed for project 1 of 1 | Alpha | reason=";
    }

    void listing_whose_field_is_null_with_errors_is_a_failure()
    {
        QFETCH(QString, operation);
        QFETCH(QString, line);
        EndToEndSync sync(
            e2e_fixture(QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"),
                                               QJsonArray{e2e_version(QStringLiteral("a1"), QStringLiteral("1"),
                                                                      QStringLiteral("2024-01-01T00:00:00Z"), 100)})}));
        QCOMPARE(sync.sync().saved_versions, 1);
        sync.add_version(kAlpha, QStringLiteral("a2"), QStringLiteral("2"), QStringLiteral("2024-02-01T00:00:00Z"),
                         200);
        sync.cloud().answer_null_field_with_errors(operation, 1);

        const SyncReport failed = sync.sync();

        QCOMPARE(failed.saved_versions, 0);
        QCOMPARE(failed.failed_listings, 1);
        QVERIFY(failed.had_failures());
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-01-01T00:00:00Z"));
        QCOMPARE(sync.log_count(line), 1);
        QCOMPARE(sync.log_count(QStringLiteral("| had_failures=True")), 1);

        // The service answers again: the version the failed listing hid is stored.
        const SyncReport next = sync.sync();
        QCOMPARE(next.saved_versions, 1);
        QVERIFY(!next.had_failures());
        QVERIFY(sync.version_rows().contains(QStringLiteral("a2")));
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-02-01T00:00:00Z"));
        expect_every_row_whole(sync);
    }

    void uploads_during_a_cycle_are_stored_by_the_next()
    {
        EndToEndSync sync(
            e2e_fixture(QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"),
                                               QJsonArray{e2e_version(QStringLiteral("a1"), QStringLiteral("1"),
                                                                      QStringLiteral("2024-01-01T00:00:00Z"), 100)}),
                                   e2e_project(kBeta, QStringLiteral("Beta"),
                                               QJsonArray{e2e_version(QStringLiteral("b1"), QStringLiteral("1"),
                                                                      QStringLiteral("2024-01-02T00:00:00Z"), 100)})}));
        QCOMPARE(sync.sync().saved_versions, 2);
        sync.add_version(kAlpha, QStringLiteral("a2"), QStringLiteral("2"), QStringLiteral("2024-03-01T00:00:00Z"),
                         200);
        sync.add_version(kBeta, QStringLiteral("b2"), QStringLiteral("2"), QStringLiteral("2024-03-02T00:00:00Z"), 200);
        // Right after Alpha's versions were listed, Alpha gains a3 and then Beta b3, which Beta's
        // own listing in the same cycle returns: newer than a3, which this cycle never saw.
        sync.cloud().add_version_after_listing(
            kAlpha, kAlpha,
            e2e_version(QStringLiteral("a3"), QStringLiteral("3"), QStringLiteral("2024-03-03T00:00:00Z"), 300));
        sync.cloud().add_version_after_listing(
            kAlpha, kBeta,
            e2e_version(QStringLiteral("b3"), QStringLiteral("3"), QStringLiteral("2024-03-04T00:00:00Z"), 300));
        sync.cloud().clear_requests();

        const SyncReport during = sync.sync();
        QCOMPARE(during.saved_versions, 3);
        QCOMPARE(sorted(sync.downloads()),
                 (QStringList{QStringLiteral("a2"), QStringLiteral("b2"), QStringLiteral("b3")}));
        // No further than the newest project time the project listing showed.
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-03-02T00:00:00Z"));

        sync.cloud().clear_requests();
        const SyncReport after = sync.sync();
        QCOMPARE(after.saved_versions, 1);
        QCOMPARE(sync.downloads(), QStringList{QStringLiteral("a3")});
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-03-04T00:00:00Z"));

        sync.cloud().clear_requests();
        QCOMPARE(sync.sync().saved_versions, 0);
        QCOMPARE(sync.downloads(), QStringList());
        QCOMPARE(sorted(sync.version_rows().keys()),
                 (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3"), QStringLiteral("b1"),
                              QStringLiteral("b2"), QStringLiteral("b3")}));
        expect_every_row_whole(sync);
    }

    void project_arriving_with_old_versions_gets_all_of_them()
    {
        EndToEndSync sync(
            e2e_fixture(QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"),
                                               QJsonArray{e2e_version(QStringLiteral("a1"), QStringLiteral("1"),
                                                                      QStringLiteral("2024-05-01T00:00:00Z"), 100)})}));
        QCOMPARE(sync.sync().saved_versions, 1);
        // Imported today with a history older than the checkpoint; one of its files fails twice.
        QJsonObject imported = e2e_project(
            QStringLiteral("proj-imported"), QStringLiteral("Imported"),
            QJsonArray{
                e2e_version(QStringLiteral("i1"), QStringLiteral("1"), QStringLiteral("2024-01-01T00:00:00Z"), 100),
                e2e_version(QStringLiteral("i2"), QStringLiteral("2"), QStringLiteral("2024-02-01T00:00:00Z"), 200)});
        imported.insert(QStringLiteral("updateTimestamp"), QStringLiteral("2024-06-01T00:00:00Z"));
        sync.cloud().fixture().add_project(imported);
        sync.cloud().fail_download(QStringLiteral("i2"), 502, 2);

        const SyncReport first = sync.sync();
        // The version that failed is set aside: the checkpoint moves on without it.
        QCOMPARE(first.saved_versions, 1);
        QCOMPARE(first.failed_versions, 0);
        QCOMPARE(first.set_aside_versions, 1);
        QCOMPARE(sync.log_count(QStringLiteral("Project 'Imported' is not fully recorded in the history database yet; "
                                               "listing all of its versions")),
                 1);
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-06-01T00:00:00Z"));

        // Recorded now, yet listed whole again to try the version set aside.
        const SyncReport second = sync.sync();
        QCOMPARE(second.saved_versions, 1);
        QVERIFY(!second.had_failures());
        QVERIFY(sync.version_rows().contains(QStringLiteral("i2")));
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-06-01T00:00:00Z"));

        // Once whole, it is asked only for what is new.
        sync.cloud().clear_requests();
        QCOMPARE(sync.sync().saved_versions, 0);
        QCOMPARE(sync.operations(), QStringList{QStringLiteral("readAllProjects")});
        QCOMPARE(sync.version_rows().size(), 3);
        expect_every_row_whole(sync);
    }

    void projects_deriving_one_folder_keep_their_own_files()
    {
        const QString slash = QStringLiteral("proj-slash");
        const QString underscore = QStringLiteral("proj-underscore");
        const QString file = QStringLiteral("line.zip");
        EndToEndSync sync(e2e_fixture(
            QJsonArray{e2e_project(slash, QStringLiteral("A/B"),
                                   QJsonArray{version_with_file(QStringLiteral("s1"), QStringLiteral("1"),
                                                                QStringLiteral("2024-01-01T00:00:00Z"), file),
                                              version_with_file(QStringLiteral("s2"), QStringLiteral("2"),
                                                                QStringLiteral("2024-01-03T00:00:00Z"), file)}),
                       e2e_project(underscore, QStringLiteral("A_B"),
                                   QJsonArray{version_with_file(QStringLiteral("u1-long"), QStringLiteral("1"),
                                                                QStringLiteral("2024-01-02T00:00:00Z"), file),
                                              version_with_file(QStringLiteral("u2-long"), QStringLiteral("2"),
                                                                QStringLiteral("2024-01-04T00:00:00Z"), file)})}));

        QCOMPARE(sync.sync().saved_versions, 4);
        QCOMPARE(sync.files(),
                 (QStringList{QStringLiteral("A_B/1 [u1-long]/line.zip"), QStringLiteral("A_B/1/line.zip"),
                              QStringLiteral("A_B/2 [u2-long]/line.zip"), QStringLiteral("A_B/2/line.zip")}));
        expect_every_row_whole(sync);
        const QMap<QString, QString> rows = sync.version_rows();

        // A file fetched again goes back where its row says, not to the usual place.
        QVERIFY(QFile::remove(QDir(sync.storage_path()).filePath(rows.value(QStringLiteral("u1-long")))));
        QCOMPARE(sync.sync({slash, underscore}).saved_versions, 1);
        QCOMPARE(sync.version_rows(), rows);
        expect_every_row_whole(sync);

        // Newest one of either project: the other project's files stay whole.
        sync.sync({slash}, QStringLiteral("last_n"), 1, true);
        QCOMPARE(sorted(sync.version_rows().keys()),
                 (QStringList{QStringLiteral("s2"), QStringLiteral("u1-long"), QStringLiteral("u2-long")}));
        expect_every_row_whole(sync);
        sync.sync({underscore}, QStringLiteral("last_n"), 1, true);
        QCOMPARE(sorted(sync.version_rows().keys()), (QStringList{QStringLiteral("s2"), QStringLiteral("u2-long")}));
        QCOMPARE(sync.files(), sorted(sync.version_rows().values()));
        expect_every_row_whole(sync);
        QCOMPARE(sync.damage(), QStringList());
    }

    void equal_creation_times_under_newest_n_settle_at_once()
    {
        const QString same = QStringLiteral("2024-01-01T00:00:00Z");
        QJsonArray versions;
        for (const char *id : {"v-b", "v-d", "v-a", "v-c"})
            versions.append(e2e_version(QString::fromLatin1(id), QString::fromLatin1(id).mid(2), same, 100));
        EndToEndSync sync(e2e_fixture(QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"), versions)}));

        QCOMPARE(sync.sync({kAlpha}).saved_versions, 4);

        QStringList downloaded;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            sync.cloud().clear_requests();
            const SyncReport report = sync.sync({kAlpha}, QStringLiteral("last_n"), 2, true);
            QVERIFY(!report.had_failures());
            downloaded += sync.downloads();
            QCOMPARE(sorted(sync.version_rows().keys()), (QStringList{QStringLiteral("v-c"), QStringLiteral("v-d")}));
        }
        // The two that the first clean-up kept are the two the selection asks for: nothing is
        // downloaded and deleted again, and only the first cycle deletes.
        QCOMPARE(downloaded, QStringList());
        QCOMPARE(sync.log_count(QStringLiteral("Delete older versions applied")), 1);
        QCOMPARE(sync.files(), sorted(sync.version_rows().values()));
        expect_every_row_whole(sync);
    }

    // The service changes, then three cycles with "newest N" and clean-up run. The first cycle
    // fetches and deletes only what the change calls for; a version the clean-up would delete
    // is never fetched, and the cycles after it fetch and delete nothing. A version the service
    // deleted keeps its local copy until newer versions push it out of the newest N.
    void newest_n_settles_in_one_cycle_after_a_change_data()
    {
        QTest::addColumn<QStringList>("removed");    // version ids the service deletes
        QTest::addColumn<QStringList>("added");      // "<version id> <creation time>" it gains
        QTest::addColumn<int>("last_n");             // N from the change on; 2 before it
        QTest::addColumn<QStringList>("downloaded"); // by the first cycle after the change
        QTest::addColumn<QStringList>("deleted");    // by the first cycle after the change
        QTest::addColumn<QStringList>("kept");       // recorded and on disk from then on

        const QStringList none;
        const QStringList v4_v5{QStringLiteral("v4"), QStringLiteral("v5")};
        QTest::newRow("nothing changed") << none << none << 2 << none << none << v4_v5;
        QTest::newRow("newest deleted: its copy stays, no older one is fetched")
            << QStringList{QStringLiteral("v5")} << none << 2 << none << none << v4_v5;
        QTest::newRow("both kept ones deleted: both copies stay") << v4_v5 << none << 2 << none << none << v4_v5;
        QTest::newRow("newer one added") << none << QStringList{QStringLiteral("v6 2024-01-06T00:00:00Z")} << 2
                                         << QStringList{QStringLiteral("v6")} << QStringList{QStringLiteral("v4")}
                                         << QStringList{QStringLiteral("v5"), QStringLiteral("v6")};
        QTest::newRow("older one added") << none << QStringList{QStringLiteral("v0 2023-12-01T00:00:00Z")} << 2 << none
                                         << none << v4_v5;
        QTest::newRow("one added between the kept two")
            << none << QStringList{QStringLiteral("v45 2024-01-04T12:00:00Z")} << 2
            << QStringList{QStringLiteral("v45")} << QStringList{QStringLiteral("v4")}
            << QStringList{QStringLiteral("v45"), QStringLiteral("v5")};
        QTest::newRow("N lowered") << none << none << 1 << none << QStringList{QStringLiteral("v4")}
                                   << QStringList{QStringLiteral("v5")};
        QTest::newRow("N raised") << none << none << 3 << QStringList{QStringLiteral("v3")} << none
                                  << QStringList{QStringLiteral("v3"), QStringLiteral("v4"), QStringLiteral("v5")};
        QTest::newRow("newest deleted and N lowered: only its copy stays")
            << QStringList{QStringLiteral("v5")} << none << 1 << none << QStringList{QStringLiteral("v4")}
            << QStringList{QStringLiteral("v5")};
        QTest::newRow("newest deleted and N raised")
            << QStringList{QStringLiteral("v5")} << none << 3 << QStringList{QStringLiteral("v3")} << none
            << QStringList{QStringLiteral("v3"), QStringLiteral("v4"), QStringLiteral("v5")};
        QTest::newRow("newest deleted, then pushed out by two newer ones")
            << QStringList{QStringLiteral("v5")}
            << QStringList{QStringLiteral("v6 2024-01-06T00:00:00Z"), QStringLiteral("v7 2024-01-07T00:00:00Z")} << 2
            << QStringList{QStringLiteral("v6"), QStringLiteral("v7")} << v4_v5
            << QStringList{QStringLiteral("v6"), QStringLiteral("v7")};
    }

    void newest_n_settles_in_one_cycle_after_a_change()
    {
        QFETCH(QStringList, removed);
        QFETCH(QStringList, added);
        QFETCH(int, last_n);
        QFETCH(QStringList, downloaded);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, kept);
        QJsonArray versions;
        for (int day = 1; day <= 5; ++day)
            versions.append(e2e_version(QStringLiteral("v%1").arg(day), QString::number(day),
                                        QStringLiteral("2024-01-0%1T00:00:00Z").arg(day), 100 + day));
        EndToEndSync sync(e2e_fixture(QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"), versions)}));
        QCOMPARE(sync.sync({kAlpha}, QStringLiteral("last_n"), 2, true).saved_versions, 2);
        QCOMPARE(sorted(sync.version_rows().keys()), (QStringList{QStringLiteral("v4"), QStringLiteral("v5")}));

        for (const QString &id : removed)
            sync.remove_version(id);
        for (const QString &entry : added) {
            const QStringList parts = entry.split(u' ');
            sync.add_version(kAlpha, parts[0], parts[0].mid(1), parts[1], 300);
        }

        for (int cycle = 1; cycle <= 3; ++cycle) {
            const QStringList before = sync.version_rows().keys();
            sync.cloud().clear_requests();
            const SyncReport report = sync.sync({kAlpha}, QStringLiteral("last_n"), last_n, true);
            QVERIFY(!report.had_failures());
            QStringList gone;
            for (const QString &id : before)
                if (!sync.version_rows().contains(id))
                    gone.append(id);
            const QString at = QStringLiteral("cycle %1").arg(cycle);
            QCOMPARE(sorted(sync.downloads()), cycle == 1 ? downloaded : QStringList());
            QVERIFY2(gone == (cycle == 1 ? deleted : QStringList()), qPrintable(at + u": " + gone.join(u',')));
            QCOMPARE(sorted(sync.version_rows().keys()), kept);
            QCOMPARE(sync.files(), sorted(sync.version_rows().values()));
        }
        QCOMPARE(sync.log_count(QStringLiteral("Failed to delete old version file")), 0);
    }
    // Without a selection a cycle lists only what changed since the checkpoint. Versions a narrower
    // policy left out (or cleaned up) are older than it: a wider policy brings them back only because
    // the cycle after it lists everything whole, once. A narrower one lists nothing more.
    void a_changed_policy_brings_back_what_the_last_one_left_out_data()
    {
        QTest::addColumn<QString>("first_policy");
        QTest::addColumn<int>("first_n");
        QTest::addColumn<bool>("first_deletes");
        QTest::addColumn<QString>("then_policy");
        QTest::addColumn<int>("then_n");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<bool>("listed_whole");

        const QStringList all{QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3")};
        QTest::newRow("newest 1 with clean-up, then all") << "last_n" << 1 << true << "all" << 0 << all << true;
        QTest::newRow("newest 1, then newest 2") << "last_n" << 1 << false << "last_n" << 2
                                                 << QStringList{QStringLiteral("v2"), QStringLiteral("v3")} << true;
        QTest::newRow("unchanged policy: since the checkpoint")
            << "last_n" << 1 << false << "last_n" << 1 << QStringList{QStringLiteral("v3")} << false;
    }

    void a_changed_policy_brings_back_what_the_last_one_left_out()
    {
        QFETCH(QString, first_policy);
        QFETCH(int, first_n);
        QFETCH(bool, first_deletes);
        QFETCH(QString, then_policy);
        QFETCH(int, then_n);
        QFETCH(QStringList, kept);
        QFETCH(bool, listed_whole);
        QJsonArray versions;
        for (int day = 1; day <= 3; ++day)
            versions.append(e2e_version(QStringLiteral("v%1").arg(day), QString::number(day),
                                        QStringLiteral("2024-01-0%1T00:00:00Z").arg(day), 100 + day));
        EndToEndSync sync(e2e_fixture(QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"), versions)}));
        QVERIFY(!sync.sync({}, first_policy, first_n, first_deletes).had_failures());
        QVERIFY(!sync.sync({}, first_policy, first_n, first_deletes).had_failures());
        QCOMPARE(sorted(sync.version_rows().keys()), QStringList{QStringLiteral("v3")});

        QVERIFY(!sync.sync({}, then_policy, then_n, false).had_failures());
        QCOMPARE(sorted(sync.version_rows().keys()), kept);
        QCOMPARE(sync.files(), sorted(sync.version_rows().values()));
        QCOMPARE(sync.log_count(QStringLiteral("Version policy widened since the last sync")), listed_whole ? 1 : 0);

        // Once is enough: the cycle after lists since the checkpoint again.
        QVERIFY(!sync.sync({}, then_policy, then_n, false).had_failures());
        QCOMPARE(sync.log_count(QStringLiteral("Version policy widened since the last sync")), listed_whole ? 1 : 0);
        QCOMPARE(sorted(sync.version_rows().keys()), kept);
        expect_every_row_whole(sync);
    }
};

QTEST_GUILESS_MAIN(TestEndToEndVersionsKept)
#include "test_end_to_end_versions_kept.moc"

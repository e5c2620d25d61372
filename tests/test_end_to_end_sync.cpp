// Sync cycles from the stand-in cloud to disk with the application's real
// pieces: what a first cycle stores, what later cycles fetch again or leave
// alone, retention and project selections.

#include "helpers/http_client.h"
#include "support/end_to_end_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace nolvar;
using namespace nolvar::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

const QString kAlpha = QStringLiteral("proj-alpha");
const QString kBeta = QStringLiteral("proj-beta");
const QString kGamma = QStringLiteral("proj-gamma");

// Three projects; a file of several chunks, an empty file and versions out of time order.
QJsonObject three_projects()
{
    // Alpha's versions are listed out of time order, with a3 (empty, newest) between a1 and a2.
    // Beta's b1 is 2 * kMiB + 3 bytes, so its size is not a whole number of mebibytes. The newest
    // of all six times is a3's 2024-03-01T10:00:00Z, which is why kNewestOfThree equals it.
    return e2e_fixture(QJsonArray{
        e2e_project(
            kAlpha, QStringLiteral("Alpha"),
            QJsonArray{
                e2e_version(QStringLiteral("a1"), QStringLiteral("1"), QStringLiteral("2024-01-01T10:00:00Z"), 1000),
                e2e_version(QStringLiteral("a3"), QStringLiteral("3"), QStringLiteral("2024-03-01T10:00:00Z"), 0),
                e2e_version(QStringLiteral("a2"), QStringLiteral("2"), QStringLiteral("2024-02-01T10:00:00Z"),
                            300000)}),
        e2e_project(kBeta, QStringLiteral("Beta Station"),
                    QJsonArray{e2e_version(QStringLiteral("b1"), QStringLiteral("1"),
                                           QStringLiteral("2024-01-15T08:30:00Z"), 2 * kMiB + 3),
                               e2e_version(QStringLiteral("b2"), QStringLiteral("2"),
                                           QStringLiteral("2024-02-15T08:30:00Z"), 70000)}),
        e2e_project(kGamma, QStringLiteral("Gamma"),
                    QJsonArray{e2e_version(QStringLiteral("g1"), QStringLiteral("1"),
                                           QStringLiteral("2024-01-20T00:00:00Z"), 4096)}),
    });
}

// The checkpoint a complete first cycle should leave: a3's creation time. a3 is the newest of all
// six versions even though it is empty and not listed last.
const QString kNewestOfThree = QStringLiteral("2024-03-01T10:00:00Z");

// version id -> where the layout puts it
QMap<QString, QString> three_projects_layout()
{
    // Each stored path is the project's display name, then the version label, then the version id
    // with ".bin". So Beta's files go under "Beta Station", not under its id proj-beta.
    return {{QStringLiteral("a1"), QStringLiteral("Alpha/1/a1.bin")},
            {QStringLiteral("a2"), QStringLiteral("Alpha/2/a2.bin")},
            {QStringLiteral("a3"), QStringLiteral("Alpha/3/a3.bin")},
            {QStringLiteral("b1"), QStringLiteral("Beta Station/1/b1.bin")},
            {QStringLiteral("b2"), QStringLiteral("Beta Station/2/b2.bin")},
            {QStringLiteral("g1"), QStringLiteral("Gamma/1/g1.bin")}};
}

// Takes the list by value and sorts that copy, so callers can pass a list they still need
// unsorted.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Used to compare against sync.files(). The comparison holds only if that list comes back in the
// same sorted order.
QStringList sorted_values(const QMap<QString, QString> &map)
{
    return sorted(map.values());
}

// The "gt" value a listing call sent, or "(none)" when it sent no filter.
QString since_sent(const standin::RecordedRequest &request, const QString &field)
{
    // A request without a "filter" variable yields an empty object here, so the contains check
    // below falls through to "(none)".
    const QJsonObject filter = request.variables.value(QStringLiteral("filter")).toObject();
    if (!filter.contains(field))
        return QStringLiteral("(none)");
    // Returns the "gt" text if there is one. A non-text or missing "gt" gives "(not text)", so a
    // test can tell a missing filter, a malformed one and a sent value apart.
    return filter.value(field).toObject().value(QStringLiteral("gt")).toString(QStringLiteral("(not text)"));
}

// Keeps the recorded order of the matching requests, so index 0 is the first call of that
// operation in the cycle.
QList<standin::RecordedRequest> calls_of(const standin::StandInCloud &cloud, const QString &operation)
{
    QList<standin::RecordedRequest> found;
    for (const standin::RecordedRequest &request : cloud.requests())
        if (request.operation == operation)
            found.append(request);
    return found;
}

// Keyed by the same relative paths as sync.files(). Comparing two snapshots shows whether a cycle
// rewrote any stored file.
QMap<QString, QDateTime> modification_times(const EndToEndSync &sync)
{
    QMap<QString, QDateTime> times;
    for (const QString &path : sync.files())
        times.insert(path, QFileInfo(QDir(sync.storage_path()).filePath(path)).lastModified());
    return times;
}

} // namespace

class TestEndToEndSync : public QObject {
    Q_OBJECT

private slots:
    // The HTTP library is set up once, before any test builds an EndToEndSync and its client.
    void initTestCase() { HttpClient::initialise_library(); }

    void first_cycle_stores_every_version_with_its_row_and_moves_the_checkpoint()
    {
        EndToEndSync sync(three_projects());
        // Drops the requests recorded while the sync was built, so the operations checked below
        // are only those of the cycle.
        sync.cloud().clear_requests();

        const SyncReport report = sync.sync();

        QVERIFY(report.ran);
        QCOMPARE(report.saved_versions, 6);
        QVERIFY(!report.had_failures());
        QVERIFY(report.checkpoint_updated);
        const QMap<QString, QString> layout = three_projects_layout();
        // Every layout path exists on disk and no other file does; holds_version then checks each
        // file against its version.
        QCOMPARE(sync.files(), sorted_values(layout));
        for (auto it = layout.constBegin(); it != layout.constEnd(); ++it)
            QVERIFY2(sync.holds_version(it.value(), it.key()), qPrintable(it.value()));
        QCOMPARE(sync.version_rows(), layout);
        // a2 was listed after a3, yet its stored time is its own creation time.
        QCOMPARE(sync.version_times().value(QStringLiteral("a2")), QStringLiteral("2024-02-01T10:00:00Z"));
        QCOMPARE(sync.project_rows(), (QStringList{kAlpha, kBeta, kGamma}));
        // The checkpoint is the newest creation time seen, a3's, not the time of the version
        // listed last.
        QCOMPARE(sync.checkpoint(), kNewestOfThree);
        // No part files remain once every download has completed.
        QCOMPARE(sync.temporary_files(), QStringList());
        QCOMPARE(sync.damage(), QStringList());
        // Only the storage folder was written beside the home folder.
        QCOMPARE(QDir(sync.box_path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("storage")});

        // The client signed in when it was built; the cycle only lists and downloads.
        QCOMPARE(sync.operations(),
                 (QStringList{QStringLiteral("readAllProjects"), QStringLiteral("readProjectVersionsForProject"),
                              QStringLiteral("readProjectVersionsForProject"),
                              QStringLiteral("readProjectVersionsForProject")}));
        // The first cycle's project listing is checked for the updateTimestamp value it sent;
        // there is no earlier checkpoint to send.
        QCOMPARE(
            since_sent(calls_of(sync.cloud(), QStringLiteral("readAllProjects"))[0], QStringLiteral("updateTimestamp")),
            QString());
        QCOMPARE(sorted(sync.downloads()), sorted(layout.keys()));
        // Requests without a GraphQL operation are the file downloads, and none of them may carry
        // an Authorization header.
        for (const standin::RecordedRequest &request : sync.cloud().requests())
            if (request.operation.isEmpty())
                QVERIFY2(!request.has_header(QStringLiteral("Authorization")), qPrintable(request.path));

        // a3, the newest by time, is the first history entry, although the service listed it
        // second.
        const QList<QVariantMap> history = sync.manager().get_history();
        QCOMPARE(history.size(), 6);
        QCOMPARE(history.first().value(QStringLiteral("version_id")).toString(), QStringLiteral("a3"));
        QCOMPARE(history.first().value(QStringLiteral("project_name")).toString(), QStringLiteral("Alpha"));
    }

    // A download limit below the minimum speed: every download is held back most of the time,
    // which the minimum-speed rule does not count, so the cycle stores every file whole and fails
    // nothing; and it takes at least the time the limit asks for.
    void limited_cycle_below_the_minimum_speed_stores_whole_files()
    {
        // Four files of 48 KiB each, 196608 bytes in all, spread over two projects.
        constexpr qint64 size = 48 * 1024;
        QJsonArray first;
        QJsonArray second;
        for (int k = 1; k <= 2; ++k) {
            first.append(e2e_version(QStringLiteral("l%1").arg(k), QString::number(k),
                                     QStringLiteral("2024-01-0%1T10:00:00Z").arg(k), size));
            second.append(e2e_version(QStringLiteral("m%1").arg(k), QString::number(k),
                                      QStringLiteral("2024-01-0%1T11:00:00Z").arg(k), size));
        }
        HttpClientOptions options;
        // The minimum speed, 64 KiB/s over one second, is twice the 32 KiB/s download limit set
        // below. A limited download therefore always looks too slow to that rule.
        options.minimum_speed_bytes_per_second = 64 * 1024;
        options.minimum_speed_window = std::chrono::seconds(1);
        EndToEndSync sync(e2e_fixture(QJsonArray{e2e_project(QStringLiteral("lim-1"), QStringLiteral("One"), first),
                                                 e2e_project(QStringLiteral("lim-2"), QStringLiteral("Two"), second)}),
                          5, options);
        constexpr int limit_kib = 32;
        // The limit applies to all downloads of the cycle together, as the log line checked below
        // states.
        sync.manager().set_download_limit_kib(limit_kib);

        QElapsedTimer timer;
        timer.start();
        const SyncReport report = sync.sync();
        const qint64 elapsed_ms = timer.elapsed();

        QVERIFY2(!report.had_failures(), qPrintable(sync.log_lines().join(u'\n')));
        QCOMPARE(report.saved_versions, 4);
        QVERIFY(report.checkpoint_updated);
        const QMap<QString, QString> rows = sync.version_rows();
        QCOMPARE(rows.size(), 4);
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
            QVERIFY2(sync.holds_version(it.value(), it.key()), qPrintable(it.value()));
        QCOMPARE(sync.temporary_files(), QStringList());
        QCOMPARE(sync.damage(), QStringList());
        QCOMPARE(sync.log_count(QStringLiteral("Download limit: 32 KiB/s for all downloads of this sync together")), 1);
        // What the burst (16 KiB) and a first read per download (16 KiB each) leave comes at the
        // limit; generous, since a busy machine only makes it slower.
        const qint64 paced = 4 * size - 16 * 1024 - 4 * 16 * 1024;
        // paced = 196608 - 16384 - 65536 = 114688 bytes. At 32768 B/s that takes 3500 ms, and the
        // test accepts anything from 80% of it, 2800 ms, upward.
        QVERIFY2(elapsed_ms >= paced * 1000 / (limit_kib * 1024) * 8 / 10, qPrintable(QString::number(elapsed_ms)));
    }

    void second_cycle_with_nothing_new_downloads_nothing()
    {
        EndToEndSync sync(three_projects());
        QCOMPARE(sync.sync().saved_versions, 6);
        const QStringList files = sync.files();
        // File times and rows are taken before the second cycle, to prove it neither rewrote a
        // file nor touched a row.
        const QMap<QString, QDateTime> written = modification_times(sync);
        const QMap<QString, QString> rows = sync.version_rows();
        sync.cloud().clear_requests();

        const SyncReport report = sync.sync();

        QCOMPARE(report.saved_versions, 0);
        QVERIFY(!report.had_failures());
        // With nothing saved, the checkpoint stays where the first cycle left it.
        QVERIFY(!report.checkpoint_updated);
        QCOMPARE(sync.checkpoint(), kNewestOfThree);
        // One listing that asks only for what changed since the checkpoint: no sign-in, no download.
        QCOMPARE(sync.operations(), QStringList{QStringLiteral("readAllProjects")});
        // The only call sends the checkpoint as the "gt" bound on updateTimestamp.
        QCOMPARE(since_sent(sync.cloud().requests()[0], QStringLiteral("updateTimestamp")), kNewestOfThree);
        QCOMPARE(sync.downloads(), QStringList());
        QCOMPARE(sync.files(), files);
        // Equal modification times show no file was written again.
        QCOMPARE(modification_times(sync), written);
        QCOMPARE(sync.version_rows(), rows);
    }

    void changes_in_the_cloud_are_fetched_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("downloaded");
        QTest::addColumn<QString>("checkpoint");

        // In each row, the third value is both the time given to the changed version and the
        // checkpoint expected afterwards.
        QTest::newRow("new version alone")
            << "new version" << QStringList{QStringLiteral("a4")} << "2024-04-01T00:00:00Z";
        QTest::newRow("stored version with a new time")
            << "new time" << QStringList{QStringLiteral("a2")} << "2024-05-01T00:00:00Z";
    }

    void changes_in_the_cloud_are_fetched()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, downloaded);
        QFETCH(QString, checkpoint);

        EndToEndSync sync(three_projects());
        QCOMPARE(sync.sync().saved_versions, 6);
        // A new version a4 is added at the given time; otherwise the already stored a2 is given a
        // later time.
        if (change == u"new version")
            sync.add_version(kAlpha, QStringLiteral("a4"), QStringLiteral("4"), checkpoint, 5000);
        else
            sync.set_version_time(QStringLiteral("a2"), checkpoint);
        sync.cloud().clear_requests();

        const SyncReport report = sync.sync();

        QCOMPARE(report.saved_versions, downloaded.size());
        QVERIFY(!report.had_failures());
        QCOMPARE(sync.downloads(), downloaded);
        // The single downloaded version now carries the new time in its row.
        QCOMPARE(sync.version_times().value(downloaded[0]), checkpoint);
        QCOMPARE(sync.checkpoint(), checkpoint);
        // A version whose time changed updates its existing row, so only a new version raises the
        // count to seven.
        QCOMPARE(sync.version_rows().size(), change == u"new version" ? 7 : 6);
        QCOMPARE(sync.damage(), QStringList());
        QCOMPARE(sync.temporary_files(), QStringList());
    }

    // The service may add a version with a time before the checkpoint (an import, a restore): a
    // listing since the checkpoint cannot show it, a full reconciliation does.
    void version_added_with_an_old_time_is_stored_by_a_full_reconciliation()
    {
        EndToEndSync sync(three_projects());
        QCOMPARE(sync.sync().saved_versions, 6);
        // a0's 2023 time lies before the checkpoint, so a listing bounded by the checkpoint cannot
        // return it.
        sync.add_version(kAlpha, QStringLiteral("a0"), QStringLiteral("0"), QStringLiteral("2023-06-01T00:00:00Z"),
                         5000);
        // The ordinary cycle misses a0, as expected.
        QCOMPARE(sync.sync().saved_versions, 0);
        sync.cloud().clear_requests();

        sync.manager().request_full_reconciliation();
        const SyncReport report = sync.sync();

        QCOMPARE(report.saved_versions, 1);
        QVERIFY(!report.had_failures());
        QCOMPARE(sync.downloads(), QStringList{QStringLiteral("a0")});
        QCOMPARE(sync.version_rows().value(QStringLiteral("a0")), QStringLiteral("Alpha/0/a0.bin"));
        // Each project listing of the reconciliation is checked for the updateTimestamp value it
        // sent.
        for (const standin::RecordedRequest &request : calls_of(sync.cloud(), QStringLiteral("readAllProjects")))
            QCOMPARE(since_sent(request, QStringLiteral("updateTimestamp")), QString());
        // a0 is older than the checkpoint, so storing it leaves the checkpoint at a3's time.
        QCOMPARE(sync.checkpoint(), kNewestOfThree);

        // Reconciled: the next cycle asks since the checkpoint again, and finds nothing.
        sync.cloud().clear_requests();
        QCOMPARE(sync.sync().saved_versions, 0);
        QCOMPARE(sync.downloads(), QStringList());
    }

    void files_deleted_by_hand_are_fetched_again()
    {
        EndToEndSync sync(three_projects());
        QCOMPARE(sync.sync().saved_versions, 6);
        // One file is removed alone, and a whole project folder is removed with both of its
        // versions.
        QVERIFY(QFile::remove(QDir(sync.storage_path()).filePath(QStringLiteral("Alpha/2/a2.bin"))));
        QVERIFY(QDir(QDir(sync.storage_path()).filePath(QStringLiteral("Beta Station"))).removeRecursively());
        sync.cloud().clear_requests();

        // A selection lists every version of its projects, so the cycle sees the missing ones.
        const SyncReport report = sync.sync({kAlpha, kBeta});

        // a2, b1 and b2 are fetched again. Gamma is outside the selection and was not touched.
        QCOMPARE(report.saved_versions, 3);
        QCOMPARE(sorted(sync.downloads()),
                 (QStringList{QStringLiteral("a2"), QStringLiteral("b1"), QStringLiteral("b2")}));
        QCOMPARE(sync.files(), sorted_values(three_projects_layout()));
        QCOMPARE(sync.version_rows(), three_projects_layout());
        QCOMPARE(sync.damage(), QStringList());
        QCOMPARE(sync.temporary_files(), QStringList());
    }

    void active_selection_lists_everything_and_syncs_only_the_selected_projects()
    {
        EndToEndSync sync(three_projects());
        QCOMPARE(sync.sync().saved_versions, 6);
        // Alpha gains a version, and Beta one that the service lists late: older than the checkpoint.
        sync.add_version(kAlpha, QStringLiteral("a4"), QStringLiteral("4"), QStringLiteral("2024-04-01T00:00:00Z"), 10);
        // b3's time, 2024-01-31, is before the checkpoint, so only a whole listing of Beta can
        // find it.
        sync.add_version(kBeta, QStringLiteral("b3"), QStringLiteral("3"), QStringLiteral("2024-01-31T00:00:00Z"), 20);
        sync.cloud().clear_requests();

        // The selection holds a padded id, an unknown id and an empty string. The log below counts
        // two selected ids, so the empty entry is not counted.
        const SyncReport report = sync.sync({QStringLiteral(" proj-beta "), QStringLiteral("proj-unknown"), QString()});

        QCOMPARE(report.saved_versions, 1);
        QVERIFY(!report.had_failures());
        QCOMPARE(sync.log_count(QStringLiteral("Using full project discovery because selected project filters are "
                                               "active (selected_project_ids=2)")),
                 1);
        const auto project_calls = calls_of(sync.cloud(), QStringLiteral("readAllProjects"));
        QCOMPARE(project_calls.size(), 1);
        QCOMPARE(since_sent(project_calls[0], QStringLiteral("updateTimestamp")), QString());
        const auto version_calls = calls_of(sync.cloud(), QStringLiteral("readProjectVersionsForProject"));
        // Only Beta's versions are listed, even though the project listing covers everything.
        QCOMPARE(version_calls.size(), 1);
        QCOMPARE(version_calls[0].variables.value(QStringLiteral("projectId")).toString(), kBeta);
        QCOMPARE(since_sent(version_calls[0], QStringLiteral("creationTimestamp")), QString());
        QCOMPARE(sync.downloads(), QStringList{QStringLiteral("b3")});
        QVERIFY(sync.holds_version(QStringLiteral("Beta Station/3/b3.bin"), QStringLiteral("b3")));
        // Alpha's new a4 is outside the selection and is not stored, although it is newer than the
        // checkpoint.
        QVERIFY(!sync.version_rows().contains(QStringLiteral("a4")));
        // With a selection active, the checkpoint does not move.
        QCOMPARE(sync.checkpoint(), kNewestOfThree);
        QCOMPARE(sync.damage(), QStringList());
    }

    void dropping_a_selection_later_fetches_what_it_left_out()
    {
        EndToEndSync sync(three_projects());
        // Beta's newest version is newer than most of Alpha's and than Gamma's only one.
        QCOMPARE(sync.sync({kBeta}).saved_versions, 2);
        QCOMPARE(sync.sync({kBeta}).saved_versions, 0);
        // Moved to Beta's newest time, the checkpoint would hide a1, a2 and g1 from later cycles.
        QCOMPARE(sync.checkpoint(), QString());
        // Both selected cycles log that they left the checkpoint alone.
        QCOMPARE(sync.log_count(QStringLiteral("Not updating last_sync_timestamp because selected project filters "
                                               "are active")),
                 2);

        const SyncReport report = sync.sync();

        // The unselected cycle stores the four versions the selections left out: a1, a2, a3 and
        // g1.
        QCOMPARE(report.saved_versions, 4);
        QCOMPARE(sync.version_rows(), three_projects_layout());
        QCOMPARE(sync.files(), sorted_values(three_projects_layout()));
        QCOMPARE(sync.checkpoint(), kNewestOfThree);
        QCOMPARE(sync.damage(), QStringList());
    }

    void newest_n_with_deletion_keeps_n_files_and_rows_per_project()
    {
        EndToEndSync sync(e2e_fixture(QJsonArray{
            e2e_project(
                kAlpha, QStringLiteral("Alpha"),
                QJsonArray{
                    e2e_version(QStringLiteral("a1"), QStringLiteral("1"), QStringLiteral("2024-01-01T00:00:00Z"), 100),
                    e2e_version(QStringLiteral("a2"), QStringLiteral("2"), QStringLiteral("2024-01-02T00:00:00Z"), 200),
                    e2e_version(QStringLiteral("a3"), QStringLiteral("3"), QStringLiteral("2024-01-03T00:00:00Z"), 300),
                    e2e_version(QStringLiteral("a4"), QStringLiteral("4"), QStringLiteral("2024-01-04T00:00:00Z"), 400),
                    e2e_version(QStringLiteral("a5"), QStringLiteral("5"), QStringLiteral("2024-01-05T00:00:00Z"),
                                500)}),
            e2e_project(
                kBeta, QStringLiteral("Beta"),
                QJsonArray{
                    e2e_version(QStringLiteral("b1"), QStringLiteral("1"), QStringLiteral("2024-01-01T12:00:00Z"), 100),
                    e2e_version(QStringLiteral("b2"), QStringLiteral("2"), QStringLiteral("2024-01-02T12:00:00Z"), 200),
                    e2e_version(QStringLiteral("b3"), QStringLiteral("3"), QStringLiteral("2024-01-03T12:00:00Z"),
                                300)}),
            e2e_project(kGamma, QStringLiteral("Gamma"),
                        QJsonArray{e2e_version(QStringLiteral("g1"), QStringLiteral("1"),
                                               QStringLiteral("2024-01-01T18:00:00Z"), 100)}),
        }));
        // The first cycle, with no policy arguments, stores all nine versions.
        QCOMPARE(sync.sync().saved_versions, 9);
        const QString last_n = QStringLiteral("last_n");

        // Every selected project is listed whole, so each keeps its newest two and loses the rest.
        sync.cloud().clear_requests();
        // Arguments: every project selected, policy last_n keeping 2, with the final true letting
        // the cycle delete what the policy drops. No download is needed, only deletions.
        SyncReport report = sync.sync({kAlpha, kBeta, kGamma}, last_n, 2, true);
        QCOMPARE(report.saved_versions, 0);
        QCOMPARE(sync.downloads(), QStringList());
        QCOMPARE(sync.files(), (QStringList{QStringLiteral("Alpha/4/a4.bin"), QStringLiteral("Alpha/5/a5.bin"),
                                            QStringLiteral("Beta/2/b2.bin"), QStringLiteral("Beta/3/b3.bin"),
                                            QStringLiteral("Gamma/1/g1.bin")}));
        QCOMPARE(sorted(sync.version_rows().keys()),
                 (QStringList{QStringLiteral("a4"), QStringLiteral("a5"), QStringLiteral("b2"), QStringLiteral("b3"),
                              QStringLiteral("g1")}));
        // Emptied version folders go; project folders that still hold versions and the storage folder stay.
        QCOMPARE(sync.folders(),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("Alpha/4"), QStringLiteral("Alpha/5"),
                              QStringLiteral("Beta"), QStringLiteral("Beta/2"), QStringLiteral("Beta/3"),
                              QStringLiteral("Gamma"), QStringLiteral("Gamma/1")}));

        // Without a selection, a project renamed in the cloud stores its new version in a new folder;
        // keeping one version then empties the old project folder, which goes too.
        sync.set_project_name(kGamma, QStringLiteral("Gamma Renamed"));
        // g2 is the first version stored since the rename, so it goes under the new project name.
        sync.add_version(kGamma, QStringLiteral("g2"), QStringLiteral("2"), QStringLiteral("2024-02-01T00:00:00Z"), 50);
        sync.add_version(kAlpha, QStringLiteral("a6"), QStringLiteral("6"), QStringLiteral("2024-02-02T00:00:00Z"), 60);
        sync.cloud().clear_requests();
        // No selection and last_n of 1 with deletion. Alpha keeps only a6, and Gamma keeps only
        // g2, which empties and removes the old Gamma folder.
        report = sync.sync({}, last_n, 1, true);
        QCOMPARE(report.saved_versions, 2);
        QCOMPARE(sorted(sync.downloads()), (QStringList{QStringLiteral("a6"), QStringLiteral("g2")}));
        // Beta was not updated, so this cycle does not touch it.
        QCOMPARE(sync.files(),
                 (QStringList{QStringLiteral("Alpha/6/a6.bin"), QStringLiteral("Beta/2/b2.bin"),
                              QStringLiteral("Beta/3/b3.bin"), QStringLiteral("Gamma Renamed/2/g2.bin")}));
        // Beta keeps b2 and b3, since its project was not updated and so was not listed this
        // cycle.
        QCOMPARE(sorted(sync.version_rows().keys()),
                 (QStringList{QStringLiteral("a6"), QStringLiteral("b2"), QStringLiteral("b3"), QStringLiteral("g2")}));
        QCOMPARE(sync.folders(),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("Alpha/6"), QStringLiteral("Beta"),
                              QStringLiteral("Beta/2"), QStringLiteral("Beta/3"), QStringLiteral("Gamma Renamed"),
                              QStringLiteral("Gamma Renamed/2")}));
        // The storage folder itself stays even after project folders under it are removed.
        QVERIFY(QFileInfo(sync.storage_path()).isDir());
        QCOMPARE(sync.damage(), QStringList());
        QCOMPARE(sync.temporary_files(), QStringList());
    }
};

// Runs the tests without a GUI application object; the .moc include supplies the Q_OBJECT code of
// the class above.
QTEST_GUILESS_MAIN(TestEndToEndSync)
#include "test_end_to_end_sync.moc"

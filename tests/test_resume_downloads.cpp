// Interrupted downloads continue where they stopped, and what an abrupt end leaves behind is
// settled by the next cycle: the real client, store and history database against the stand-in
// cloud over loopback.

#include "helpers/http_client.h"
#include "helpers/sync_errors.h"
#include "sqlite_project_database.h"
#include "stand_in_cloud/file_content.h"
#include "support/end_to_end_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kAlpha = QStringLiteral("proj-alpha");
const QString kVersion = QStringLiteral("a3");
const QString kFile = QStringLiteral("Alpha/3/a3.bin");
constexpr qint64 kMiB = 1024 * 1024;
// Three chunks and a few bytes: a cut can fall in the first, in the middle or in the last one.
constexpr qint64 kSize = 3 * kMiB + 5;

// A first cycle stores a1, a2 and b1; then the cloud gains a3, which the cycles under test fetch.
std::unique_ptr<EndToEndSync> synced_then_one_new_version()
{
    auto sync = std::make_unique<EndToEndSync>(e2e_alpha_and_beta());
    if (sync->sync().saved_versions != 3)
        throw std::runtime_error("the first cycle did not store the fixture");
    sync->add_version(kAlpha, kVersion, QStringLiteral("3"), QStringLiteral("2024-03-01T00:00:00Z"), kSize);
    sync->cloud().clear_requests();
    return sync;
}

QString file_path(const EndToEndSync &sync, const QString &relative)
{
    return QDir(sync.storage_path()).filePath(relative);
}

// The Range header of each download request of a3, in order ("" for a whole file).
QStringList ranges_asked(EndToEndSync &sync)
{
    QStringList ranges;
    for (const standin::RecordedRequest &request : sync.cloud().requests_to(QStringLiteral("/files/") + kVersion))
        ranges.append(request.header(QStringLiteral("Range")));
    return ranges;
}

QList<DownloadIntent> intents(const EndToEndSync &sync)
{
    return SQLiteProjectDatabase(sync.database_path()).get_download_intents();
}

// A first cycle that ends with a3 failed and `cut` bytes of it kept: cut on the first attempt,
// refused on the retry.
void fail_with_part_kept(EndToEndSync &sync, qint64 cut)
{
    sync.cloud().drop_download(kVersion, cut, 1);
    sync.cloud().fail_download(kVersion, 502, 1);
    const SyncReport report = sync.sync();
    // Set aside: the next sync tries it again.
    QCOMPARE(report.set_aside_versions, 1);
    QCOMPARE(sync.temporary_files().size(), 1);
    QCOMPARE(QFileInfo(file_path(sync, sync.temporary_files()[0])).size(), cut);
    QCOMPARE(sync.log_count(QStringLiteral("resuming download")), 0);
    QVERIFY(!sync.version_rows().contains(kVersion));
    QCOMPARE(intents(sync).size(), 1);
    QVERIFY(!intents(sync)[0].validator.isEmpty());
}

// A first cycle whose a3 reached its location whole but was never recorded, as when the process
// ends between the move and the record.
void fail_with_whole_file_unrecorded(EndToEndSync &sync)
{
    sync.factory().set_after_save([](const ProjectVersion &version) {
        if (version.id == kVersion)
            throw DatabaseError(QStringLiteral("the process ended here"));
    });
    QCOMPARE(sync.sync().set_aside_versions, 1);
    sync.factory().set_after_save({});
    QVERIFY(sync.holds_version(kFile, kVersion));
    QVERIFY(!sync.version_rows().contains(kVersion));
    QCOMPARE(intents(sync).size(), 1);
}

void set_content_kind(EndToEndSync &sync, const QString &version_id, const QString &kind)
{
    QJsonObject fixture = sync.cloud().fixture().snapshot();
    QJsonArray projects = fixture.value(QStringLiteral("projects")).toArray();
    for (qsizetype p = 0; p < projects.size(); ++p) {
        QJsonObject project = projects[p].toObject();
        QJsonArray versions = project.value(QStringLiteral("versions")).toArray();
        for (qsizetype v = 0; v < versions.size(); ++v) {
            QJsonObject version = versions[v].toObject();
            if (version.value(QStringLiteral("versionId")).toString() != version_id)
                continue;
            version.insert(QStringLiteral("contentKind"), kind);
            versions.replace(v, version);
            project.insert(QStringLiteral("versions"), versions);
            projects.replace(p, project);
        }
    }
    fixture.insert(QStringLiteral("projects"), projects);
    sync.cloud().fixture().replace(fixture);
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestResumeDownloads : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::initialise_library(); }

    void cut_download_continues_data()
    {
        QTest::addColumn<qint64>("cut");
        QTest::addColumn<bool>("next_cycle");

        const QList<QPair<const char *, qint64>> cuts{{"in the first chunk", 64 * 1024},
                                                      {"in the middle", kSize / 2},
                                                      {"inside the last chunk", kSize - 1000},
                                                      {"one byte before the end", kSize - 1}};
        for (const auto &[name, cut] : cuts) {
            QTest::addRow("cut %s, the retry continues", name) << cut << false;
            QTest::addRow("cut %s, the next cycle continues", name) << cut << true;
        }
    }

    // The bytes received stay and only the rest is asked for, under the validator of the first
    // answer; the file is whole, recorded, and no part file stays.
    void cut_download_continues()
    {
        QFETCH(qint64, cut);
        QFETCH(bool, next_cycle);
        const auto sync = synced_then_one_new_version();

        if (next_cycle) {
            fail_with_part_kept(*sync, cut);
            if (QTest::currentTestFailed())
                return;
        } else {
            sync->cloud().drop_download(kVersion, cut, 1);
        }
        const SyncReport report = sync->sync();

        QVERIFY(!report.had_failures());
        QVERIFY(sync->holds_version(kFile, kVersion));
        QCOMPARE(sync->version_rows().value(kVersion), kFile);
        QCOMPARE(sync->temporary_files(), QStringList());
        QCOMPARE(intents(*sync), QList<DownloadIntent>());
        QCOMPARE(sync->damage(), QStringList());
        QCOMPARE(sync->checkpoint(), QStringLiteral("2024-03-01T00:00:00Z"));
        // In the next cycle the same range again: the retry that was refused asked for it first.
        const QString rest = QStringLiteral("bytes=%1-").arg(cut);
        const QStringList expected = next_cycle ? QStringList{QString(), rest, rest} : QStringList{QString(), rest};
        QCOMPARE(ranges_asked(*sync), expected);
        const standin::RecordedRequest last = sync->cloud().requests_to(QStringLiteral("/files/") + kVersion).last();
        QVERIFY(last.header(QStringLiteral("If-Range")).startsWith(u'"'));
        QCOMPARE(last.header(QStringLiteral("Accept-Encoding")), QStringLiteral("identity"));
        QCOMPARE(sync->log_count(QStringLiteral("resuming download for version a3 at byte %1").arg(cut)), 1);
    }

    void changed_answer_starts_over_data()
    {
        QTest::addColumn<bool>("content_changed");
        QTest::newRow("the file changed: another validator, the server sends it whole") << true;
        QTest::newRow("the server answers a range with the whole file") << false;
    }

    // A 200 answer to a range replaces what the part file held: the file is the server's bytes
    // as they are now, never the old beginning with a new end.
    void changed_answer_starts_over()
    {
        QFETCH(bool, content_changed);
        const auto sync = synced_then_one_new_version();
        fail_with_part_kept(*sync, kMiB);
        if (QTest::currentTestFailed())
            return;

        if (content_changed)
            set_content_kind(*sync, kVersion, QStringLiteral("compressible"));
        else
            sync->cloud().ignore_ranges(kVersion);
        const SyncReport report = sync->sync();

        QVERIFY(!report.had_failures());
        QCOMPARE(ranges_asked(*sync).last(), QStringLiteral("bytes=%1-").arg(kMiB));
        const standin::ContentKind kind =
            content_changed ? standin::ContentKind::Compressible : standin::ContentKind::Random;
        QVERIFY(read_file(file_path(*sync, kFile)) == standin::file_content(kVersion, kSize, kind));
        QCOMPARE(sync->version_rows().value(kVersion), kFile);
        QCOMPARE(sync->temporary_files(), QStringList());
        QCOMPARE(sync->log_count(QStringLiteral("server sent version a3 whole instead of its rest after byte %1; "
                                                "starting over")
                                     .arg(kMiB)),
                 1);
        QCOMPARE(sync->log_count(QStringLiteral("resuming download for version a3")), 0);
    }

    // Between the move and the record the process ended: the file is whole where the intent says,
    // so the next cycle records it without asking for it again.
    void whole_unrecorded_file_is_recorded_without_downloading()
    {
        const auto sync = synced_then_one_new_version();
        fail_with_whole_file_unrecorded(*sync);
        if (QTest::currentTestFailed())
            return;
        sync->cloud().clear_requests();

        const SyncReport report = sync->sync();

        QVERIFY(!report.had_failures());
        QCOMPARE(report.saved_versions, 1);
        QCOMPARE(ranges_asked(*sync), QStringList());
        QCOMPARE(sync->version_rows().value(kVersion), kFile);
        QVERIFY(sync->holds_version(kFile, kVersion));
        QCOMPARE(intents(*sync), QList<DownloadIntent>());
        QCOMPARE(sync->log_count(QStringLiteral("version a3 is already whole at")), 1);
    }

    void reuploaded_version_is_never_taken_from_its_old_file_data()
    {
        QTest::addColumn<bool>("retry_cut_too");
        QTest::newRow("cut, then the retry refused") << false;
        QTest::newRow("cut on both attempts") << true;
    }

    // The service replaced a recorded version's file in place: a newer time, other bytes of the
    // same size. While its download fails, the old file stays at the location, with the size the
    // listing gives; the next cycle still fetches the new bytes, never records the old ones as them.
    void reuploaded_version_is_never_taken_from_its_old_file()
    {
        QFETCH(bool, retry_cut_too);
        const auto sync = synced_then_one_new_version();
        QVERIFY(!sync->sync().had_failures());
        QVERIFY(sync->holds_version(kFile, kVersion));

        set_content_kind(*sync, kVersion, QStringLiteral("compressible"));
        sync->set_version_time(kVersion, QStringLiteral("2024-03-02T00:00:00Z"));
        sync->cloud().drop_download(kVersion, kMiB, 1);
        if (retry_cut_too)
            sync->cloud().drop_download(kVersion, kMiB, 1);
        else
            sync->cloud().fail_download(kVersion, 502, 1);
        QCOMPARE(sync->sync().set_aside_versions, 1);
        QCOMPARE(intents(*sync).size(), 1);
        sync->cloud().clear_requests();

        const SyncReport report = sync->sync();

        QVERIFY(!report.had_failures());
        QCOMPARE(sync->log_count(QStringLiteral("version a3 is already whole at")), 0);
        QVERIFY(!ranges_asked(*sync).isEmpty());
        QVERIFY(read_file(file_path(*sync, kFile)) ==
                standin::file_content(kVersion, kSize, standin::ContentKind::Compressible));
        QCOMPARE(sync->version_times().value(kVersion), QStringLiteral("2024-03-02T00:00:00Z"));
        QCOMPARE(sync->temporary_files(), QStringList());
        QCOMPARE(intents(*sync), QList<DownloadIntent>());
    }

    void leftovers_of_unwanted_versions_go_data()
    {
        QTest::addColumn<bool>("whole_file");
        QTest::addColumn<bool>("deleted_on_service");

        QTest::newRow("part file, the version left the service") << false << true;
        QTest::newRow("whole unrecorded file, the version left the service") << true << true;
        QTest::newRow("part file, the version left the newest 1") << false << false;
        QTest::newRow("whole unrecorded file, the version left the newest 1") << true << false;
    }

    // Once the version is not wanted, its part file or unrecorded file goes, and its folder with
    // them; the recorded versions and their folders stay as they were.
    void leftovers_of_unwanted_versions_go()
    {
        QFETCH(bool, whole_file);
        QFETCH(bool, deleted_on_service);
        const auto sync = synced_then_one_new_version();
        if (whole_file)
            fail_with_whole_file_unrecorded(*sync);
        else
            fail_with_part_kept(*sync, kMiB);
        if (QTest::currentTestFailed())
            return;

        SyncReport report;
        if (deleted_on_service) {
            sync->remove_version(kVersion);
            report = sync->sync();
        } else {
            sync->add_version(kAlpha, QStringLiteral("a4"), QStringLiteral("4"), QStringLiteral("2024-04-01T00:00:00Z"),
                              2000);
            report = sync->sync({}, QStringLiteral("last_n"), 1, false);
        }

        QVERIFY(!report.had_failures());
        QStringList expected{QStringLiteral("Alpha/1/a1.bin"), QStringLiteral("Alpha/2/a2.bin"),
                             QStringLiteral("Beta/1/b1.bin")};
        if (!deleted_on_service)
            expected.insert(2, QStringLiteral("Alpha/4/a4.bin"));
        QCOMPARE(sync->files(), expected);
        QVERIFY(!sync->folders().contains(QStringLiteral("Alpha/3")));
        QVERIFY(!sync->version_rows().contains(kVersion));
        QCOMPARE(intents(*sync), QList<DownloadIntent>());
        QCOMPARE(sync->damage(), QStringList());
        QCOMPARE(sync->log_count(QStringLiteral("settled unfinished download of version a3")), 1);
    }

    // A cycle that could not list everything cannot tell that a version is no longer wanted: the
    // part file stays, and a later cycle continues it.
    void kept_part_stays_while_a_listing_fails()
    {
        const auto sync = synced_then_one_new_version();
        fail_with_part_kept(*sync, kMiB);
        if (QTest::currentTestFailed())
            return;

        sync->cloud().fail_with_status(QStringLiteral("readAllProjects"), 500, 1);
        QCOMPARE(sync->sync().failed_listings, 1);
        QCOMPARE(sync->temporary_files().size(), 1);
        QCOMPARE(intents(*sync).size(), 1);

        QVERIFY(!sync->sync().had_failures());
        QCOMPARE(ranges_asked(*sync).last(), QStringLiteral("bytes=%1-").arg(kMiB));
        QVERIFY(sync->holds_version(kFile, kVersion));
        QCOMPARE(sync->temporary_files(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestResumeDownloads)
#include "test_resume_downloads.moc"

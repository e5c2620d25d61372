// Faults during a sync cycle with the application's real pieces against the
// stand-in cloud. After each: nothing half-written under a final name, no row
// for a version that was not stored, the checkpoint where it was, and the next
// cycle without the fault completes the work.

#include "helpers/http_client.h"
#include "storage_folder.h"
#include "support/end_to_end_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kAlpha = QStringLiteral("proj-alpha");
const QString kBeta = QStringLiteral("proj-beta");

const QString kFirstCheckpoint = QStringLiteral("2024-02-01T10:00:00Z");
const QString kNewestCheckpoint = QStringLiteral("2024-03-02T00:00:00Z");
const QString kNewInAlpha = QStringLiteral("a3");
const QString kNewInBeta = QStringLiteral("b2");
const QString kNewInAlphaFile = QStringLiteral("Alpha/3/a3.bin");
const QString kNewInBetaFile = QStringLiteral("Beta/2/b2.bin");
constexpr qint64 kMiB = 1024 * 1024;
// Several chunks, so that a fault in the middle meets a file already partly on disk.
constexpr qint64 kNewInAlphaSize = 3 * kMiB;
// Two attempts that each stop this far into their body leave the file unfinished.
constexpr qint64 kFaultAfter = kMiB;

// A first cycle has stored three versions; then the cloud gains one version in each project,
// which the cycle under test fetches.
std::unique_ptr<EndToEndSync> synced_then_two_new_versions(int download_idle_timeout_seconds = 5)
{
    auto sync = std::make_unique<EndToEndSync>(e2e_alpha_and_beta(), download_idle_timeout_seconds);
    const SyncReport first = sync->sync();
    if (first.saved_versions != 3 || sync->checkpoint() != kFirstCheckpoint)
        throw std::runtime_error("the first cycle did not store the fixture");
    sync->add_version(kAlpha, kNewInAlpha, QStringLiteral("3"), QStringLiteral("2024-03-01T00:00:00Z"),
                      kNewInAlphaSize);
    sync->add_version(kBeta, kNewInBeta, QStringLiteral("2"), kNewestCheckpoint, 40000);
    sync->cloud().clear_requests();
    return sync;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// After a failed cycle: the versions in `missing` have neither a file under their final name
// nor a row, everything else on disk is whole, and the checkpoint is `checkpoint` (it stays, unless
// the only failures were versions set aside).
void expect_nothing_lost_or_half_written(const EndToEndSync &sync, const QStringList &missing,
                                         bool temporary_files_allowed = false,
                                         const QString &checkpoint = kFirstCheckpoint)
{
    QCOMPARE(sync.damage(), QStringList());
    if (!temporary_files_allowed)
        QCOMPARE(sync.temporary_files(), QStringList());
    const QMap<QString, QString> rows = sync.version_rows();
    for (const QString &id : missing) {
        QVERIFY2(!rows.contains(id), qPrintable(id));
        for (const QString &path : sync.files())
            QVERIFY2(QFileInfo(path).fileName() != id + QStringLiteral(".bin"), qPrintable(path));
    }
    for (const QString &id : {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("b1")})
        QVERIFY2(rows.contains(id), qPrintable(id));
    QCOMPARE(sync.checkpoint(), checkpoint);
}

// The next cycle, without the fault, fetches exactly `fetched` (and records `found_whole` more that an
// earlier cycle left whole and unrecorded) and leaves all five versions whole.
void expect_next_cycle_completes(EndToEndSync &sync, const QStringList &fetched, int found_whole = 0)
{
    sync.cloud().clear_requests();
    const SyncReport report = sync.sync();
    QVERIFY(!report.had_failures());
    QCOMPARE(report.saved_versions, fetched.size() + found_whole);
    QCOMPARE(sorted(sync.downloads()), sorted(fetched));
    QCOMPARE(sync.files(), (QStringList{QStringLiteral("Alpha/1/a1.bin"), QStringLiteral("Alpha/2/a2.bin"),
                                        kNewInAlphaFile, QStringLiteral("Beta/1/b1.bin"), kNewInBetaFile}));
    QCOMPARE(sync.version_rows().size(), 5);
    QCOMPARE(sync.damage(), QStringList());
    QCOMPARE(sync.temporary_files(), QStringList());
    QCOMPARE(sync.checkpoint(), kNewestCheckpoint);
}

// Waits a few seconds at most for the condition; true when it held.
template <typename Condition> bool wait_for(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Read-only folder permissions stop an ordinary user on Unix; a superuser ignores
// them, and on Windows they do not apply to folders.
bool permissions_stop_writes()
{
#ifdef Q_OS_UNIX
    return ::geteuid() != 0;
#else
    return false;
#endif
}

// Makes the storage folder unwritable and back: by permissions where they stop
// writes, else by moving the folder aside and putting a file in its place, which
// stops every write below it just as well.
class UnwritableStorage {
public:
    explicit UnwritableStorage(QString storage_path)
        : storage_(std::move(storage_path)), aside_(storage_ + QStringLiteral(".aside")),
          by_permissions_(permissions_stop_writes())
    {
        if (by_permissions_) {
            for (const QString &folder : folders())
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        } else {
            QDir().rename(storage_, aside_);
            QFile blocker(storage_);
            blocker.open(QIODevice::WriteOnly);
        }
    }

    ~UnwritableStorage() { restore(); }

    void restore()
    {
        if (restored_)
            return;
        restored_ = true;
        if (by_permissions_) {
            for (const QString &folder : folders())
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } else {
            QFile::remove(storage_);
            QDir().rename(aside_, storage_);
        }
    }

    bool by_permissions() const { return by_permissions_; }

private:
    QStringList folders() const
    {
        QStringList found{storage_};
        QDirIterator it(storage_, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    }

    QString storage_;
    QString aside_;
    bool by_permissions_;
    bool restored_ = false;
};

// A write lock on the history database, held by a connection of the test's own
// until the object goes.
class DatabaseWriteLock {
public:
    explicit DatabaseWriteLock(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~DatabaseWriteLock()
    {
        if (held_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    DatabaseWriteLock(const DatabaseWriteLock &) = delete;
    DatabaseWriteLock &operator=(const DatabaseWriteLock &) = delete;

    // Once; safe to call from any thread.
    void take()
    {
        std::call_once(
            once_, [this] { held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; });
    }
    bool held() const { return held_; }

private:
    sqlite3 *db_ = nullptr;
    std::once_flag once_;
    std::atomic<bool> held_{false};
};

QJsonObject odd_names_fixture(const QString &project_name, const QString &version_number, const QString &file_name,
                              const QString &extension)
{
    QJsonObject version =
        e2e_version(QStringLiteral("odd-v1"), version_number, QStringLiteral("2024-01-01T00:00:00Z"), 777);
    version.insert(QStringLiteral("projectFile"), QJsonObject{{QStringLiteral("fileName"), file_name},
                                                              {QStringLiteral("fileExtension"), extension},
                                                              {QStringLiteral("fileSize"), 777}});
    return e2e_fixture(QJsonArray{e2e_project(QStringLiteral("proj-odd"), project_name, QJsonArray{version})});
}

// A sync-once of its own in `child`, against the cloud and into the home and storage of `sync`.
void start_sync_child(QProcess &child, EndToEndSync &sync)
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(NOLVAR_SYNC_CHILD),
                {sync.cloud().url(), QString::fromLatin1(standin::StandInCloud::kUsername),
                 QString::fromLatin1(standin::StandInCloud::kPassword), sync.home_path(), sync.storage_path(),
                 QDir(sync.home_path()).filePath(QStringLiteral("child-logs"))});
}

} // namespace

Q_DECLARE_METATYPE(standin::FaultKind)

class TestEndToEndFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::initialise_library(); }

    void download_faults_data()
    {
        QTest::addColumn<standin::FaultKind>("kind");
        QTest::addColumn<int>("times");
        QTest::addColumn<bool>("stored");
        // What came under the server's validator, unencoded, stays to be continued by the next cycle.
        QTest::addColumn<bool>("part_kept");

        QTest::newRow("drops mid-body on both attempts") << standin::FaultKind::DropMidBody << 2 << false << true;
        QTest::newRow("drops mid-body once, the retry stores it")
            << standin::FaultKind::DropMidBody << 1 << true << false;
        QTest::newRow("stalls mid-body on both attempts") << standin::FaultKind::StallMidBody << 2 << false << true;
        QTest::newRow("answers 502 on both attempts") << standin::FaultKind::Status << 2 << false << false;
        // Each of these ends cleanly under status 200, and only the listed size tells it from the file.
        QTest::newRow("short body on both attempts") << standin::FaultKind::ShortBody << 2 << false << true;
        QTest::newRow("HTML error page on both attempts") << standin::FaultKind::HtmlPage << 2 << false << false;
        QTest::newRow("empty body on both attempts") << standin::FaultKind::EmptyBody << 2 << false << false;
        QTest::newRow("gzip stream cut in half on both attempts")
            << standin::FaultKind::TruncatedGzip << 2 << false << false;
        QTest::newRow("endless body on both attempts") << standin::FaultKind::EndlessBody << 2 << false << false;
        QTest::newRow("short body once, the retry stores it") << standin::FaultKind::ShortBody << 1 << true << false;
    }

    void download_faults()
    {
        QFETCH(standin::FaultKind, kind);
        QFETCH(int, times);
        QFETCH(bool, stored);
        QFETCH(bool, part_kept);

        // A stalled attempt ends after one idle second.
        const auto sync = synced_then_two_new_versions(1);
        sync->cloud().add_fault(QStringLiteral("/files/") + kNewInAlpha, standin::Fault{kind, 502, kFaultAfter}, times);

        const SyncReport report = sync->sync();

        QCOMPARE(sync->downloads().count(kNewInAlpha), 2);
        QVERIFY(sync->holds_version(kNewInBetaFile, kNewInBeta));
        if (stored) {
            QVERIFY(!report.had_failures());
            QCOMPARE(report.saved_versions, 2);
            QVERIFY(sync->holds_version(kNewInAlphaFile, kNewInAlpha));
            QCOMPARE(sync->log_count(QStringLiteral("| version 1 of 1 | 3 | attempts=2 | duration=")), 1);
            QCOMPARE(sync->checkpoint(), kNewestCheckpoint);
            QCOMPARE(sync->temporary_files(), QStringList());
            return;
        }
        // Set aside: it no longer holds the checkpoint, and the next sync tries it again.
        QCOMPARE(report.saved_versions, 1);
        QCOMPARE(report.failed_versions, 0);
        QCOMPARE(report.set_aside_versions, 1);
        QVERIFY(!report.had_failures());
        QCOMPARE(sync->log_count(QStringLiteral("download failed for project 1 of 2 | version 1 of 1 | 3 | "
                                                "attempts=2")),
                 1);
        QCOMPARE(sync->log_count(QStringLiteral("version 3 of project 'Alpha' set aside after 1 failed sync(s)")), 1);
        QCOMPARE(sync->log_count(QStringLiteral("Not updating last_sync_timestamp")), 0);
        expect_nothing_lost_or_half_written(*sync, {kNewInAlpha}, part_kept, kNewestCheckpoint);
        QCOMPARE(sync->temporary_files().size(), part_kept ? 1 : 0);
        if (QTest::currentTestFailed())
            return;

        sync->cloud().clear_faults();
        sync->cloud().release_stalls();
        expect_next_cycle_completes(*sync, {kNewInAlpha});
        const QString range =
            sync->cloud().requests_to(QStringLiteral("/files/") + kNewInAlpha).last().header(QStringLiteral("Range"));
        QCOMPARE(!range.isEmpty(), part_kept);
    }

    void refused_version_listing_holds_the_checkpoint()
    {
        const auto sync = synced_then_two_new_versions();
        // The first version listing of the cycle is Alpha's.
        sync->cloud().fail_with_status(QStringLiteral("readProjectVersionsForProject"), 500, 1);

        const SyncReport report = sync->sync();

        QCOMPARE(report.failed_listings, 1);
        QCOMPARE(report.saved_versions, 1);
        QCOMPARE(sync->downloads(), QStringList{kNewInBeta});
        expect_nothing_lost_or_half_written(*sync, {kNewInAlpha});
        if (QTest::currentTestFailed())
            return;

        // Had the checkpoint moved past Beta's new version, Alpha's would never be listed again.
        expect_next_cycle_completes(*sync, {kNewInAlpha});
    }

    // The service failed part-way through the project listing: a project came without its id, and
    // errors say why. Its update time must not move the checkpoint past versions never asked for.
    void project_without_id_holds_the_checkpoint()
    {
        const auto sync = synced_then_two_new_versions();
        QJsonArray projects;
        for (const QString &id : {kAlpha, kBeta})
            projects.append(
                QJsonObject{{QStringLiteral("projectId"), id},
                            {QStringLiteral("name"), id == kAlpha ? QStringLiteral("Alpha") : QStringLiteral("Beta")},
                            {QStringLiteral("updateTimestamp"), kNewestCheckpoint}});
        projects.append(QJsonObject{{QStringLiteral("projectId"), QJsonValue::Null},
                                    {QStringLiteral("updateTimestamp"), QStringLiteral("2030-01-01T00:00:00Z")}});
        sync->cloud().answer_with(
            QStringLiteral("readAllProjects"),
            QJsonObject{
                {QStringLiteral("data"),
                 QJsonObject{{QStringLiteral("readAllProjects"), QJsonObject{{QStringLiteral("items"), projects}}}}},
                {QStringLiteral("errors"),
                 QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("projectId unavailable")}}}}},
            1);

        const SyncReport report = sync->sync();

        QCOMPARE(report.failed_listings, 1);
        QCOMPARE(report.saved_versions, 0);
        QCOMPARE(sync->log_count(QStringLiteral("Not updating last_sync_timestamp because one or more listings "
                                                "failed")),
                 1);
        expect_nothing_lost_or_half_written(*sync, {kNewInAlpha, kNewInBeta});
        if (QTest::currentTestFailed())
            return;

        expect_next_cycle_completes(*sync, {kNewInAlpha, kNewInBeta});
    }

    void expired_token_mid_cycle_data()
    {
        QTest::addColumn<bool>("sign_in_refused");
        QTest::newRow("signs in again and completes") << false;
        QTest::newRow("sign-in refused, nothing lost") << true;
    }

    void expired_token_mid_cycle()
    {
        QFETCH(bool, sign_in_refused);

        auto sync = std::make_unique<EndToEndSync>(e2e_alpha_and_beta());
        QCOMPARE(sync->sync().saved_versions, 3);
        // The token has served the first cycle's listings; it expires after two more calls,
        // so the third listing of the next cycle (Beta's versions) is answered 401.
        const int calls_so_far = static_cast<int>(sync->operations().size()) - 1;
        sync->add_version(kAlpha, kNewInAlpha, QStringLiteral("3"), QStringLiteral("2024-03-01T00:00:00Z"),
                          kNewInAlphaSize);
        sync->add_version(kBeta, kNewInBeta, QStringLiteral("2"), kNewestCheckpoint, 40000);
        sync->cloud().clear_requests();
        sync->cloud().expire_tokens_after(calls_so_far + 2);
        if (sign_in_refused)
            sync->cloud().fixture().set_user(QString::fromLatin1(standin::StandInCloud::kUsername),
                                             QStringLiteral("changed-password"));

        const SyncReport report = sync->sync();

        QStringList statuses;
        for (const standin::RecordedRequest &request : sync->cloud().requests())
            if (!request.operation.isEmpty())
                statuses.append(request.operation + u' ' + QString::number(request.status));
        QCOMPARE(
            statuses.mid(0, 4),
            (QStringList{QStringLiteral("readAllProjects 200"), QStringLiteral("readProjectVersionsForProject 200"),
                         QStringLiteral("readProjectVersionsForProject 401"), QStringLiteral("loginUser 200")}));
        if (!sign_in_refused) {
            QCOMPARE(statuses.mid(4), QStringList{QStringLiteral("readProjectVersionsForProject 200")});
            QVERIFY(!report.had_failures());
            QCOMPARE(report.saved_versions, 2);
            QCOMPARE(sync->checkpoint(), kNewestCheckpoint);
            QCOMPARE(sync->damage(), QStringList());
            QCOMPARE(sync->temporary_files(), QStringList());
            return;
        }
        // The stand-in answers a refused sign-in with status 200 and errors; no token, no repeat.
        QCOMPARE(statuses.size(), 4);
        QCOMPARE(report.failed_listings, 1);
        QCOMPARE(report.saved_versions, 1);
        expect_nothing_lost_or_half_written(*sync, {kNewInBeta});
        if (QTest::currentTestFailed())
            return;

        sync->cloud().clear_faults();
        sync->cloud().fixture().set_user(QString::fromLatin1(standin::StandInCloud::kUsername),
                                         QString::fromLatin1(standin::StandInCloud::kPassword));
        expect_next_cycle_completes(*sync, {kNewInBeta});
    }

    void storage_folder_becomes_unwritable()
    {
        const auto sync = synced_then_two_new_versions();
        UnwritableStorage unwritable(sync->storage_path());
        qInfo("storage made unwritable by %s",
              unwritable.by_permissions() ? "permissions" : "a file in place of the folder");

        const SyncReport report = sync->sync();

        QCOMPARE(report.saved_versions, 0);
        if (unwritable.by_permissions()) {
            QCOMPARE(report.failed_versions, 2);
            QCOMPARE(sync->log_count(QStringLiteral("WARNING | download raised an exception for version a3: ")), 2);
        } else {
            // A file in place of the folder is no storage folder at all.
            QVERIFY(!report.storage_folder_error.isEmpty());
            QVERIFY(report.had_failures());
        }
        unwritable.restore();
        expect_nothing_lost_or_half_written(*sync, {kNewInAlpha, kNewInBeta});
        if (QTest::currentTestFailed())
            return;

        expect_next_cycle_completes(*sync, {kNewInAlpha, kNewInBeta});
    }

    // How the storage folder goes away: before the cycle, or while it stores versions.
    void missing_storage_folder_fails_the_cycle_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("folder removed before the cycle") << "removed before";
        QTest::newRow("empty folder without marker in its place") << "emptied before";
        QTest::newRow("folder removed after the first stored version") << "removed during";
    }

    void missing_storage_folder_fails_the_cycle()
    {
        QFETCH(QString, how);
        const auto sync = synced_then_two_new_versions();
        const QString storage = sync->storage_path();
        const auto remove_folder = [storage] { QVERIFY(QDir(storage).removeRecursively()); };
        if (how == QStringLiteral("removed before")) {
            remove_folder();
        } else if (how == QStringLiteral("emptied before")) {
            remove_folder();
            QVERIFY(QDir().mkpath(storage));
        } else {
            // The cycle is held to one project at a time, so the second project's download starts
            // after the folder has gone.
            sync->manager()._set_project_lookahead(0);
            sync->manager().set_progress_callback(
                [remove_folder, removed = false](const SyncProgressEvent &event) mutable {
                    if (event.kind == SyncProgressEvent::Kind::VersionStored && !removed) {
                        removed = true;
                        remove_folder();
                    }
                });
        }

        const SyncReport report = sync->sync();

        const QString message = QStringLiteral("The storage folder '%1' is missing; is its drive or share connected?")
                                    .arg(QDir::toNativeSeparators(storage));
        QCOMPARE(report.storage_folder_error, message);
        QVERIFY(report.had_failures());
        QCOMPARE(sync->log_count(QStringLiteral("WARNING | ") + message), 1);
        QCOMPARE(sync->checkpoint(), kFirstCheckpoint);
        QVERIFY(!sync->version_rows().contains(kNewInBeta));
        if (how == QStringLiteral("emptied before")) {
            QCOMPARE(QDir(storage).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList());
            QCOMPARE(sync->downloads(), QStringList());
        } else {
            QVERIFY(!QFileInfo::exists(storage));
        }
        if (how != QStringLiteral("removed during"))
            QCOMPARE(report.saved_versions, 0);
    }

    // A folder chosen before folders were marked holds recorded versions: it is the chosen one.
    void storage_folder_with_recorded_versions_and_no_marker_still_syncs()
    {
        const auto sync = synced_then_two_new_versions();
        const QString marker = QDir(sync->storage_path()).filePath(StorageFolder::marker_name());
        QVERIFY(QFile::remove(marker));

        expect_next_cycle_completes(*sync, {kNewInAlpha, kNewInBeta});
        QVERIFY(QFileInfo(marker).isFile());
    }

    void database_locked_longer_than_the_wait()
    {
        const auto sync = synced_then_two_new_versions();
        auto lock = std::make_unique<DatabaseWriteLock>(sync->database_path());
        // Locked once the first new file is on disk, before the cycle can record it.
        sync->factory().set_after_save([held = lock.get()](const ProjectVersion &) { held->take(); });

        QElapsedTimer waited;
        waited.start();
        QString error;
        try {
            sync->sync();
        } catch (const DatabaseError &failure) {
            error = failure.message();
        }
        const qint64 elapsed_ms = waited.elapsed();
        sync->factory().set_after_save({});

        QVERIFY(lock->held());
        lock.reset();
        QVERIFY2(error.contains(QStringLiteral("locked")), qPrintable(error));
        QVERIFY2(elapsed_ms >= 4500, qPrintable(QString::number(elapsed_ms)));
        // The cycle ended in Alpha: its new file is whole on disk but unrecorded; Beta's was never asked for.
        QCOMPARE(sync->downloads(), QStringList{kNewInAlpha});
        QVERIFY(sync->holds_version(kNewInAlphaFile, kNewInAlpha));
        QVERIFY(!sync->version_rows().contains(kNewInAlpha));
        expect_nothing_lost_or_half_written(*sync, {kNewInBeta});
        if (QTest::currentTestFailed())
            return;

        // Whole where the cycle meant to put it: recorded without fetching it again.
        expect_next_cycle_completes(*sync, {kNewInBeta}, 1);
    }

    void process_killed_mid_download()
    {
        const auto sync = synced_then_two_new_versions();
        sync->cloud().stall_download(kNewInAlpha, kFaultAfter);
        QProcess child;
        start_sync_child(child, *sync);
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));

        // Killed once part of the file has reached the disk.
        const QString folder = QDir(sync->storage_path()).filePath(QStringLiteral("Alpha/3"));
        const bool writing = wait_for(
            [&] {
                for (const QString &path : sync->temporary_files())
                    if (QFileInfo(QDir(sync->storage_path()).filePath(path)).size() >= kMiB / 2)
                        return true;
                return false;
            },
            std::chrono::seconds(10));
        child.kill();
        QVERIFY(child.waitForFinished());
        QVERIFY(writing);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The killed writer's temporary file stays behind, never a file under the final name.
        QCOMPARE(sync->temporary_files().size(), 1);
        QVERIFY(sync->temporary_files()[0].startsWith(QStringLiteral("Alpha/3/ .a3.bin.")));
        expect_nothing_lost_or_half_written(*sync, {kNewInAlpha, kNewInBeta}, true);
        if (QTest::currentTestFailed())
            return;

        // The next cycle continues the killed writer's part file and stores the version.
        const qint64 kept = QFileInfo(QDir(sync->storage_path()).filePath(sync->temporary_files()[0])).size();
        sync->cloud().clear_faults();
        sync->cloud().release_stalls();
        expect_next_cycle_completes(*sync, {kNewInAlpha, kNewInBeta});
        QCOMPARE(
            sync->cloud().requests_to(QStringLiteral("/files/") + kNewInAlpha).last().header(QStringLiteral("Range")),
            QStringLiteral("bytes=%1-").arg(kept));
    }

    // Versions are recorded a batch at a time, each batch in one transaction after all its files are
    // whole and in place. A kill just before a batch commits loses only its rows; the next cycle
    // finds those files through their download intents and records them without fetching them again.
    void process_killed_inside_a_recording_batch()
    {
        auto sync = std::make_unique<EndToEndSync>(e2e_alpha_and_beta());
        QCOMPARE(sync->sync().saved_versions, 3);
        QStringList added;
        for (int i = 1; i <= 6; ++i) {
            const QString id = QStringLiteral("n%1").arg(i);
            sync->add_version(kAlpha, id, QString::number(10 + i), QStringLiteral("2024-03-0%1T00:00:00Z").arg(i),
                              20000 + i);
            added.append(id);
        }
        sync->cloud().clear_requests();

        const QString batch_file = QDir(sync->home_path()).filePath(QStringLiteral("batch.txt"));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NOLVAR_CHILD_KILL_AT_RECORD"), batch_file);
        child.setProcessEnvironment(environment);
        start_sync_child(child, *sync);
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QFile batch(batch_file);
        QVERIFY(batch.open(QIODevice::ReadOnly));
        const QStringList in_batch = QString::fromUtf8(batch.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!in_batch.isEmpty());
        // The batch's files are whole under their final names, and none of them is recorded.
        const QMap<QString, QString> rows_after_kill = sync->version_rows();
        for (const QString &id : in_batch) {
            QVERIFY2(added.contains(id), qPrintable(id));
            QVERIFY2(!rows_after_kill.contains(id), qPrintable(id));
            const int n = id.mid(1).toInt();
            const QFileInfo file(
                QDir(sync->storage_path()).filePath(QStringLiteral("Alpha/%1/%2.bin").arg(10 + n).arg(id)));
            QVERIFY2(file.isFile(), qPrintable(file.filePath()));
            QCOMPARE(file.size(), 20000 + n);
        }
        QCOMPARE(sync->damage(), QStringList());
        QCOMPARE(sync->checkpoint(), kFirstCheckpoint);

        const SyncReport report = sync->sync();
        QVERIFY(!report.had_failures());
        QCOMPARE(report.saved_versions, added.size());
        // Over both runs, no file of the batch was asked for twice.
        for (const QString &id : in_batch)
            QCOMPARE(sync->downloads().count(id), 1);
        const QMap<QString, QString> rows = sync->version_rows();
        QCOMPARE(rows.size(), 3 + added.size());
        for (const QString &id : added)
            QCOMPARE(rows.value(id), QStringLiteral("Alpha/%1/%2.bin").arg(10 + id.mid(1).toInt()).arg(id));
        QCOMPARE(sync->damage(), QStringList());
        QCOMPARE(sync->temporary_files(), QStringList());
        QCOMPARE(sync->checkpoint(), QStringLiteral("2024-03-06T00:00:00Z"));
    }

    void names_from_the_service_stay_inside_the_storage_folder_data()
    {
        QTest::addColumn<QString>("project_name");
        QTest::addColumn<QString>("version_number");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("location");

        QTest::newRow("dots climb nowhere") << ".."
                                            << ".."
                                            << "../../escape.bin"
                                            << ""
                                            << "unknown_project/unknown_version/.._.._escape.bin";
        QTest::newRow("one dot and three dots") << "."
                                                << "..."
                                                << "."
                                                << ""
                                                << "unknown_project/unknown_version/unknown_version";
        QTest::newRow("separators become underscores") << "a/b"
                                                       << "1\\2"
                                                       << "x\\y/z.bin"
                                                       << ""
                                                       << "a_b/1_2/x_y_z.bin";
        QTest::newRow("absolute names") << "/etc"
                                        << "/"
                                        << "/etc/passwd"
                                        << ""
                                        << "_etc/_/_etc_passwd";
        // A ":" names a drive on Windows and is refused by exFAT and FAT: "_" on every platform.
        QTest::newRow("drive names") << "C:"
                                     << "C:"
                                     << "C:"
                                     << "bin"
                                     << "C_/C_/C_.bin";
        const QChar nul(u'\0');
        QTest::newRow("a NUL ends no name early") << QString(QStringLiteral("x") + nul + QStringLiteral("/..")) << "1"
                                                  << QString(QStringLiteral("f") + nul + QStringLiteral(".bin")) << ""
                                                  << "x__../1/f_.bin";
        QTest::newRow("blank names fall back") << "   "
                                               << ""
                                               << " \t "
                                               << "b/in"
                                               << "unknown_project/odd-v1/unknown_version.bin";
    }

    void names_from_the_service_stay_inside_the_storage_folder()
    {
        QFETCH(QString, project_name);
        QFETCH(QString, version_number);
        QFETCH(QString, file_name);
        QFETCH(QString, extension);
        QFETCH(QString, location);

        EndToEndSync sync(odd_names_fixture(project_name, version_number, file_name, extension));
        const SyncReport report = sync.sync();

        QCOMPARE(report.saved_versions, 1);
        QCOMPARE(sync.version_rows(), (QMap<QString, QString>{{QStringLiteral("odd-v1"), location}}));
        QCOMPARE(sync.files(), QStringList{location});
        QVERIFY(sync.holds_version(location, QStringLiteral("odd-v1")));
        const QString stored = QFileInfo(QDir(sync.storage_path()).filePath(location)).canonicalFilePath();
        QVERIFY2(stored.startsWith(QFileInfo(sync.storage_path()).canonicalFilePath() + u'/'), qPrintable(stored));
        QCOMPARE(QDir(sync.box_path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("storage")});

        // Recorded under its cleaned name, the version is found again and not fetched twice.
        sync.cloud().clear_requests();
        QCOMPARE(sync.sync({QStringLiteral("proj-odd")}).saved_versions, 0);
        QCOMPARE(sync.downloads(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestEndToEndFaults)
#include "test_end_to_end_faults.moc"

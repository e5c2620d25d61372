// Downloads reach their names a batch at a time: every file's bytes are durable before its name
// appears, the new names are durable before the batch is recorded, and the way depends on the file
// system that holds the storage folder. The calls are made for real and noted in order.

#include "durability_calls.h"
#include "local_storage_strategy.h"
#include "no_follow_folder.h"
#include "sqlite_project_database.h"
#include "staged_file.h"
#include "storage_folder.h"
#include "support/fake_sync_services.h"
#include "sync_limits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace nolvar;
using namespace nolvar::test;

namespace {

using Clock = std::chrono::steady_clock;

// statfs() types.
constexpr quint64 kExt4 = 0xEF53;
constexpr quint64 kXfs = 0x58465342;
constexpr quint64 kBtrfs = 0x9123683E;
constexpr quint64 kTmpfs = 0x01021994;
constexpr quint64 kVfat = 0x4D44;
constexpr quint64 kExfat = 0x2011BAB0;
constexpr quint64 kNfs = 0x6969;
constexpr quint64 kCifs = 0xFF534D42;
constexpr quint64 kSmb2 = 0xFE534D42;
constexpr quint64 kFuse = 0x65735546;

// What the batches did, in order: "data <folder>" (one file's bytes), "file system", "rename
// <location>", "folder <folder>", "device", and "record <version ids>" from the history database.
// Folders and locations are relative to the storage folder ("." for itself).
class Events {
public:
    // root_ is the storage folder that relative() measures from, so the noted folders and
    // locations read as in the header comment, e.g. "P/1".
    explicit Events(QString root) : root_(std::move(root)) {}

    // Appends under the lock, because download threads and the publishing thread note at the same
    // time. Only the first "file system" event stamps the time, so it keeps the moment the first
    // whole-file-system sync began.
    void note(const QString &event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.append(event);
        if (event == QStringLiteral("file system") && !first_file_system_)
            first_file_system_ = Clock::now();
    }
    // Used on both folder and file paths, e.g. "<root>/P/1/a.bin" becomes "P/1/a.bin", so noted
    // events match the expected strings.
    QString relative(const QString &path) const { return QDir(root_).relativeFilePath(path); }
    // A copy of its own, made under the lock: a list sharing its data with the one that download
    // threads append to would detach from it unguarded.
    QStringList all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QStringList copy = events_;
        copy.detach();
        return copy;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    // Matches on a copy from all(), so the lock is not held while matching. A prefix such as
    // "rename " counts every rename in every batch.
    int count(const QString &prefix) const
    {
        int n = 0;
        const QStringList events = all();
        for (const QString &event : events)
            n += event.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Stays empty until some batch has noted a whole-file-system sync; tests check it before using
    // it.
    std::optional<Clock::time_point> first_file_system() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_file_system_;
    }

private:
    const QString root_;
    mutable std::mutex mutex_;
    QStringList events_;
    std::optional<Clock::time_point> first_file_system_;
};

// The real calls, noted; the file system's type, a failure or a slow sync can be made up.
class NotedCalls : public DurabilityCalls {
public:
    explicit NotedCalls(std::shared_ptr<Events> events) : events_(std::move(events)) {}

    // When set, this type is returned instead of the one the real call reads, so a row can choose
    // either way on whatever file system holds the temporary folder.
    std::optional<quint64> type;
    // Makes the batch's whole sync report failure after the real sync has still run.
    bool file_system_fails = false;
    // Added after noting, so first_file_system() keeps the start of the sync rather than its end.
    std::chrono::milliseconds file_system_takes{0};
    // Compared against the folder relative to the storage root, e.g. "P/bad".
    QString failing_folder; // a file in this folder fails to sync

    std::optional<quint64> file_system_type(const NoFollowFolder &folder) const override
    {
        return type ? type : DurabilityCalls::file_system_type(folder);
    }
    // The event is noted and the real sync runs for every file. `&&` evaluates the real call
    // first, so a file in failing_folder still has its bytes synced but is reported as failed.
    bool sync_file(StagedFile &file) override
    {
        const QString folder = events_->relative(file.folder().path());
        events_->note(QStringLiteral("data ") + folder);
        return DurabilityCalls::sync_file(file) && folder != failing_folder;
    }
    bool sync_folder(const NoFollowFolder &folder) override
    {
        events_->note(QStringLiteral("folder ") + events_->relative(folder.path()));
        return DurabilityCalls::sync_folder(folder);
    }
    // Sleeps before the real sync and reports failure when asked to. This lets a test make a batch
    // look slow, or make each file be asked on its own.
    bool sync_file_system(const NoFollowFolder &folder) override
    {
        events_->note(QStringLiteral("file system"));
        std::this_thread::sleep_for(file_system_takes);
        return DurabilityCalls::sync_file_system(folder) && !file_system_fails;
    }
    bool flush_device(const NoFollowFolder &folder) override
    {
        events_->note(QStringLiteral("device"));
        return DurabilityCalls::flush_device(folder);
    }
    // Noted only after the real rename returns, with the new name's path, e.g. "rename P/1/a.bin".
    // The event therefore always follows the rename it records.
    void replace(const NoFollowFolder &folder, const QString &from, const QString &to) override
    {
        DurabilityCalls::replace(folder, from, to);
        events_->note(QStringLiteral("rename ") + events_->relative(folder.file_path(to)));
    }

private:
    std::shared_ptr<Events> events_;
};

// Gives its content once and then ends, so each staged file needs its own OneChunk.
class OneChunk : public ByteChunkStream {
public:
    explicit OneChunk(QByteArray content) : content_(std::move(content)) {}
    std::optional<QByteArray> next() override
    {
        if (done_)
            return std::nullopt;
        done_ = true;
        return content_;
    }

private:
    QByteArray content_;
    bool done_ = false;
};

// The real store, counting the downloads it has staged, and when the first one was.
class CountingStore : public LocalStorageStrategy {
public:
    using LocalStorageStrategy::LocalStorageStrategy;

    // The id is added only after the real staging has returned. The count therefore grows only for
    // downloads staged whole, and first_staged_ is set by the first of them.
    std::unique_ptr<StagedFile> stage_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                                        const QString &location, ByteChunkStream &content_stream,
                                                        qint64 offset) override
    {
        std::unique_ptr<StagedFile> staged =
            LocalStorageStrategy::stage_version_stream_at(project, version, location, content_stream, offset);
        std::lock_guard<std::mutex> lock(mutex_);
        if (staged_.isEmpty())
            first_staged_ = Clock::now();
        staged_.append(version.id);
        return staged;
    }
    // A prefix such as "B-" counts the staged versions of project B, whose ids are "B-001" and on.
    int staged_count(const QString &prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const QString &id : staged_)
            n += id.startsWith(prefix) ? 1 : 0;
        return n;
    }
    Clock::time_point first_staged() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_staged_;
    }

private:
    mutable std::mutex mutex_;
    QStringList staged_;
    // Holds the clock's epoch until something is staged.
    Clock::time_point first_staged_;
};

// The real history database, noting each batch it records.
class NotedDatabase : public SQLiteProjectDatabase {
public:
    NotedDatabase(const QString &path, std::shared_ptr<Events> events)
        : SQLiteProjectDatabase(path), events_(std::move(events))
    {
    }
    // The batch is noted before it is saved, as "record" followed by its ids joined by spaces,
    // e.g. "record A-001 A-002".
    void save_versions(const QString &project_id, const QList<StoredVersion> &stored) override
    {
        QStringList ids;
        for (const StoredVersion &one : stored)
            ids.append(one.version.id);
        events_->note(QStringLiteral("record ") + ids.join(u' '));
        SQLiteProjectDatabase::save_versions(project_id, stored);
    }

private:
    std::shared_ptr<Events> events_;
};

// Gives the project manager the cloud double, the counting store over the noted calls, and the
// noted database. All three share one Events.
class Factory : public ServiceFactory {
public:
    Factory(std::shared_ptr<FakeApiManager> api, std::shared_ptr<Events> events, std::shared_ptr<NotedCalls> calls)
        : api_(std::move(api)), events_(std::move(events)), calls_(std::move(calls))
    {
    }
    std::shared_ptr<APIManager> make_api_manager(const QString &, const QString &, const QString &, int,
                                                 LoggingManager *) override
    {
        return api_;
    }
    // Keeps the store it makes in the public field so tests can reach staged counts and times. A
    // later call replaces it.
    std::shared_ptr<StorageStrategy> make_storage(const QString &storage_path, LoggingManager *logger) override
    {
        // An empty FreeSpaceProbe is passed, and calls_ is the same NotedCalls the fixture holds,
        // so a test can set its type before sync().
        store = std::make_shared<CountingStore>(storage_path, logger, DiskSpaceBudget::FreeSpaceProbe{}, calls_);
        return store;
    }
    std::shared_ptr<ProjectDatabase> make_database(const QString &db_path, LoggingManager *) override
    {
        return std::make_shared<NotedDatabase>(db_path, events_);
    }

    std::shared_ptr<CountingStore> store;

private:
    std::shared_ptr<FakeApiManager> api_;
    std::shared_ptr<Events> events_;
    std::shared_ptr<NotedCalls> calls_;
};

// A cycle over the real store and history database, with the cloud a double.
struct CycleFixture {
    QTemporaryDir home;
    QTemporaryDir storage;
    std::shared_ptr<FakeApiManager> api = std::make_shared<FakeApiManager>();
    std::shared_ptr<Events> events;
    std::shared_ptr<NotedCalls> calls;
    std::shared_ptr<Factory> factory;
    std::unique_ptr<ProjectManager> manager;

    CycleFixture()
    {
        // The storage folder is marked before any manager is built over it.
        StorageFolder(storage.path()).mark();
        events = std::make_shared<Events>(storage.path());
        calls = std::make_shared<NotedCalls>(events);
        factory = std::make_shared<Factory>(api, events, calls);
    }

    // Version ids are padded to three digits: project A with 7 versions gives "A-001" to "A-007".
    // Every download is served as `size` bytes of 'x'.
    void add_project(const QString &id, int versions, qint64 size = 2000)
    {
        QList<ProjectVersion> listed;
        for (int v = 1; v <= versions; ++v)
            listed.append(make_version(id + QStringLiteral("-%1").arg(v, 3, 10, QLatin1Char('0')),
                                       QStringLiteral("2024-02-01T10:00:00Z"), size));
        api->add_project(make_project(id, id, QStringLiteral("2024-03-01T00:00:00Z")), listed);
        for (const ProjectVersion &version : std::as_const(listed))
            api->downloads_by_url[version.download_url].content = QByteArray(size, 'x');
    }

    // Builds a fresh ProjectManager on each call, so the factory's make_* methods run again and
    // `store` points at this cycle's store.
    SyncReport sync()
    {
        manager =
            std::make_unique<ProjectManager>(factory, home.path(), QStringLiteral("https://cloud"),
                                             QStringLiteral("engineer"), QStringLiteral("secret"), storage.path());
        return manager->sync_now_report();
    }

    // Keyed by version id, with locations made relative so they compare directly with the "rename"
    // events.
    QHash<QString, QString> recorded_locations() const
    {
        QHash<QString, QString> locations;
        for (const QVariantMap &row : manager->get_history())
            locations.insert(row.value(QStringLiteral("version_id")).toString(),
                             events->relative(row.value(QStringLiteral("location")).toString()));
        return locations;
    }
};

// The number of files each batch renamed, in order: a batch ends with its "device" call.
QList<int> renames_per_batch(const QStringList &events)
{
    // For example, rename, rename, file system, device, rename, device gives [2, 1]. Renames after
    // the last "device" are not counted.
    QList<int> batches;
    int renamed = 0;
    for (const QString &event : events) {
        if (event.startsWith(QStringLiteral("rename ")))
            ++renamed;
        else if (event == QStringLiteral("device")) {
            batches.append(renamed);
            renamed = 0;
        }
    }
    return batches;
}

// Wait for `done` at most `limit`.
template <typename Done> bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    // The deadline is taken once, so `limit` is the whole wait however often `done` is checked.
    const auto deadline = Clock::now() + limit;
    // Polls every 2 ms. Returns true as soon as `done` holds, and false only once a check after
    // the deadline still finds it false.
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

QStringList files_below(const QString &root)
{
    QStringList files;
    // Walks every subfolder and includes hidden files, so any file other than the expected names
    // would break a comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // The folder's marker is dropped so that only downloaded files are compared.
    files.removeAll(QStringLiteral(".nolvar-sync-folder"));
    files.sort();
    return files;
}

} // namespace

class TestDurableBatches : public QObject {
    Q_OBJECT

private slots:
    // Four rows expect the whole-file-system way; every other type, including one not listed,
    // expects the per-file way.
    void way_follows_the_file_system_data()
    {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<bool>("whole_file_system");

        QTest::newRow("ext4") << kExt4 << true;
        QTest::newRow("xfs") << kXfs << true;
        QTest::newRow("btrfs") << kBtrfs << true;
        QTest::newRow("tmpfs") << kTmpfs << true;
        QTest::newRow("FAT") << kVfat << false;
        QTest::newRow("exFAT") << kExfat << false;
        QTest::newRow("NFS") << kNfs << false;
        QTest::newRow("CIFS") << kCifs << false;
        QTest::newRow("SMB2") << kSmb2 << false;
        QTest::newRow("FUSE") << kFuse << false;
        QTest::newRow("a type not known") << quint64(0x12345678) << false;
    }

    void way_follows_the_file_system()
    {
        QFETCH(quint64, type);
        QFETCH(bool, whole_file_system);
        // Checks only whether way_for_type picks the whole-file-system way or not.
        QCOMPARE(DurabilityCalls::way_for_type(type) == DurabilityWay::WholeFileSystem, whole_file_system);
    }

    // Three downloads into new folders (two versions of project P, one of Q), published together.
    void batch_syncs_bytes_then_renames_then_names_data()
    {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QStringList>("expected");

        const QStringList renames = strings({"rename P/1/a.bin", "rename P/2/b.bin", "rename Q/1/c.bin"});
        // On ext4 the first sync covers all three files' bytes and the second covers their new
        // names. The device flush follows, and no per-file or per-folder sync appears.
        QTest::newRow("local file system: one sync before the renames, one after")
            << kExt4 << QStringList{QStringLiteral("file system")} + renames + strings({"file system", "device"});
        // Every file's bytes are synced before any rename. Then each folder that gained an entry
        // is synced once: P/1, P/2 and Q/1 gained files, P gained 1 and 2, Q gained 1, and the
        // storage folder gained P and Q.
        const QStringList each_file =
            strings({"data P/1", "data P/2", "data Q/1"}) + renames +
            strings({"folder P/1", "folder P", "folder .", "folder P/2", "folder Q/1", "folder Q"});
        QTest::newRow("FAT: each file, then each folder that gained a name") << kVfat << each_file;
        QTest::newRow("network share: the same") << kNfs << each_file;
    }

    void batch_syncs_bytes_then_renames_then_names()
    {
        QFETCH(quint64, type);
        QFETCH(QStringList, expected);

        QTemporaryDir root;
        auto events = std::make_shared<Events>(root.path());
        auto calls = std::make_shared<NotedCalls>(events);
        calls->type = type;
        // No logger and a default probe are passed; `calls` is the durability seam whose events
        // are checked.
        LocalStorageStrategy store(root.path(), nullptr, {}, calls);
        std::vector<std::unique_ptr<StagedFile>> staged;
        for (const auto &[project, number, name] :
             {std::tuple{"P", "1", "a"}, std::tuple{"P", "2", "b"}, std::tuple{"Q", "1", "c"}}) {
            // A size of 3 matches the three bytes of "abc".
            ProjectVersion version = make_version(QString::fromLatin1(name), QString(), 3);
            version.version = QString::fromLatin1(number);
            version.file_name = QString::fromLatin1(name) + QStringLiteral(".bin");
            const ProjectData owner = make_project(QString::fromLatin1(project), QString::fromLatin1(project), {});
            OneChunk body(QByteArrayLiteral("abc"));
            staged.push_back(
                store.stage_version_stream_at(owner, version, store.get_version_location(owner, version), body, 0));
        }
        // Staged: whole, but not under their names yet, and nothing synced.
        QCOMPARE(events->all(), QStringList());
        // Staging alone must not create any final name.
        for (const QString &location : strings({"P/1/a.bin", "P/2/b.bin", "Q/1/c.bin"}))
            QVERIFY(!QFileInfo::exists(root.filePath(location)));

        std::vector<StagedFile *> batch;
        for (const auto &file : staged)
            batch.push_back(file.get());
        // All three files go in one batch, so the expected events are a single ordering.
        store.publish_staged(batch);

        // The events must match exactly, in this order, with nothing before or between them.
        QCOMPARE(events->all(), expected);
        for (const auto &file : staged)
            QVERIFY2(file->published(), qPrintable(file->error()));
        // Only the three final names remain below the root, so no staged file is left behind.
        QCOMPARE(files_below(root.path()), strings({"P/1/a.bin", "P/2/b.bin", "Q/1/c.bin"}));
    }

    // A file whose bytes cannot be made durable never takes its name; the others of its batch do.
    void file_that_fails_to_sync_is_never_renamed_data()
    {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<bool>("file_system_fails");

        QTest::newRow("FAT: the file's own sync fails") << kVfat << false;
        // On ext4 the batch's own sync is made to fail, and each file then gets its own sync. The
        // file in P/bad fails that sync.
        QTest::newRow("local file system: the batch's sync reports an error, each file is asked") << kExt4 << true;
    }

    void file_that_fails_to_sync_is_never_renamed()
    {
        QFETCH(quint64, type);
        QFETCH(bool, file_system_fails);

        QTemporaryDir root;
        auto events = std::make_shared<Events>(root.path());
        auto calls = std::make_shared<NotedCalls>(events);
        calls->type = type;
        calls->file_system_fails = file_system_fails;
        // Matches the folder of version "bad", since its location is "P/bad/bad.zip", as checked
        // below.
        calls->failing_folder = QStringLiteral("P/bad");
        LocalStorageStrategy store(root.path(), nullptr, {}, calls);
        const ProjectData project = make_project(QStringLiteral("P"), QStringLiteral("P"), {});
        std::vector<std::unique_ptr<StagedFile>> staged;
        for (const QString &id : strings({"good", "bad"})) {
            OneChunk body(QByteArrayLiteral("abc"));
            const ProjectVersion version = make_version(id, QString(), 3);
            staged.push_back(
                store.stage_version_stream_at(project, version, store.get_version_location(project, version), body, 0));
        }
        // Both files are published in one batch, so the good one's success does not depend on a
        // batch of its own.
        store.publish_staged({staged[0].get(), staged[1].get()});

        QVERIFY2(staged[0]->published(), qPrintable(staged[0]->error()));
        QVERIFY(!staged[1]->published());
        // The failed file carries an error, which is printed if the check fails.
        QVERIFY2(staged[1]->error().startsWith(QStringLiteral("Could not flush")), qPrintable(staged[1]->error()));
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("P/good/good.zip"))));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("P/bad/bad.zip"))));
        // Only "P/good/good.zip" was renamed.
        QCOMPARE(events->count(QStringLiteral("rename ")), 1);
    }

    // syncfs also writes what other programs left unwritten: a batch whose sync takes far longer than
    // its own bytes need sends the next batches the per-file way.
    void slow_file_system_sync_makes_the_next_batches_sync_each_file()
    {
        QTemporaryDir root;
        auto events = std::make_shared<Events>(root.path());
        auto calls = std::make_shared<NotedCalls>(events);
        calls->type = kExt4;
        // A 300 ms sync is far longer than three bytes need.
        calls->file_system_takes = std::chrono::milliseconds(300);
        LocalStorageStrategy store(root.path(), nullptr, {}, calls);
        const ProjectData project = make_project(QStringLiteral("P"), QStringLiteral("P"), {});
        const auto publish_one = [&](const QString &id) {
            OneChunk body(QByteArrayLiteral("abc"));
            const ProjectVersion version = make_version(id, QString(), 3);
            std::unique_ptr<StagedFile> file =
                store.stage_version_stream_at(project, version, store.get_version_location(project, version), body, 0);
            store.publish_staged({file.get()});
            QVERIFY2(file->published(), qPrintable(file->error()));
        };

        publish_one(QStringLiteral("v1"));
        // The first batch took the whole-file-system way: one sync before its rename and one
        // after.
        QCOMPARE(events->count(QStringLiteral("file system")), 2);
        events->clear();
        // With the delay removed, the per-file way seen next comes from the earlier slow batch,
        // not from this one.
        calls->file_system_takes = std::chrono::milliseconds(0);
        publish_one(QStringLiteral("v2"));
        // No "folder ." appears, because P already held v1's folder and the storage folder did not
        // gain a name.
        QCOMPARE(events->all(), strings({"data P/v2", "rename P/v2/v2.zip", "folder P/v2", "folder P"}));
    }

    // Each recorded version's file had its bytes made durable before its rename, and its name made
    // durable after the rename, all before the batch that records it.
    void cycle_records_only_what_is_durable_in_place_data()
    {
        QTest::addColumn<quint64>("type");
        QTest::newRow("local file system") << kExt4;
        QTest::newRow("FAT") << kVfat;
    }

    void cycle_records_only_what_is_durable_in_place()
    {
        QFETCH(quint64, type);

        CycleFixture cycle;
        cycle.calls->type = type;
        cycle.add_project(QStringLiteral("A"), 7);
        cycle.add_project(QStringLiteral("B"), 5);
        const SyncReport report = cycle.sync();
        // 7 versions of A plus 5 of B.
        QCOMPARE(report.saved_versions, 12);
        QVERIFY(!report.had_failures());

        const QStringList events = cycle.events->all();
        const QHash<QString, QString> locations = cycle.recorded_locations();
        QCOMPARE(locations.size(), 12);
        int recorded = 0;
        for (qsizetype at = 0; at < events.size(); ++at) {
            if (!events[at].startsWith(QStringLiteral("record ")))
                continue;
            // mid(7) drops "record " (seven characters), leaving the space-separated ids of one
            // batch.
            for (const QString &id : events[at].mid(7).split(u' ')) {
                ++recorded;
                const QString location = locations.value(id);
                const QString folder = QFileInfo(location).path();
                // The first rename of that location must come before the record event.
                const qsizetype renamed = events.indexOf(QStringLiteral("rename ") + location);
                QVERIFY2(renamed >= 0 && renamed < at, qPrintable(id));
                // On ext4 both the bytes and the names are covered by a "file system" event. On
                // FAT they are covered by "data <folder>" and "folder <folder>" for the file's own
                // folder.
                const QString data = type == kExt4 ? QStringLiteral("file system") : QStringLiteral("data ") + folder;
                const QString names =
                    type == kExt4 ? QStringLiteral("file system") : QStringLiteral("folder ") + folder;
                // Searches back from the rename for the covering data sync.
                const qsizetype data_synced = events.lastIndexOf(data, renamed);
                QVERIFY2(data_synced >= 0, qPrintable(id + QStringLiteral(": bytes not synced before the rename")));
                // Searches forward from the rename for the first names sync, which must come
                // before the record.
                const qsizetype names_synced = events.indexOf(names, renamed);
                QVERIFY2(names_synced > renamed && names_synced < at,
                         qPrintable(id + QStringLiteral(": name not synced between its rename and its record")));
            }
        }
        QCOMPARE(recorded, 12);
        // The cycle used only one way: no per-file syncs on ext4, and no whole syncs on FAT.
        if (type == kExt4)
            QCOMPARE(cycle.events->count(QStringLiteral("data ")), 0);
        else
            QCOMPARE(cycle.events->count(QStringLiteral("file system")), 0);
    }

    // A batch takes the files of projects ahead too, up to its limit: project A's second download
    // ends only once all 80 of project B's have ended whole.
    void durability_batch_closes_at_its_file_limit()
    {
        CycleFixture cycle;
        cycle.calls->type = kExt4;
        cycle.add_project(QStringLiteral("A"), 2);
        cycle.add_project(QStringLiteral("B"), 80);
        std::atomic<bool> waited{false};
        // The hook runs before A-002's download starts and blocks it for up to 10 s, until all 80
        // of B's downloads are staged whole.
        cycle.api->before_download = [&](const QString &url) {
            if (url == download_url_for(QStringLiteral("A-002")))
                waited = wait_for([&] { return cycle.factory->store->staged_count(QStringLiteral("B-")) == 80; });
        };
        const SyncReport report = cycle.sync();
        // If the wait timed out, the batch split checked below would not hold.
        QVERIFY(waited);
        QCOMPARE(report.saved_versions, 82);
        // The split 1, 64, 17 depends on this limit: A-002 plus 63 of B makes 64, and the
        // remaining 17 of B make the last batch.
        QCOMPARE(SyncLimits::durable_batch_files, 64);
        // A-001 alone (nothing else could end within the wait), then A-002 with 63 of B, then the rest.
        QCOMPARE(renames_per_batch(cycle.events->all()), (QList<int>{1, 64, 17}));
    }

    // A batch waits for more files only so long after its first: project A's last download ends only
    // once a batch has been recorded without it.
    void durability_batch_closes_its_wait_after_its_first_file()
    {
        CycleFixture cycle;
        cycle.calls->type = kExt4;
        cycle.add_project(QStringLiteral("A"), 3);
        std::atomic<bool> waited{false};
        cycle.api->before_download = [&](const QString &url) {
            // A-003's download is held until some batch has been recorded, so that batch cannot
            // include A-003.
            if (url == download_url_for(QStringLiteral("A-003")))
                waited = wait_for([&] { return cycle.events->count(QStringLiteral("record ")) > 0; });
        };
        const SyncReport report = cycle.sync();
        QVERIFY(waited);
        QCOMPARE(report.saved_versions, 3);
        const std::optional<Clock::time_point> first_sync = cycle.events->first_file_system();
        QVERIFY(first_sync);
        // The first whole-file-system sync began at least durable_batch_wait after the first file
        // was staged, so the batch waited its full time for more files.
        QVERIFY(*first_sync - cycle.factory->store->first_staged() >= SyncLimits::durable_batch_wait);
        const QList<int> batches = renames_per_batch(cycle.events->all());
        QVERIFY(batches.size() >= 2);
        // The last batch renamed only A-003.
        QCOMPARE(batches.last(), 1);
    }
};

// Runs the slots with a non-GUI application object, since only files, threads and the database are
// used.
QTEST_GUILESS_MAIN(TestDurableBatches)
#include "test_durable_batches.moc"

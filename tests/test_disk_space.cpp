// A storage folder whose disk fills up: a download is started only while the disk keeps room for
// it, for the rest of the downloads under way and for the bytes the user keeps free. Below that
// the version is held back: not started, no part file, the checkpoint held, the reason told.

#include "disk_space_budget.h"
#include "helpers/free_disk_space.h"
#include "helpers/http_client.h"
#include "local_storage_strategy.h"
#include "storage_folder.h"
#include "support/end_to_end_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

using namespace nolvar;
using namespace nolvar::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kAlpha = QStringLiteral("proj-alpha");

DiskSpaceBudget::FreeSpaceProbe fixed_free(std::optional<qint64> bytes)
{
    return [bytes](const QString &) { return bytes; };
}

// A small tmpfs mounted for one test, unmounted when it goes. Mounting needs root (CI runs the
// tests as root); where it is refused the test is skipped.
class SmallFileSystem {
public:
    explicit SmallFileSystem(qint64 bytes)
    {
        mounted_ = dir_.isValid() &&
                   QProcess::execute(QStringLiteral("mount"),
                                     {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                      QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), dir_.path()}) == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            QProcess::execute(QStringLiteral("umount"), {dir_.path()});
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

} // namespace

class TestDiskSpace : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::initialise_library(); }

    void room_counts_the_downloads_under_way_data()
    {
        QTest::addColumn<qint64>("free");          // -1: the file system cannot be asked
        QTest::addColumn<qint64>("under_way");     // bytes claimed by a download under way; 0: none
        QTest::addColumn<qint64>("written");       // of those, written so far
        QTest::addColumn<bool>("starts_over");     // it starts over after what it wrote was discarded
        QTest::addColumn<bool>("under_way_ended"); // that download has ended
        QTest::addColumn<qint64>("wanted");
        QTest::addColumn<bool>("refused");

        // The reserve is 10 bytes throughout.
        QTest::newRow("room for the download and the reserve")
            << qint64(100) << qint64(0) << qint64(0) << false << false << qint64(90) << false;
        QTest::newRow("one byte short of the reserve")
            << qint64(100) << qint64(0) << qint64(0) << false << false << qint64(91) << true;
        QTest::newRow("a file without a listed size still keeps the reserve")
            << qint64(9) << qint64(0) << qint64(0) << false << false << qint64(0) << true;
        QTest::newRow("the rest of a download under way counts")
            << qint64(100) << qint64(50) << qint64(0) << false << false << qint64(41) << true;
        QTest::newRow("what it has written counts no more")
            << qint64(100) << qint64(50) << qint64(20) << false << false << qint64(60) << false;
        QTest::newRow("a download that starts over takes its room again")
            << qint64(100) << qint64(50) << qint64(50) << true << false << qint64(41) << true;
        QTest::newRow("a download that ended gives its room back")
            << qint64(100) << qint64(50) << qint64(0) << false << true << qint64(90) << false;
        QTest::newRow("a file system that cannot be asked refuses nothing")
            << qint64(-1) << qint64(50) << qint64(0) << false << false << qint64(1000) << false;
    }

    void room_counts_the_downloads_under_way()
    {
        QFETCH(qint64, free);
        QFETCH(qint64, under_way);
        QFETCH(qint64, written);
        QFETCH(bool, starts_over);
        QFETCH(bool, under_way_ended);
        QFETCH(qint64, wanted);
        QFETCH(bool, refused);
        constexpr qint64 kReserve = 10;
        const auto budget = std::make_shared<DiskSpaceBudget>(
            QStringLiteral("/storage"), fixed_free(free < 0 ? std::nullopt : std::optional<qint64>(free)));

        QString refusal;
        std::unique_ptr<DiskSpaceBudget::Claim> first;
        if (under_way > 0) {
            first = budget->claim(under_way, 0, &refusal);
            QVERIFY(first);
            first->written(written);
            if (starts_over)
                first->still_to_write(under_way);
            if (under_way_ended)
                first.reset();
        }
        const std::unique_ptr<DiskSpaceBudget::Claim> second = budget->claim(wanted, kReserve, &refusal);

        QCOMPARE(!second && free >= 0, refused);
        QCOMPARE(refusal.isEmpty(), !refused);
    }

    void refusal_names_the_free_and_kept_bytes()
    {
        QCOMPARE(DiskSpaceBudget::nearly_full_message(180'000'000, 500'000'000),
                 QStringLiteral("The storage folder's disk is nearly full (180 MB free, keeping 500 MB free)"));
        QCOMPARE(DiskSpaceBudget::nearly_full_message(0, 1024 * kMiB),
                 QStringLiteral("The storage folder's disk is nearly full (0 B free, keeping 1.1 GB free)"));
    }

    // Nothing is asked of the service for the versions, nothing lands in the storage folder, the
    // checkpoint stays and the report says why; a later cycle with room stores them.
    void nearly_full_disk_holds_versions_back()
    {
        EndToEndSync sync(e2e_fixture(
            QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"),
                                   QJsonArray{e2e_version(QStringLiteral("a1"), QStringLiteral("1"),
                                                          QStringLiteral("2024-01-01T10:00:00Z"), 3 * kMiB),
                                              e2e_version(QStringLiteral("a2"), QStringLiteral("2"),
                                                          QStringLiteral("2024-02-01T10:00:00Z"), 2000)})}));
        sync.manager().set_min_free_mb(1024);
        std::atomic<qint64> free_bytes{180'000'000};
        sync.factory().set_free_space_probe([&free_bytes](const QString &) { return free_bytes.load(); });

        const SyncReport held = sync.sync();

        const QString reason =
            QStringLiteral("The storage folder's disk is nearly full (180 MB free, keeping 1.1 GB free)");
        QCOMPARE(held.held_back_reason, reason);
        QCOMPARE(held.failed_versions, 2);
        QCOMPARE(held.saved_versions, 0);
        QVERIFY(!held.checkpoint_updated);
        QCOMPARE(sync.checkpoint(), QString());
        QCOMPARE(sync.downloads(), QStringList());
        QCOMPARE(sync.files(), QStringList());
        QCOMPARE(sync.temporary_files(), QStringList());
        QVERIFY(sync.version_rows().isEmpty());
        QCOMPARE(sync.log_count(QStringLiteral("reason=") + reason), 2);

        free_bytes = 100'000'000'000;
        const SyncReport stored = sync.sync();
        QVERIFY(!stored.had_failures());
        QCOMPARE(stored.held_back_reason, QString());
        QCOMPARE(stored.saved_versions, 2);
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-02-01T10:00:00Z"));
    }

    // The real file system: a small tmpfs, asked through the operating system.
    void small_real_file_system_is_measured()
    {
        SmallFileSystem disk(8 * kMiB);
        if (!disk.mounted())
            QSKIP("mounting a tmpfs needs root");
        const std::optional<qint64> free = free_disk_bytes(disk.path());
        QVERIFY(free);
        QVERIFY2(*free > 7 * kMiB && *free <= 8 * kMiB, qPrintable(QString::number(*free)));

        QVERIFY(StorageFolder(disk.path()).mark());
        LocalStorageStrategy store(disk.path());
        QString refusal;
        QVERIFY(store.claim_space(3 * kMiB, 4 * kMiB, &refusal));
        QCOMPARE(refusal, QString());

        QFile filler(QDir(disk.path()).filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QCOMPARE(filler.write(QByteArray(5 * kMiB, 'x')), 5 * kMiB);
        filler.close();

        QVERIFY(!store.claim_space(1 * kMiB, 4 * kMiB, &refusal));
        QVERIFY2(refusal.startsWith(QStringLiteral("The storage folder's disk is nearly full (")), qPrintable(refusal));
        QVERIFY2(refusal.endsWith(QStringLiteral(" free, keeping 4.2 MB free)")), qPrintable(refusal));
    }
};

QTEST_GUILESS_MAIN(TestDiskSpace)
#include "test_disk_space.moc"

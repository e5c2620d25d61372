// Nothing is removed through a link, nor outside the storage folder: a storage folder on a team
// share is writable by others, who may replace a version folder with a link to a folder of the
// user's. Real links on disk; the clean-up and the settling of leftovers with the real store and
// history database.

#include "download_intents.h"
#include "helpers/http_client.h"
#include "local_storage_strategy.h"
#include "location_claims.h"
#include "sqlite_project_database.h"
#include "storage_folder.h"
#include "stored_files.h"
#include "support/end_to_end_fixture.h"
#include "support/fake_sync_services.h"
#include "version_selection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kAlpha = QStringLiteral("proj-alpha");
const QByteArray kVictimBytes = QByteArrayLiteral("a file of the user's, outside the storage folder");

void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the folder `relative` of `storage` with a link to `target`.
void replace_with_link(const QString &storage, const QString &relative, const QString &target)
{
    const QString folder = QDir(storage).filePath(relative);
    if (!QDir(folder).removeRecursively() || !QFile::link(target, folder))
        qFatal("cannot replace %s with a link", qPrintable(folder));
}

} // namespace

class TestStoredFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::initialise_library(); }

#ifdef Q_OS_UNIX
    void newest_n_cleanup_leaves_what_is_not_its_own_data()
    {
        QTest::addColumn<bool>("version_folder_is_link");
        QTest::newRow("version folder replaced by a link to a folder outside") << true;
        QTest::newRow("version recorded under an earlier storage folder") << false;
    }

    // The file stays where it is, its row goes (it names no file of this store), and the one line
    // that says so is written once, however often the clean-up meets it.
    void newest_n_cleanup_leaves_what_is_not_its_own()
    {
        QFETCH(bool, version_folder_is_link);
        EndToEndSync sync(e2e_fixture(
            QJsonArray{e2e_project(kAlpha, QStringLiteral("Alpha"),
                                   QJsonArray{e2e_version(QStringLiteral("a1"), QStringLiteral("1"),
                                                          QStringLiteral("2024-01-01T10:00:00Z"), 1000),
                                              e2e_version(QStringLiteral("a2"), QStringLiteral("2"),
                                                          QStringLiteral("2024-02-01T10:00:00Z"), 2000)})}));
        QVERIFY(!sync.sync({kAlpha}).had_failures());
        const QString stored = QDir(sync.storage_path()).filePath(QStringLiteral("Alpha/1/a1.bin"));

        QTemporaryDir elsewhere;
        QString left_file = stored;
        if (version_folder_is_link) {
            left_file = QDir(elsewhere.path()).filePath(QStringLiteral("a1.bin"));
            write_file(left_file, kVictimBytes);
            replace_with_link(sync.storage_path(), QStringLiteral("Alpha/1"), elsewhere.path());
        } else {
            QVERIFY(StorageFolder(elsewhere.path()).mark());
            sync.manager().update_config(QString::fromLatin1(standin::StandInCloud::kUsername),
                                         QString::fromLatin1(standin::StandInCloud::kPassword), elsewhere.path());
        }
        const QByteArray left_bytes = read_file(left_file);
        QVERIFY(!left_bytes.isEmpty());

        for (int cycle = 0; cycle < 2; ++cycle)
            QVERIFY(!sync.sync({kAlpha}, QStringLiteral("last_n"), 1, true).had_failures());

        QCOMPARE(read_file(left_file), left_bytes);
        QCOMPARE(sync.version_rows().keys(), QStringList{QStringLiteral("a2")});
        QCOMPARE(sync.log_count(QStringLiteral("Left %1 in place: ").arg(stored)), 1);
        QCOMPARE(sync.log_count(QStringLiteral("Failed to delete old version file")), 0);
    }

    void removal_and_size_never_go_through_a_link_data()
    {
        QTest::addColumn<QString>("link_at");
        QTest::addColumn<QString>("target_file"); // below the outside folder
        QTest::addColumn<bool>("left_in_place");
        QTest::newRow("project folder is a link") << QStringLiteral("P") << QStringLiteral("1/f.bin") << true;
        QTest::newRow("version folder is a link") << QStringLiteral("P/1") << QStringLiteral("f.bin") << true;
        // The link itself may go: removing it removes nothing it leads to.
        QTest::newRow("the file is a link") << QStringLiteral("P/1/f.bin") << QStringLiteral("f.bin") << false;
    }

    // The file a link leads to is no stored file: it has no size here, it is never removed, and
    // neither is the part file beside it.
    void removal_and_size_never_go_through_a_link()
    {
        QFETCH(QString, link_at);
        QFETCH(QString, target_file);
        QFETCH(bool, left_in_place);
        QTemporaryDir storage;
        QTemporaryDir outside;
        SyncLogCapture log;
        const QString location = QDir(storage.path()).filePath(QStringLiteral("P/1/f.bin"));
        LocalStorageStrategy store(storage.path(), log.logger());
        const QString part_name = QFileInfo(store.part_file_path(location)).fileName();
        const QString outside_file = QDir(outside.path()).filePath(target_file);
        const QString outside_part = QFileInfo(outside_file).dir().filePath(part_name);
        write_file(outside_file, kVictimBytes);
        write_file(outside_part, kVictimBytes);
        const QString link = QDir(storage.path()).filePath(link_at);
        QDir().mkpath(QFileInfo(link).path());
        QVERIFY(QFile::link(link_at.endsWith(QStringLiteral(".bin")) ? outside_file : outside.path(), link));

        const StoredFiles files(storage.path(), SyncLog(log.logger()));
        QCOMPARE(files.file_size(location), std::nullopt);
        QCOMPARE(store.stored_file_size(location), std::nullopt);
        QCOMPARE(store.part_file_size(location), -1);
        store.discard_part_file(location);
        QCOMPARE(files.remove_file(location),
                 left_in_place ? StoredFiles::Outcome::LeftInPlace : StoredFiles::Outcome::Removed);
        QCOMPARE(files.remove_file(location),
                 left_in_place ? StoredFiles::Outcome::LeftInPlace : StoredFiles::Outcome::NothingThere);
        files.prune_empty_folders(QFileInfo(location).path());

        QCOMPARE(read_file(outside_file), kVictimBytes);
        QCOMPARE(read_file(outside_part), kVictimBytes);
        QCOMPARE(log.count_containing(QStringLiteral("Left %1 in place: ").arg(location)), left_in_place ? 1 : 0);
    }

    // A location outside the storage folder is never removed; one recorded under a link to the
    // storage folder is the storage folder's own file and goes.
    void outside_the_storage_folder_nothing_goes()
    {
        QTemporaryDir storage;
        QTemporaryDir other;
        SyncLog no_log(nullptr);
        const StoredFiles files(storage.path(), no_log);
        const QString outside = QDir(other.path()).filePath(QStringLiteral("P/1/f.bin"));
        write_file(outside, kVictimBytes);
        QCOMPARE(files.remove_file(outside), StoredFiles::Outcome::LeftInPlace);
        QCOMPARE(files.remove_file(QDir(storage.path()).filePath(QStringLiteral("P/1/../../../x/f.bin"))),
                 StoredFiles::Outcome::LeftInPlace);
        QCOMPARE(read_file(outside), kVictimBytes);
        QCOMPARE(files.file_size(outside), qint64(kVictimBytes.size()));

        const QString link = QDir(other.path()).filePath(QStringLiteral("link-to-storage"));
        QVERIFY(QFile::link(storage.path(), link));
        write_file(QDir(storage.path()).filePath(QStringLiteral("P/1/f.bin")), kVictimBytes);
        QCOMPARE(files.remove_file(link + QStringLiteral("/P/1/f.bin")), StoredFiles::Outcome::Removed);
        QVERIFY(!QFile::exists(QDir(storage.path()).filePath(QStringLiteral("P/1/f.bin"))));
    }

    // The storage setting changed from a link to its target: the version recorded under the link
    // is the very file the leftover intent names under the target, and stays.
    void settling_leftovers_keeps_a_file_recorded_under_another_path()
    {
        QTemporaryDir home;
        QTemporaryDir storage;
        const QString link = QDir(home.path()).filePath(QStringLiteral("linked-storage"));
        QVERIFY(QFile::link(storage.path(), link));
        const QString real_location = QDir(storage.path()).filePath(QStringLiteral("P/1/f.bin"));
        write_file(real_location, kVictimBytes);

        auto database = std::make_shared<SQLiteProjectDatabase>(QDir(home.path()).filePath(QStringLiteral("h.db")));
        LocalStorageStrategy store(storage.path());
        ProjectVersion version;
        version.id = QStringLiteral("v1");
        version.version = QStringLiteral("1");
        version.file_name = QStringLiteral("f.bin");
        version.file_size = kVictimBytes.size();
        version.updated_time = QStringLiteral("2024-01-01T00:00:00Z");
        database->save_version(QStringLiteral("p"), version, link + QStringLiteral("/P/1/f.bin"));
        database->save_download_intents({DownloadIntent{version.id,
                                                        QStringLiteral("p"),
                                                        real_location,
                                                        store.part_file_path(real_location),
                                                        version.file_size,
                                                        {}}});

        SyncLog no_log(nullptr);
        VersionSelection selection(database, storage.path(), no_log);
        DownloadIntents intents(*database, store, no_log);
        intents.load(selection.claims());
        intents.settle_unwanted(selection.claims(), selection, [](const DownloadIntent &) { return true; });

        QCOMPARE(read_file(real_location), kVictimBytes);
        QCOMPARE(database->get_download_intents(), QList<DownloadIntent>());
    }
#endif
};

QTEST_GUILESS_MAIN(TestStoredFiles)
#include "test_stored_files.moc"

// Names from the service that a file system may refuse or fold together, synced from the
// stand-in cloud to disk with the application's real pieces: every version lands in a file of its
// own, the sync succeeds and its checkpoint moves.

#include "helpers/http_client.h"
#include "helpers/location_key.h"
#include "helpers/stored_name.h"
#include "stand_in_cloud/stand_in_fixture.h"
#include "storage_folder.h"
#include "support/end_to_end_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kCjk = QStringLiteral("\u6587");

QString repeated(const QString &text, int times)
{
    QString out;
    for (int k = 0; k < times; ++k)
        out += text;
    return out;
}

QJsonObject version_with_file(const QString &version_id, const QString &number, const QString &created,
                              const QString &file_name)
{
    return standin::StandInFixture::make_version(version_id, number, created, 1500, file_name);
}

// One version "1" with the file "model.zip" in each project.
QJsonObject projects_named(const QList<std::pair<QString, QString>> &names)
{
    QJsonArray projects;
    int day = 1;
    for (const auto &[id, name] : names) {
        const QString created = QStringLiteral("2024-01-%1T10:00:00Z").arg(day++, 2, 10, QLatin1Char('0'));
        projects.append(e2e_project(id, name,
                                    QJsonArray{version_with_file(QStringLiteral("v-") + id, QStringLiteral("1"),
                                                                 created, QStringLiteral("model.zip"))}));
    }
    return e2e_fixture(projects);
}

// Names that fail the write on some file system a storage folder may live on.
QJsonObject names_refused_somewhere()
{
    return e2e_fixture(QJsonArray{
        e2e_project(QStringLiteral("p-long"), QString(300, u'N'),
                    QJsonArray{version_with_file(QStringLiteral("v-long"), QStringLiteral("1"),
                                                 QStringLiteral("2024-01-01T10:00:00Z"), QStringLiteral("model.zip"))}),
        e2e_project(QStringLiteral("p-cjk"), repeated(kCjk, 90),
                    QJsonArray{version_with_file(QStringLiteral("v-cjk"), QString(300, u'7'),
                                                 QStringLiteral("2024-01-02T10:00:00Z"),
                                                 repeated(kCjk, 100) + QStringLiteral(".zip"))}),
        e2e_project(QStringLiteral("p-colon"), QStringLiteral("Line 3: Conveyor?\x01"),
                    QJsonArray{version_with_file(QStringLiteral("v-colon"), QStringLiteral("2\t\"b\""),
                                                 QStringLiteral("2024-01-03T10:00:00Z"), QStringLiteral("a|b*.zip"))}),
        e2e_project(QStringLiteral("p-device"), QStringLiteral("CON"),
                    QJsonArray{version_with_file(QStringLiteral("v-device"), QStringLiteral("1"),
                                                 QStringLiteral("2024-01-04T10:00:00Z"), QStringLiteral("nul.zip"))}),
    });
}

const QString kNewestRefused = QStringLiteral("2024-01-04T10:00:00Z");

// Why a path below the storage folder could not be stored on exFAT, FAT or Windows; empty when it can.
QString unstorable(const QString &relative_path)
{
    for (const QString &component : relative_path.split(u'/')) {
        if (component.toUtf8().size() > kMaxNameBytes)
            return QStringLiteral("over %1 bytes: %2").arg(kMaxNameBytes).arg(component);
        if (stored_name(component, NameKind::File) != component)
            return QStringLiteral("refused characters or a device name: %1").arg(component);
    }
    return QString();
}

QString find_tool(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? QStandardPaths::findExecutable(name) : found;
}

// A small FAT file system image on a loop device, mounted on a folder for as long as the object
// lives. Unmounted and detached whatever the test does; `why_not` says what was missing when it
// could not be mounted (not root, no tools, a container that refuses loop devices).
class FatMount {
public:
    explicit FatMount(const QString &mount_point) : mount_point_(mount_point) { mount(); }
    ~FatMount()
    {
        if (mounted_)
            run(find_tool(QStringLiteral("umount")), {mount_point_});
        if (!device_.isEmpty())
            run(find_tool(QStringLiteral("losetup")), {QStringLiteral("-d"), device_});
    }
    FatMount(const FatMount &) = delete;
    FatMount &operator=(const FatMount &) = delete;

    bool mounted() const { return mounted_; }
    QString why_not() const { return why_not_; }

private:
    static constexpr qint64 kImageBytes = 16 * 1024 * 1024;

    void mount()
    {
#ifdef Q_OS_LINUX
        if (::geteuid() != 0) {
            why_not_ = QStringLiteral("mounting a file system image needs root");
            return;
        }
#else
        why_not_ = QStringLiteral("loop devices are a Linux matter");
        return;
#endif
        const QString mkfs = find_tool(QStringLiteral("mkfs.vfat"));
        const QString losetup = find_tool(QStringLiteral("losetup"));
        const QString mount = find_tool(QStringLiteral("mount"));
        if (mkfs.isEmpty() || losetup.isEmpty() || mount.isEmpty() || find_tool(QStringLiteral("umount")).isEmpty()) {
            why_not_ = QStringLiteral("mkfs.vfat (dosfstools), losetup, mount or umount is not installed");
            return;
        }
        const QString image = image_dir_.filePath(QStringLiteral("fat.img"));
        QFile file(image);
        if (!image_dir_.isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(kImageBytes)) {
            why_not_ = QStringLiteral("could not make the image file");
            return;
        }
        file.close();
        QString output;
        if (!run(mkfs, {image}, &output)) {
            why_not_ = QStringLiteral("mkfs.vfat failed: ") + output;
            return;
        }
        if (!run(losetup, {QStringLiteral("--find"), QStringLiteral("--show"), image}, &output)) {
            why_not_ = QStringLiteral("no loop device: ") + output;
            return;
        }
        device_ = output.trimmed();
        if (!run(mount,
                 {QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"), QStringLiteral("utf8"), device_,
                  mount_point_},
                 &output)) {
            why_not_ = QStringLiteral("mounting the image failed: ") + output;
            return;
        }
        mounted_ = true;
    }

    static bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool ok =
            process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (output)
            *output = QString::fromLocal8Bit(process.readAll());
        return ok;
    }

    QTemporaryDir image_dir_;
    QString mount_point_;
    QString device_;
    bool mounted_ = false;
    QString why_not_;
};

} // namespace

class TestEndToEndNames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::initialise_library(); }

    // Too long for any file system's component limit, or holding characters exFAT, FAT and
    // Windows refuse: stored under a name that fits, and the next sync finds them there.
    void names_no_file_system_takes_are_stored_and_the_checkpoint_moves()
    {
        EndToEndSync sync(names_refused_somewhere());

        const SyncReport report = sync.sync();

        QVERIFY(!report.had_failures());
        QCOMPARE(report.saved_versions, 4);
        QVERIFY(report.checkpoint_updated);
        QCOMPARE(sync.checkpoint(), kNewestRefused);
        QCOMPARE(sync.damage(), QStringList());
        const QStringList files = sync.files();
        QCOMPARE(files.size(), 4);
        for (const QString &file : files)
            QVERIFY2(unstorable(file).isEmpty(), qPrintable(unstorable(file)));
        QCOMPARE(sync.version_rows().value(QStringLiteral("v-device")), QStringLiteral("_CON/1/_nul.zip"));
        QCOMPARE(sync.version_rows().value(QStringLiteral("v-colon")),
                 QStringLiteral("Line 3_ Conveyor__/2__b_/a_b_.zip"));
        // Readable: a shortened name begins as the service's name does.
        QVERIFY2(sync.version_rows().value(QStringLiteral("v-long")).startsWith(QString(100, u'N')),
                 qPrintable(sync.version_rows().value(QStringLiteral("v-long"))));

        // The names come out the same: nothing is fetched again, nothing moves.
        const QMap<QString, QString> rows = sync.version_rows();
        sync.cloud().clear_requests();
        const SyncReport again = sync.sync(
            {QStringLiteral("p-long"), QStringLiteral("p-cjk"), QStringLiteral("p-colon"), QStringLiteral("p-device")});
        QVERIFY(!again.had_failures());
        QCOMPARE(again.saved_versions, 0);
        QCOMPARE(sync.downloads(), QStringList());
        QCOMPARE(sync.version_rows(), rows);
        QCOMPARE(sync.files(), files);
    }

    // Names that one file system keeps apart and another folds together get files that are
    // apart everywhere; the second takes its "[<version id>]" folder.
    void projects_whose_names_may_name_one_folder_get_files_of_their_own_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");

        QTest::newRow("letter case") << "Proj"
                                     << "proj";
        QTest::newRow("decomposed and composed accents") << QStringLiteral("Cafe\u0301") << QStringLiteral("Caf\u00e9");
        QTest::newRow("trailing dot") << "Proj"
                                      << "Proj.";
    }

    void projects_whose_names_may_name_one_folder_get_files_of_their_own()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        EndToEndSync sync(projects_named({{QStringLiteral("a"), first}, {QStringLiteral("b"), second}}));

        const SyncReport report = sync.sync();

        QVERIFY(!report.had_failures());
        QCOMPARE(report.saved_versions, 2);
        const QMap<QString, QString> rows = sync.version_rows();
        QCOMPARE(rows.size(), 2);
        QVERIFY2(location_key(rows.value(QStringLiteral("v-a"))) != location_key(rows.value(QStringLiteral("v-b"))),
                 qPrintable(rows.values().join(QStringLiteral(" | "))));
        QVERIFY(sync.holds_version(rows.value(QStringLiteral("v-a")), QStringLiteral("v-a")));
        QVERIFY(sync.holds_version(rows.value(QStringLiteral("v-b")), QStringLiteral("v-b")));
        QCOMPARE(rows.value(QStringLiteral("v-b")), second + QStringLiteral("/1 [v-b]/model.zip"));
    }

    // The storage setting changes to another path of the same folder: a link to it, or the
    // folder a link led to. A new version whose usual file is an older version's file under the
    // other path must not overwrite it.
    void another_path_of_the_storage_folder_overwrites_no_stored_version_data()
    {
        QTest::addColumn<bool>("first_through_link");
        QTest::newRow("folder first, then a link to it") << false;
        QTest::newRow("link first, then the folder it leads to") << true;
    }

    void another_path_of_the_storage_folder_overwrites_no_stored_version()
    {
        QFETCH(bool, first_through_link);
        // "A/B" and "A_B" derive one folder.
        EndToEndSync sync(projects_named(
            {{QStringLiteral("old"), QStringLiteral("A/B")}, {QStringLiteral("new"), QStringLiteral("A_B")}}));
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("storage-link"));
        QVERIFY(QFile::link(sync.storage_path(), link));
        const QString username = QString::fromLatin1(standin::StandInCloud::kUsername);
        const QString password = QString::fromLatin1(standin::StandInCloud::kPassword);

        sync.manager().update_config(username, password, first_through_link ? link : sync.storage_path());
        QCOMPARE(sync.sync({QStringLiteral("old")}).saved_versions, 1);
        QVERIFY(sync.holds_version(QStringLiteral("A_B/1/model.zip"), QStringLiteral("v-old")));

        sync.manager().update_config(username, password, first_through_link ? sync.storage_path() : link);
        const SyncReport report = sync.sync({QStringLiteral("old"), QStringLiteral("new")});

        QVERIFY(!report.had_failures());
        QCOMPARE(report.saved_versions, 1);
        QVERIFY2(sync.holds_version(QStringLiteral("A_B/1/model.zip"), QStringLiteral("v-old")),
                 "the older version's file was overwritten");
        QVERIFY(sync.holds_version(QStringLiteral("A_B/1 [v-new]/model.zip"), QStringLiteral("v-new")));
        QCOMPARE(sync.files(),
                 (QStringList{QStringLiteral("A_B/1 [v-new]/model.zip"), QStringLiteral("A_B/1/model.zip")}));
    }

    // The same names on a real FAT file system, which folds letter case and refuses ":" and "?".
    void on_a_fat_file_system_every_version_gets_a_file_of_its_own()
    {
        EndToEndSync sync(projects_named({{QStringLiteral("a"), QStringLiteral("Proj")},
                                          {QStringLiteral("b"), QStringLiteral("proj")},
                                          {QStringLiteral("c"), QStringLiteral("Line 3: Conveyor?")},
                                          {QStringLiteral("d"), QString(300, u'N')}}));
        const FatMount fat(sync.storage_path());
        if (!fat.mounted())
            QSKIP(qPrintable(QStringLiteral("no FAT file system to test on: ") + fat.why_not()));
        QVERIFY(StorageFolder(sync.storage_path()).mark());

        const SyncReport report = sync.sync();

        QVERIFY(!report.had_failures());
        QCOMPARE(report.saved_versions, 4);
        QVERIFY(report.checkpoint_updated);
        QCOMPARE(sync.checkpoint(), QStringLiteral("2024-01-04T10:00:00Z"));
        // Read through the file system, which finds "proj/..." in the folder it lists as "Proj".
        const QMap<QString, QString> rows = sync.version_rows();
        QCOMPARE(rows.size(), 4);
        for (auto row = rows.constBegin(); row != rows.constEnd(); ++row)
            QVERIFY2(sync.holds_version(row.value(), row.key()), qPrintable(row.value()));
        QCOMPARE(sync.files().size(), 4);
        QCOMPARE(sync.temporary_files(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestEndToEndNames)
#include "test_end_to_end_names.moc"

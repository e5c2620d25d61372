/*
 * Tests how LocalStorageStrategy and NoFollowFolder store downloaded project versions on disk. The
 * tests derive a version's location from project and version names and check how it is cleaned.
 * They check that a download is streamed chunk by chunk into a hidden ".part" file and replaces
 * the target only once it is whole. They check that failures, wrong sizes, links, missing base
 * folders and blocked paths leave the previous file, or nothing, in place. init() gives every test
 * function and data row a fresh temporary folder with an existing "storage" base inside it.
 * Helpers build the values, scripted chunk streams and sorted folder listings that the checks
 * compare against.
 */
#include "helpers/logger.h"
#include "local_storage_strategy.h"
#include "no_follow_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace nolvar;

namespace {

// The default id "p-1" lets most tests pass only a name, while derives_names passes empty or blank
// ids to reach the fallback names.
ProjectData make_project(const QString &name, const QString &id = QStringLiteral("p-1"))
{
    // Only the first two fields, the id and the name, vary between tests; the remaining three are
    // fixed values that no check looks at.
    return {id, name, QStringLiteral("vendor-1"), QStringLiteral("ide-1"), QStringLiteral("2024-05-01T10:00:00Z")};
}

// The extension is assigned after the aggregate initialisation. With the empty default, only the
// file name decides the stored name, as the blank-extension rows of derives_names expect.
ProjectVersion make_version(const QString &number, const QString &file_name, const QString &extension = {},
                            const QString &id = QStringLiteral("v-1"))
{
    ProjectVersion version{
        id, number, file_name, 0, QStringLiteral("https://cloud.example/f"), QStringLiteral("2024-05-01T10:00:00Z")};
    version.file_extension = extension;
    return version;
}

// Hands out its chunks in order. `before_chunk` runs before chunk i is handed out (i == size:
// before the end is reported) and may throw to stand for a failing connection.
class ScriptedStream : public ByteChunkStream {
public:
    explicit ScriptedStream(QList<QByteArray> chunks, std::function<void(int)> before_chunk = {})
        : chunks_(std::move(chunks)), before_chunk_(std::move(before_chunk))
    {
    }
    // The hook runs before the end check, so it also runs once with index == size. For three
    // chunks it sees 0, 1, 2 and then 3. index_ only advances when a chunk is returned, so later
    // calls keep reporting the end and call the hook again with the same index.
    std::optional<QByteArray> next() override
    {
        if (before_chunk_)
            before_chunk_(index_);
        if (index_ >= chunks_.size())
            return std::nullopt;
        return chunks_.at(index_++);
    }

private:
    QList<QByteArray> chunks_;
    std::function<void(int)> before_chunk_;
    // Counts chunks already handed out. It is also the value passed to the hook.
    int index_ = 0;
};

// An unopenable or missing file reads as an empty array. Tests that must tell a missing file from
// an empty one check existence separately, as save_version_file_writes_whole_content does with
// isFile().
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The id of a process that has ended (and been reaped).
QString dead_pid()
{
    // The pid is read after the start and before waitForFinished, because QProcess reports 0 once
    // no process is running. Waiting for the finish lets QProcess collect the child.
    QProcess process;
    process.start(QStringLiteral("true"), {});
    process.waitForStarted();
    const qint64 pid = process.processId();
    process.waitForFinished();
    return QString::number(pid);
}

// A failed QVERIFY or QCOMPARE here records the failure and returns from this helper only, so the
// calling test goes on with its next step.
void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Every entry of a folder, hidden ones and those of sub-folders included, relative to it.
QStringList all_entries(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    // Sorted so that comparisons with expected lists do not depend on the order in which the file
    // system yields entries.
    entries.sort();
    return entries;
}

// Matches on the file-name suffix at any depth below the folder. Tests use it to show that no part
// file survives a finished or failed save.
QStringList temporary_files(const QString &folder)
{
    QStringList found;
    for (const QString &entry : all_entries(folder)) {
        const QString name = QFileInfo(entry).fileName();
        if (name.endsWith(QStringLiteral(".part")))
            found.append(entry);
    }
    return found;
}

QString unique_log_name()
{
    // The atomic counter keeps names distinct even when loggers are created from several threads,
    // so no two loggers in one run share a name.
    static std::atomic<int> counter{0};
    return QStringLiteral("test_local_storage_%1").arg(counter++);
}

// Expected locations use the native separator because get_version_location joins the project,
// version and file parts with it (see location_joins_base_as_configured).
const QChar kSep = QDir::separator();

} // namespace

// Each private slot is a QTest test function; a slot ending in _data supplies the rows for the
// function of the same name, which is run once per row.
class TestLocalStorage : public QObject {
    Q_OBJECT

private:
    // A fresh folder for every test function and row.
    std::unique_ptr<QTemporaryDir> scratch_dir_;
    // Path of the storage folder inside the scratch folder; init() creates it, because the store
    // under test does not.
    QString base_;

    // An empty relative path gives the scratch folder itself; otherwise the path is joined onto
    // it.
    QString scratch(const QString &relative = {}) const
    {
        return relative.isEmpty() ? scratch_dir_->path() : scratch_dir_->filePath(relative);
    }

    // Builds the location string exactly as the store is expected to return it: the base as given,
    // then three parts joined by the native separator, with no normalisation.
    QString location_of(const QString &project, const QString &version, const QString &file) const
    {
        return base_ + kSep + project + kSep + version + kSep + file;
    }

private slots:
    // QTest calls this before every test function and every data row. Replacing the unique_ptr
    // deletes the previous temporary folder, so each row starts from an empty storage folder.
    void init()
    {
        scratch_dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch_dir_->isValid());
        base_ = scratch(QStringLiteral("storage"));
        QVERIFY(QDir().mkpath(base_)); // the user chose it: the store itself never creates it
    }

    // Each row gives the raw project, version and file fields plus the folder and file names the
    // store must derive from them.
    void derives_names_data()
    {
        QTest::addColumn<QString>("project_name");
        QTest::addColumn<QString>("project_id");
        QTest::addColumn<QString>("version_number");
        QTest::addColumn<QString>("version_id");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("project_folder");
        QTest::addColumn<QString>("version_folder");
        QTest::addColumn<QString>("file");

        // A ":" names a drive or a data stream on Windows and is refused by exFAT and FAT, where a
        // storage folder may live on any platform.
        const QString drive_safe = QStringLiteral("C_");
        // The NUL is added through QChar because a C string literal would end at it.
        const QString with_nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");

        // clang-format off
        QTest::newRow("project, version and file as named") << "Pump Station" << "p-1" << "3" << "v-1" << "station" << "zip" << "Pump Station" << "3" << "station.zip";
        // A forward slash in a name becomes "_" instead of starting a sub-folder.
        QTest::newRow("slash in project name") << "A/B" << "p-1" << "3" << "v-1" << "station" << "zip" << "A_B" << "3" << "station.zip";
        // A backslash is treated like a slash on every platform; with an empty extension nothing
        // is appended.
        QTest::newRow("backslash in file name") << "P" << "p-1" << "3" << "v-1" << "x\\y" << "" << "P" << "3" << "x_y";
        QTest::newRow("white space around names trimmed") << " \tPump Station\n" << "p-1" << " 3 " << "v-1" << "  station\t" << "zip" << "Pump Station" << "3" << "station.zip";
        // An empty name falls back to the project id, "p-1".
        QTest::newRow("project without name uses its id") << "" << "p-1" << "3" << "v-1" << "station" << "zip" << "p-1" << "3" << "station.zip";
        QTest::newRow("project without name or id") << "" << "" << "3" << "v-1" << "station" << "zip" << "unknown_project" << "3" << "station.zip";
        // A name that is blank only after trimming falls back to "unknown_project", not to the id.
        // This differs from the empty name in the row above.
        QTest::newRow("blank project name falls back, not to the id") << " \t " << "p-1" << "3" << "v-1" << "station" << "zip" << "unknown_project" << "3" << "station.zip";
        QTest::newRow("version without number uses its id") << "P" << "p-1" << "" << "v-1" << "station" << "zip" << "P" << "v-1" << "station.zip";
        QTest::newRow("version without number or id") << "P" << "p-1" << "" << "" << "station" << "zip" << "P" << "unknown_version" << "station.zip";
        // Fallback chain for the file name: the version id first ("v-1.zip"), then the number
        // ("3.zip"), then "unknown_version".
        QTest::newRow("file without name uses version id") << "P" << "p-1" << "3" << "v-1" << "" << "zip" << "P" << "3" << "v-1.zip";
        QTest::newRow("file without name or version id uses number") << "P" << "p-1" << "3" << "" << "" << "zip" << "P" << "3" << "3.zip";
        QTest::newRow("file without any source") << "P" << "p-1" << "" << "" << "" << "zip" << "P" << "unknown_version" << "unknown_version.zip";
        QTest::newRow("extension with leading dot") << "P" << "p-1" << "3" << "v-1" << "station" << ".zip" << "P" << "3" << "station.zip";
        QTest::newRow("separators removed from extension") << "P" << "p-1" << "3" << "v-1" << "station" << "z/i\\p" << "P" << "3" << "station.zip";
        QTest::newRow("extension trimmed") << "P" << "p-1" << "3" << "v-1" << "station" << " zip\t" << "P" << "3" << "station.zip";
        QTest::newRow("blank extension adds nothing") << "P" << "p-1" << "3" << "v-1" << "station" << "  " << "P" << "3" << "station";
        // A name that already holds a dot keeps its own ending and gets no extension appended.
        // "report.2" stays as it is.
        QTest::newRow("name with extension keeps it") << "P" << "p-1" << "3" << "v-1" << "report.2" << "zip" << "P" << "3" << "report.2";
        // A dot only at the start or the end does not count as an extension: ".hidden" becomes
        // ".hidden.zip" and "name." becomes "name..zip".
        QTest::newRow("leading-dot name gets extension") << "P" << "p-1" << "3" << "v-1" << ".hidden" << "zip" << "P" << "3" << ".hidden.zip";
        QTest::newRow("trailing-dot name gets extension") << "P" << "p-1" << "3" << "v-1" << "name." << "zip" << "P" << "3" << "name..zip";
        // Names made only of dots, even after trimming, are replaced by the fallback, so no part
        // can point at a parent or current folder.
        QTest::newRow("two-dot project name") << ".." << "p-1" << "3" << "v-1" << "station" << "zip" << "unknown_project" << "3" << "station.zip";
        QTest::newRow("two dots padded with blanks") << " .. " << "p-1" << "3" << "v-1" << "station" << "zip" << "unknown_project" << "3" << "station.zip";
        QTest::newRow("dots-only version number") << "P" << "p-1" << "..." << "v-1" << "station" << "zip" << "P" << "unknown_version" << "station.zip";
        // A dot-only file name skips the id and number fallbacks and becomes "unknown_version"
        // directly.
        QTest::newRow("two-dot file name") << "P" << "p-1" << "3" << "v-1" << ".." << "zip" << "P" << "3" << "unknown_version.zip";
        QTest::newRow("one-dot file name") << "P" << "p-1" << "3" << "v-1" << "." << "" << "P" << "3" << "unknown_version";
        QTest::newRow("absolute path as project name") << "/etc" << "p-1" << "3" << "v-1" << "station" << "zip" << "_etc" << "3" << "station.zip";
        // Only the separators are replaced; the dots remain, giving ".._.._secret" as a single
        // name that stays inside the version folder.
        QTest::newRow("climbing path as file name") << "P" << "p-1" << "3" << "v-1" << "../../secret" << "zip" << "P" << "3" << ".._.._secret";
        QTest::newRow("separator only") << "/" << "p-1" << "\\" << "v-1" << "station" << "zip" << "_" << "_" << "station.zip";
        // The colon becomes "_": "C:" gives "C_" and "C:\Users" gives "C__Users".
        QTest::newRow("drive as version number") << "P" << "p-1" << "C:" << "v-1" << "station" << "zip" << "P" << drive_safe << "station.zip";
        QTest::newRow("Windows path as project name") << "C:\\Users" << "p-1" << "3" << "v-1" << "station" << "zip" << drive_safe + QStringLiteral("_Users") << "3" << "station.zip";
        // A NUL inside a name becomes "_", while the row below expects a NUL in the extension to
        // be dropped.
        QTest::newRow("NUL inside a name") << with_nul << "p-1" << "3" << "v-1" << with_nul << "zip" << "a_b" << "3" << "a_b.zip";
        QTest::newRow("NUL removed from extension") << "P" << "p-1" << "3" << "v-1" << "station" << QString(QStringLiteral("z") + QChar(u'\0') + QStringLiteral("ip")) << "P" << "3" << "station.zip";
        // clang-format on
    }

    // Checks the derived string first, with nothing on disk yet. Then one real save must land at
    // that string and nowhere else.
    void derives_names()
    {
        QFETCH(QString, project_name);
        QFETCH(QString, project_id);
        QFETCH(QString, version_number);
        QFETCH(QString, version_id);
        QFETCH(QString, file_name);
        QFETCH(QString, extension);
        QFETCH(QString, project_folder);
        QFETCH(QString, version_folder);
        QFETCH(QString, file);

        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(project_name, project_id);
        const ProjectVersion version = make_version(version_number, file_name, extension, version_id);

        const QString location = store.get_version_location(project, version);
        QCOMPARE(location, location_of(project_folder, version_folder, file));
        // Deriving a location must create no folders; only the save below may.
        QVERIFY2(all_entries(base_).isEmpty(), "deriving a location must not touch the disk");

        // The name really lands there, inside the base folder and nowhere else.
        QCOMPARE(store.save_version_file(project, version, "content"), location);
        QCOMPARE(read_file(location), QByteArray("content"));
        // canonicalFilePath resolves links and "..", so this equality proves the file sits inside
        // the real base. Qt canonical paths always use '/'.
        QCOMPARE(QFileInfo(location).canonicalFilePath(),
                 QDir(base_).canonicalPath() + u'/' + project_folder + u'/' + version_folder + u'/' + file);
        // The listing starts one level above the base, so any stray file or folder created next to
        // "storage" would show up here.
        QCOMPARE(all_entries(scratch()),
                 QStringList({QStringLiteral("storage"), QStringLiteral("storage/") + project_folder,
                              QStringLiteral("storage/") + project_folder + u'/' + version_folder,
                              QStringLiteral("storage/") + project_folder + u'/' + version_folder + u'/' + file}));
    }

    void location_joins_base_as_configured()
    {
        // A base configured with a trailing '/' is kept verbatim and the project part follows it
        // directly, with no second separator; only the later parts use kSep.
        LocalStorageStrategy store(base_ + u'/');
        QCOMPARE(store.get_version_location(make_project(QStringLiteral("P")),
                                            make_version(QStringLiteral("3"), QStringLiteral("f.zip"))),
                 base_ + u'/' + QStringLiteral("P") + kSep + QStringLiteral("3") + kSep + QStringLiteral("f.zip"));
    }

    void writes_chunks_to_disk_as_they_arrive()
    {
        LoggingManager log(unique_log_name(), scratch(QStringLiteral("logs")));
        LocalStorageStrategy store(base_, &log);
        const ProjectData project = make_project(QStringLiteral("Pump Station"));
        const ProjectVersion version =
            make_version(QStringLiteral("3"), QStringLiteral("station"), QStringLiteral("zip"));
        const QString location = store.get_version_location(project, version);
        const QString folder = QFileInfo(location).path();
        // The empty chunk checks that a zero-length chunk is written as nothing and does not end
        // the stream. The hook therefore runs for indices 1 to 4, four times.
        const QList<QByteArray> chunks{"alpha-", "", "beta-", "gamma"};

        qint64 delivered = 0;
        QStringList seen_while_writing;
        ScriptedStream stream(chunks, [&](int index) {
            // Before chunk 0 nothing has been written yet, so there is nothing to check.
            if (index == 0)
                return;
            // Before the next chunk, what came so far is already on disk, under a temporary
            // name: nothing is gathered in memory, and the location is not touched yet.
            const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            QCOMPARE(names.size(), 1);
            QVERIFY(!QFileInfo::exists(location));
            // The temporary name is expected to start with a space and a dot followed by the final
            // file name, and to end in ".part". Only one such file may exist at a time.
            QVERIFY(names.first().startsWith(QStringLiteral(" .station.zip.")));
            QVERIFY(names.first().endsWith(QStringLiteral(".part")));
            // The part file must already hold everything handed out so far. At index 2 that is
            // "alpha-" plus "", 6 bytes; at index 4 it is all 16 bytes.
            delivered += chunks.at(index - 1).size();
            QCOMPARE(QFileInfo(QDir(folder).filePath(names.first())).size(), delivered);
            seen_while_writing.append(names.first());
        });

        QCOMPARE(store.save_version_stream(project, version, stream), location);
        // One hook call per chunk after the first, plus the call made before the end is reported:
        // 4 calls for 4 chunks.
        QCOMPARE(seen_while_writing.size(), chunks.size());
        QCOMPARE(read_file(location), QByteArray("alpha-beta-gamma"));
        // After success only the final file remains; the part file has been renamed onto the
        // location, not copied beside it.
        QCOMPARE(all_entries(folder), QStringList{QStringLiteral("station.zip")});

        // The logger created above writes to its own file, which is read back to find the success
        // message with the full location.
        const QString log_text = QString::fromUtf8(read_file(log.get_log_file_path()));
        QVERIFY2(log_text.contains(QStringLiteral("Saved project version locally to ") + location),
                 qPrintable(log_text));
    }

    void save_version_file_writes_whole_content_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        // Rows cover an empty first save, a long file replaced by a short one (the result must not
        // keep old bytes), and an empty file replaced by content.
        QTest::newRow("empty content creates an empty file") << QByteArray() << QByteArray();
        QTest::newRow("second save replaces a longer file") << QByteArray(100000, 'a') << QByteArray("short");
        QTest::newRow("second save replaces an empty file") << QByteArray() << QByteArray("now filled");
    }

    void save_version_file_writes_whole_content()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        const ProjectVersion version = make_version(QStringLiteral("1"), QStringLiteral("f.bin"));

        const QString location = store.save_version_file(project, version, first);
        // isFile is checked because read_file would also return empty for a missing file.
        QVERIFY(QFileInfo(location).isFile());
        QCOMPARE(read_file(location), first);
        QCOMPARE(store.save_version_file(project, version, second), location);
        QVERIFY(QFileInfo(location).isFile());
        QCOMPARE(read_file(location), second);
        // Neither save may leave a ".part" file anywhere below the base.
        QCOMPARE(temporary_files(base_), QStringList());
    }

    // fail_before_chunk is the index passed to the hook that throws; 3 means after all three
    // chunks, before the end is reported.
    void failed_download_leaves_nothing_data()
    {
        QTest::addColumn<int>("fail_before_chunk");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected_error");
        QTest::newRow("network error after two chunks") << 2 << "network"
                                                        << "NetworkError";
        QTest::newRow("time-out before the first chunk") << 0 << "timeout"
                                                         << "TimeoutError";
        QTest::newRow("time-out after the last chunk") << 3 << "timeout"
                                                       << "TimeoutError";
        // Any exception that is not a network or time-out error must come out as a StorageError
        // whose message keeps the original text.
        QTest::newRow("other error becomes a storage error") << 1 << "other"
                                                             << "StorageError";
    }

    void failed_download_leaves_nothing()
    {
        QFETCH(int, fail_before_chunk);
        QFETCH(QString, failure);
        QFETCH(QString, expected_error);
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        const ProjectVersion version = make_version(QStringLiteral("1"), QStringLiteral("f.bin"));
        const QString location = store.get_version_location(project, version);

        ScriptedStream stream({"one", "two", "three"}, [&](int index) {
            if (index != fail_before_chunk)
                return;
            if (failure == u"network")
                throw NetworkError(QStringLiteral("connection reset"));
            if (failure == u"timeout")
                throw TimeoutError(QStringLiteral("no data for 20 s"));
            throw std::runtime_error("decoder broke");
        });

        QString caught;
        QString message;
        // TimeoutError is caught before NetworkError. Anything outside the three caught types
        // leaves the test function, and QTest records a failure.
        try {
            store.save_version_stream(project, version, stream);
        } catch (const TimeoutError &error) {
            caught = QStringLiteral("TimeoutError");
            message = error.message();
        } catch (const NetworkError &error) {
            caught = QStringLiteral("NetworkError");
            message = error.message();
        } catch (const StorageError &error) {
            caught = QStringLiteral("StorageError");
            message = error.message();
        }
        QCOMPARE(caught, expected_error);
        if (failure == u"other")
            QVERIFY2(message.contains(QStringLiteral("decoder broke")), qPrintable(message));
        // No final file and no part file may remain. A version folder that was never created also
        // lists as empty, so both outcomes pass.
        QVERIFY(!QFileInfo::exists(location));
        QCOMPARE(all_entries(QFileInfo(location).path()), QStringList());
    }

    // Chunks are 100 bytes. A chunks_sent of -1 makes the stream endless; chunks_read is how many
    // chunks the store must take.
    void stores_only_a_body_of_the_listed_size_data()
    {
        QTest::addColumn<qint64>("listed_size");
        QTest::addColumn<int>("chunks_sent");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("chunks_read");
        // Chunks of 100 bytes each; an endless stream stops being read once past the listed size.
        QTest::newRow("exactly the listed size") << qint64(300) << 3 << true << 3;
        QTest::newRow("shorter than listed") << qint64(300) << 2 << false << 2;
        QTest::newRow("empty body for a listed size") << qint64(300) << 0 << false << 0;
        // With 250 bytes listed, the store reads a third chunk, reaching 300 bytes, then stops. It
        // fails with a message naming 250 and 300.
        QTest::newRow("endless body: reading stops past the listed size") << qint64(250) << -1 << false << 3;
        // A listed size of 0 disables the check, so five chunks, 500 bytes, are stored.
        QTest::newRow("no size listed: any length is stored") << qint64(0) << 5 << true << 5;
    }

    void stores_only_a_body_of_the_listed_size()
    {
        QFETCH(qint64, listed_size);
        QFETCH(int, chunks_sent);
        QFETCH(bool, stored);
        QFETCH(int, chunks_read);
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        ProjectVersion version = make_version(QStringLiteral("1"), QStringLiteral("f.bin"));
        version.file_size = listed_size;
        const QString location = store.get_version_location(project, version);

        // Counts the chunks taken; an endless stream has a fresh chunk for every call.
        class CountingStream : public ByteChunkStream {
        public:
            explicit CountingStream(int chunks) : chunks_(chunks) {}
            std::optional<QByteArray> next() override
            {
                // A negative count never reports the end, so only the store's own size check ends
                // the reading.
                if (chunks_ >= 0 && taken_ >= chunks_)
                    return std::nullopt;
                ++taken_;
                return QByteArray(100, 'x');
            }
            int taken() const { return taken_; }

        private:
            int chunks_;
            int taken_ = 0;
        } stream(chunks_sent);

        QString error;
        try {
            store.save_version_stream(project, version, stream);
        } catch (const NetworkError &failure) {
            error = failure.message();
        }
        // For finite streams this shows the store stops at the end; for the endless one it shows
        // the store stops once the listed size is passed.
        QCOMPARE(stream.taken(), chunks_read);
        QCOMPARE(QFileInfo::exists(location), stored);
        if (stored) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(QFileInfo(location).size(), qint64(100) * chunks_sent);
            return;
        }
        // The message names what came and what was listed.
        QVERIFY2(error.contains(QString::number(listed_size)) &&
                     error.contains(QString::number(qint64(100) * chunks_read)),
                 qPrintable(error));
        QCOMPARE(all_entries(QFileInfo(location).path()), QStringList());
    }

    void failed_download_keeps_previous_file()
    {
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        const ProjectVersion version = make_version(QStringLiteral("1"), QStringLiteral("f.bin"));
        // A good copy is stored first, so the failed second download has something it must not
        // damage.
        const QString location = store.save_version_file(project, version, "the good copy");

        // The hook throws before the third chunk, after "partial " and "new " have reached the
        // part file.
        ScriptedStream stream({"partial ", "new ", "copy"}, [](int index) {
            if (index == 2)
                throw NetworkError(QStringLiteral("connection reset"));
        });
        QVERIFY_THROWS_EXCEPTION(NetworkError, store.save_version_stream(project, version, stream));
        QCOMPARE(read_file(location), QByteArray("the good copy"));
        // The folder holds only the old file: the partly written part file is removed when the
        // download fails.
        QCOMPARE(all_entries(QFileInfo(location).path()), QStringList{QStringLiteral("f.bin")});
    }

    void next_write_removes_stale_temporary_files_data()
    {
        // writer is the tag embedded in the part file name: "computer-pid-worker" or, for earlier
        // builds, only "pid-worker". age_hours sets the file's modification time back.
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("age_hours");
        QTest::addColumn<bool>("removed");
        const QString here = LocalStorageStrategy::computer_tag();
        // Picks whichever of two fixed tags differs from this computer's, so "there" never equals
        // "here".
        const QString there = here == u"0badc0de" ? QStringLiteral("0badc0d1") : QStringLiteral("0badc0de");
        const QString live = QString::number(QCoreApplication::applicationPid());
        // A dead pid on this computer marks the file as abandoned, so it is removed even though it
        // is brand new.
        QTest::newRow("process of this computer that is gone") << here + u'-' + dead_pid() + u"-7" << 0 << true;
        // Pid 1 is named here as a live process of this computer, so its file is kept.
        QTest::newRow("other live process of this computer keeps its file")
            << here + QStringLiteral("-1-7") << 0 << false;
        // For another computer's writer, or a tag without a computer part, only the age decides: 1
        // hour is kept, 48 hours is removed.
        QTest::newRow("other computer's writer, fresh") << there + u'-' + dead_pid() + u"-7" << 1 << false;
        QTest::newRow("other computer's writer, silent for two days") << there + u"-4242-7" << 48 << true;
        QTest::newRow("earlier build's writer, fresh") << QStringLiteral("4242-7") << 1 << false;
        QTest::newRow("earlier build's writer, silent for two days") << QStringLiteral("4242-7") << 48 << true;
        // This process's own pid with a worker number that is not writing the file counts as stale
        // and is removed.
        QTest::newRow("this process when none of its workers writes it")
            << here + u'-' + live + u"-999999" << 0 << true;
    }

    void next_write_removes_stale_temporary_files()
    {
        QFETCH(QString, writer);
        QFETCH(int, age_hours);
        QFETCH(bool, removed);
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        const ProjectVersion version = make_version(QStringLiteral("1"), QStringLiteral("f.bin"));
        const QString location = store.get_version_location(project, version);
        const QDir folder(QFileInfo(location).path());
        QVERIFY(QDir().mkpath(folder.path()));

        // A part file of this location, and files that only look similar: a name the
        // service may really use, and the temporary file of another location.
        const QString part = LocalStorageStrategy::temporary_file_name(QStringLiteral("f.bin"), writer);
        // The look-alikes are a name without the leading space, the part file of g.bin, and a part
        // file of "f.bin.1-1". They show the match is on the exact temporary name of this
        // location, not on a prefix.
        const QStringList kept{
            QStringLiteral(".f.bin.4242-7.part"),
            LocalStorageStrategy::temporary_file_name(QStringLiteral("g.bin"), QStringLiteral("4242-8")),
            LocalStorageStrategy::temporary_file_name(QStringLiteral("f.bin.1-1"), QStringLiteral("4242-9"))};
        write_file(folder.filePath(part), "half a download");
        QFile aged(folder.filePath(part));
        QVERIFY(aged.open(QIODevice::ReadWrite));
        // setFileTime needs an open file. The modification time moves back by age_hours, for
        // example 48 hours, so the row can cross the age threshold.
        QVERIFY(aged.setFileTime(QDateTime::currentDateTime().addSecs(-3600LL * age_hours),
                                 QFileDevice::FileModificationTime));
        aged.close();
        for (const QString &name : kept) {
            write_file(folder.filePath(name), "not ours");
            QFile old_file(folder.filePath(name));
            QVERIFY(old_file.open(QIODevice::ReadWrite));
            // The look-alikes are three days old, older than any row, so only the name match can
            // keep them from being removed.
            QVERIFY(old_file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        }

        // The cleanup happens as a side effect of this ordinary save; nothing else is called.
        store.save_version_file(project, version, "whole");
        QCOMPARE(read_file(location), QByteArray("whole"));
        // The part file is gone exactly when the row expects removal.
        QCOMPARE(!QFileInfo::exists(folder.filePath(part)), removed);
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(folder.filePath(name)), qPrintable(name));
    }

    void alternative_locations_are_distinct_and_stable()
    {
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("A/B"));
        ProjectVersion version = make_version(QStringLiteral("3"), QStringLiteral("line.zip"));
        // The id holds a slash so the test can check that it is cleaned inside the bracket as
        // well.
        version.id = QStringLiteral("ver/7");
        const QString usual = store.get_version_location(project, version);
        const QString first = store.get_alternative_version_location(project, version, 1);
        const QString second = store.get_alternative_version_location(project, version, 2);
        // Alternative 1 appends " [id]" to the version folder; alternative 2 adds " 2" after that.
        // The project and the id have their slashes replaced.
        QCOMPARE(first, QDir(base_).filePath(QStringLiteral("A_B/3 [ver_7]/line.zip")));
        QCOMPARE(second, QDir(base_).filePath(QStringLiteral("A_B/3 [ver_7] 2/line.zip")));
        QCOMPARE(store.get_alternative_version_location(project, version, 1), first);
        QVERIFY(usual != first && first != second);

        ScriptedStream stream({QByteArrayLiteral("ab")});
        // save_version_stream_at writes to the given alternative path and leaves the usual
        // location untouched.
        store.save_version_stream_at(project, version, first, stream);
        QCOMPARE(read_file(first), QByteArray("ab"));
        QVERIFY(!QFileInfo::exists(usual));
        ScriptedStream outside({QByteArrayLiteral("ab")});
        // A target that climbs out of the base through ".." must be refused with a StorageError
        // instead of being written.
        QVERIFY_THROWS_EXCEPTION(
            StorageError, store.save_version_stream_at(
                              project, version, QDir(base_).filePath(QStringLiteral("../outside.zip")), outside));
    }

    void long_file_name_that_fits_is_stored()
    {
        LocalStorageStrategy store(base_);
        // 240 plus 4 gives a 244-character name. The part file adds a prefix and a suffix to it,
        // yet the save must still succeed under the final name.
        const QString name = QString(240, u'n') + QStringLiteral(".zip");
        const QString location = store.save_version_file(make_project(QStringLiteral("P")),
                                                         make_version(QStringLiteral("1"), name), "content");
        QCOMPARE(QFileInfo(location).fileName(), name);
        QCOMPARE(read_file(location), QByteArray("content"));
        QCOMPARE(temporary_files(base_), QStringList());
    }

    // A storage folder that is gone (a share that dropped out, a folder removed) must not come
    // back as a fresh folder on the local disk: the write fails and nothing is created.
    void missing_or_unusable_base_folder_fails_the_write_data()
    {
        // Each row names a base below the scratch folder that is missing, has a missing parent, is
        // a file, or lies below a file.
        QTest::addColumn<QString>("relative_base");
        QTest::newRow("base folder missing") << "gone";
        QTest::newRow("base folder and its parent missing") << "a/b/storage";
        QTest::newRow("base folder is a file") << "blocker";
        QTest::newRow("base folder below a file") << "blocker/storage";
    }

    void missing_or_unusable_base_folder_fails_the_write()
    {
        QFETCH(QString, relative_base);
        // The file "blocker" is created for every row, so the two "blocker" rows hit a file where
        // a folder would be needed.
        write_file(scratch(QStringLiteral("blocker")), "a file, not a folder");
        const QString base = scratch(relative_base);
        LocalStorageStrategy store(base);
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("gone"))));
        try {
            store.save_version_file(make_project(QStringLiteral("P")),
                                    make_version(QStringLiteral("1"), QStringLiteral("f.zip")), "content");
            QFAIL("the version was stored");
        } catch (const StorageError &error) {
            // The error must name the base in native separators, so the user can see which
            // configured folder is unusable.
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(base)), qPrintable(error.message()));
        }
        QVERIFY(!QFileInfo(base).isDir());
        // None of the missing parents, such as "a" from the second row, may have been created by
        // the failed write.
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("a"))));
        QCOMPARE(read_file(scratch(QStringLiteral("blocker"))), QByteArray("a file, not a folder"));
    }

    // A link planted below the storage folder must not carry the service's file elsewhere.
    void link_below_the_base_folder_fails_the_version_data()
    {
        // link is relative to the base; to_folder tells whether the link points at a folder or at
        // a file.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("to_folder");
        QTest::newRow("link as project folder") << "P" << true;
        QTest::newRow("link as version folder") << "P/1" << true;
        QTest::newRow("link as the file") << "P/1/f.zip" << false;
    }

    void link_below_the_base_folder_fails_the_version()
    {
        QFETCH(QString, link);
        QFETCH(bool, to_folder);
        const QString target = scratch(QStringLiteral("elsewhere"));
        if (to_folder)
            QVERIFY(QDir().mkpath(target));
        else
            write_file(target, "the user's own file");
        const QString link_path = QDir(base_).filePath(link);
        // Only the link's parent folders are created real, so exactly one step on the path is a
        // link.
        QVERIFY(QDir().mkpath(QFileInfo(link_path).path()));
        // QSKIP ends the row as skipped, not failed, where links cannot be created.
        if (!QFile::link(target, link_path))
            QSKIP("this file system cannot hold symbolic links");

        LocalStorageStrategy store(base_);
        try {
            store.save_version_file(make_project(QStringLiteral("P")),
                                    make_version(QStringLiteral("1"), QStringLiteral("f.zip")), "content");
            QFAIL("the version was stored through the link");
        } catch (const StorageError &error) {
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(link_path)), qPrintable(error.message()));
        }
        // Nothing may have been written through the link: the target folder stays empty, or the
        // target file keeps its text.
        if (to_folder)
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList());
        else
            QCOMPARE(read_file(target), QByteArray("the user's own file"));
        // The link itself must still be a link, not replaced by a folder or a file.
        QVERIFY(QFileInfo(link_path).isSymLink());
    }

    // The storage folder itself may be a link: the user chose it.
    void base_folder_may_be_a_link()
    {
        const QString link = scratch(QStringLiteral("linked-storage"));
        if (!QFile::link(base_, link))
            QSKIP("this file system cannot hold symbolic links");
        // The store is built on the link path; the file must appear in the real base_ behind it.
        LocalStorageStrategy store(link);
        store.save_version_file(make_project(QStringLiteral("P")),
                                make_version(QStringLiteral("1"), QStringLiteral("f.zip")), "content");
        QCOMPARE(read_file(location_of(QStringLiteral("P"), QStringLiteral("1"), QStringLiteral("f.zip"))),
                 QByteArray("content"));
    }

    // A folder on the way swapped for a link after it was checked: what is written still lands in
    // the folder that was checked, never where the link points.
    void folder_swapped_for_a_link_after_opening_keeps_writes_inside()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows checks each step before it is used; the swap is not closed there");
#else
        const QString outside = scratch(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(outside));
        // Constructing the folder creates and holds P/1 below the base; the rename and link below
        // happen only after that.
        NoFollowFolder folder(base_, {QStringLiteral("P"), QStringLiteral("1")});
        const QString version_folder = QDir(base_).filePath(QStringLiteral("P/1"));
        // The real version folder is moved away and a link to the outside takes its name, so any
        // lookup by path would now reach "elsewhere".
        QVERIFY(QDir().rename(version_folder, QDir(base_).filePath(QStringLiteral("P/1-moved"))));
        QVERIFY(QFile::link(outside, version_folder));

        QFile file;
        QString error;
        // create_new_file returns false and fills the error text on failure; the name is the style
        // of temporary name the store uses.
        QVERIFY2(folder.create_new_file(file, QStringLiteral(" .f.zip.part"), &error), qPrintable(error));
        QCOMPARE(file.write("content"), qint64(7));
        file.close();
        // replace renames within the held folder, so the final file lands in the moved folder, not
        // behind the link.
        folder.replace(QStringLiteral(" .f.zip.part"), QStringLiteral("f.zip"));

        QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(read_file(QDir(base_).filePath(QStringLiteral("P/1-moved/f.zip"))), QByteArray("content"));
#endif
    }

    void link_on_the_way_is_refused_by_name_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("link");
        // Components are given as a comma-separated list; the link sits at the project, version or
        // a deeper folder.
        QTest::newRow("project folder") << QStringLiteral("P,1").split(u',') << "P";
        QTest::newRow("version folder") << QStringLiteral("P,1").split(u',') << "P/1";
        QTest::newRow("deeper folder") << QStringLiteral("P,1,sub").split(u',') << "P/1/sub";
    }

    void link_on_the_way_is_refused_by_name()
    {
        QFETCH(QStringList, components);
        QFETCH(QString, link);
        const QString outside = scratch(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(outside));
        const QString link_path = QDir(base_).filePath(link);
        QVERIFY(QDir().mkpath(QFileInfo(link_path).path()));
        if (!QFile::link(outside, link_path))
            QSKIP("this file system cannot hold symbolic links");
        try {
            // Construction must throw a StorageError naming the link's path; reaching QFAIL means
            // the link was followed.
            NoFollowFolder folder(base_, components);
            QFAIL("a link on the way was followed");
        } catch (const StorageError &error) {
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(link_path)), qPrintable(error.message()));
        }
        // The outside folder stays empty, so nothing on the way was created through the link.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void unusable_version_folder_gives_storage_error_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("project folder taken by a file") << "project";
        QTest::newRow("version folder taken by a file") << "version";
        QTest::newRow("location taken by a folder") << "location";
    }

    // blocked chooses what stands in the way: a file at the project folder, a file at the version
    // folder, or a folder at the location.
    void unusable_version_folder_gives_storage_error()
    {
        QFETCH(QString, blocked);
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        const ProjectVersion version = make_version(QStringLiteral("1"), QStringLiteral("f.bin"));
        const QString location = store.get_version_location(project, version);
        const QString version_folder = QFileInfo(location).path();
        const QString project_folder = QFileInfo(version_folder).path();
        if (blocked == u"project") {
            write_file(project_folder, "file");
        } else if (blocked == u"version") {
            QVERIFY(QDir().mkpath(project_folder));
            write_file(version_folder, "file");
        } else {
            // mkpath on the location makes the final file name a folder.
            QVERIFY(QDir().mkpath(location));
        }
        // Snapshot taken before the save, so the test can show that the failed save changed
        // nothing in the tree.
        const QStringList before = all_entries(base_);

        try {
            store.save_version_file(project, version, "content");
            QFAIL("the save succeeded");
        } catch (const StorageError &error) {
            // The error names the location when a folder sits there; otherwise it names the
            // version folder that could not be used.
            QVERIFY2(error.message().contains(blocked == u"location" ? location : version_folder),
                     qPrintable(error.message()));
        }
        QCOMPARE(all_entries(base_), before);
    }

    void concurrent_writers_of_one_location_leave_one_whole_file()
    {
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        const ProjectVersion version = make_version(QStringLiteral("1"), QStringLiteral("f.bin"));
        constexpr int kWriters = 8;
        std::vector<QByteArray> contents;
        for (int i = 0; i < kWriters; ++i)
            contents.push_back(QByteArray(300 * 1024 + i, static_cast<char>('a' + i)));

        std::atomic<int> failures{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                QList<QByteArray> chunks;
                // mid clips the last chunk. For writer i that is 18 chunks of 16384 bytes plus one
                // of 12288 + i bytes.
                for (qsizetype at = 0; at < contents[i].size(); at += 16 * 1024)
                    chunks.append(contents[i].mid(at, 16 * 1024));
                ScriptedStream stream(chunks);
                try {
                    // All eight threads share one store and one location; none may fail, even when
                    // another replaces the file first.
                    store.save_version_stream(project, version, stream);
                } catch (...) {
                    ++failures;
                }
            });
        }
        for (std::thread &writer : writers)
            writer.join();

        QCOMPARE(failures.load(), 0);
        const QByteArray stored = read_file(store.get_version_location(project, version));
        // The stored file must be exactly one writer's whole content, and no part file may be left
        // behind.
        QVERIFY(std::find(contents.begin(), contents.end(), stored) != contents.end());
        QCOMPARE(temporary_files(base_), QStringList());
    }

    void concurrent_writers_of_one_project_store_every_version()
    {
        LocalStorageStrategy store(base_);
        const ProjectData project = make_project(QStringLiteral("P"));
        constexpr int kWriters = 8;
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        for (int i = 0; i < kWriters; ++i) {
            // The versions differ, but the project folder is shared, so the writers race to create
            // it; none may fail.
            writers.emplace_back([&, i] {
                try {
                    store.save_version_file(project, make_version(QString::number(i), QStringLiteral("f.bin")),
                                            QByteArray::number(i));
                } catch (...) {
                    ++failures;
                }
            });
        }
        for (std::thread &writer : writers)
            writer.join();

        QCOMPARE(failures.load(), 0);
        for (int i = 0; i < kWriters; ++i) {
            QCOMPARE(read_file(location_of(QStringLiteral("P"), QString::number(i), QStringLiteral("f.bin"))),
                     QByteArray::number(i));
        }
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication and no GUI. The .moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestLocalStorage)
#include "test_local_storage.moc"

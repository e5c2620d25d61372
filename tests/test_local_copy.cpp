// The checksum recorded for every stored version, and the check of the local copy against it.

#include "changed_copy.h"
#include "helpers/sha256_digest.h"
#include "local_copy_check.h"
#include "local_storage_strategy.h"
#include "sqlite_project_database.h"
#include "storage_folder.h"
#include "support/raw_database.h"
#include "ui/client_mvp/presenter/local_copy_texts.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace nolvar;

namespace {

// Hands out the content in chunks of at most `chunk` bytes.
class ChunkedStream : public ByteChunkStream {
public:
    // Stores the content and the largest piece size; reading starts at offset zero.
    ChunkedStream(const QByteArray &content, qsizetype chunk) : content_(content), chunk_(chunk) {}
    // Each call returns the next slice from the cursor, and returns nullopt once the cursor
    // reaches the end, so empty content yields nullopt on the first call.
    std::optional<QByteArray> next() override
    {
        if (at_ >= content_.size())
            return std::nullopt;
        // mid() stops at the end of the array, so the last piece may be shorter. For example, 3
        // MiB + 17 bytes read in 65536-byte pieces gives 48 full pieces and then one of 17 bytes.
        const QByteArray piece = content_.mid(at_, chunk_);
        // The cursor moves by the real piece size, so after a short last piece it lands exactly on
        // the content size.
        at_ += piece.size();
        return piece;
    }

private:
    QByteArray content_;
    qsizetype chunk_;
    qsizetype at_ = 0;
};

// Builds deterministic bytes where byte i is (i * 31 + seed) & 0xff. For example, seed 7 gives 7,
// 38, 69 for i = 0, 1, 2, and different seeds give each version different content.
QByteArray pattern_bytes(qsizetype size, char seed)
{
    // The buffer is left uninitialized because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return bytes;
}

bool write_file(const QString &path, const QByteArray &content)
{
    // Parent folders are created first. If mkpath fails, nothing reports it here; the failure
    // shows up as open() failing below.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Returns true only if the file opened and every byte was written. Truncate stops a shorter
    // rewrite from keeping the old tail.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A storage folder with a history database that records three versions of one project, each file
// on disk with the checksum of its bytes.
struct LocalCopy {
    // The temporary folder and everything in it are removed when the LocalCopy is destroyed.
    QTemporaryDir dir;
    QString storage() const { return dir.filePath(QStringLiteral("storage")); }
    QString db_path() const { return dir.filePath(QStringLiteral("data/project_sync.db")); }
    QString location(int n) const { return storage() + QStringLiteral("/Alpha/%1/alpha.zip").arg(n); }
    // Version n is 1000 + 300n bytes long, so the sizes are 1300, 1600 and 1900. Version 2's 1600
    // bytes are why byte 700 and a truncation to 100 are valid faults below.
    QByteArray content(int n) const { return pattern_bytes(1000 + n * 300, static_cast<char>(n)); }

    // Returns false as soon as the folder setup or any file write fails. When with_checksums is
    // false, each row is stored with an empty checksum.
    bool fill(bool with_checksums = true)
    {
        if (!dir.isValid() || !QDir().mkpath(storage()) || !StorageFolder(storage()).mark())
            return false;
        SQLiteProjectDatabase database(db_path());
        // The project row p1 is saved before the versions that reference it.
        database.save_project({QStringLiteral("p1"), QStringLiteral("Alpha"), QStringLiteral("v"), QStringLiteral("i"),
                               QStringLiteral("2024-01-01T00:00:00Z")});
        QList<StoredVersion> stored;
        for (int n = 1; n <= 3; ++n) {
            if (!write_file(location(n), content(n)))
                return false;
            // Version ids are a1..a3. The recorded size is the exact length of the bytes written,
            // so an untouched file matches both size and checksum.
            ProjectVersion version{
                QStringLiteral("a%1").arg(n),         QString::number(n),
                QStringLiteral("alpha.zip"),          content(n).size(),
                QStringLiteral("http://127.0.0.1/x"), QStringLiteral("2024-01-0%1T00:00:00Z").arg(n)};
            // The checksum is computed from the same bytes written to disk just above.
            stored.append({version, location(n), with_checksums ? Sha256Digest::of(content(n)) : QString()});
        }
        database.save_versions(QStringLiteral("p1"), stored);
        return true;
    }

    // Each call runs a fresh check over the whole storage folder with no project filter, so damage
    // done after fill() is seen.
    LocalCopyReport check() const { return LocalCopyCheck(db_path(), storage()).run(); }
};

// A version that no finding names counts as Intact, so the Intact assertions hold whether or not
// the report lists intact versions.
CopyFinding::State state_of(const LocalCopyReport &report, const QString &version_id)
{
    for (const CopyFinding &finding : report.findings)
        if (finding.copy.version_id == version_id)
            return finding.state;
    // Returned when no finding matches version_id.
    return CopyFinding::State::Intact;
}

} // namespace

// Registering the enum as a metatype is what lets it be used as a QTest data column and read with
// QFETCH.
Q_DECLARE_METATYPE(CopyFinding::State)

class TestLocalCopy : public QObject {
    Q_OBJECT

private slots:
    // Compares a one-shot digest with an incremental one that includes an empty piece. Equal
    // results show that piece boundaries and empty additions don't change the digest.
    void digest_of_known_bytes()
    {
        QCOMPARE(Sha256Digest::of(QByteArrayLiteral("abc")),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        Sha256Digest pieces;
        pieces.add(QByteArrayLiteral("a"));
        pieces.add(QByteArrayLiteral(""));
        pieces.add(QByteArrayLiteral("bc"));
        QCOMPARE(pieces.hex(), Sha256Digest::of(QByteArrayLiteral("abc")));
    }

    // The checksum comes from the bytes as they are written, the kept part of a resumed download
    // included, and matches what reading the file back gives.
    void store_hands_back_the_checksum_of_the_file_data()
    {
        // kept is the number of bytes already in the part file before streaming resumes; 0 means a
        // fresh download.
        QTest::addColumn<qint64>("kept");
        QTest::newRow("whole download") << qint64(0);
        QTest::newRow("resumed after 3 bytes") << qint64(3);
        // 5 * 512 * 1024 = 2,621,440 bytes are kept, which leaves 524,305 of the 3,145,745 bytes
        // to stream.
        QTest::newRow("resumed after 2.5 MiB") << qint64(5 * 512 * 1024);
    }
    void store_hands_back_the_checksum_of_the_file()
    {
        QFETCH(qint64, kept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = dir.filePath(QStringLiteral("storage"));
        QVERIFY(QDir().mkpath(base));
        LocalStorageStrategy store(base);
        // The extra 17 bytes stop the size from being a multiple of the 65536-byte chunk.
        const QByteArray content = pattern_bytes(3 * 1024 * 1024 + 17, 7);
        const ProjectData project{QStringLiteral("p"), QStringLiteral("Alpha")};
        ProjectVersion version{QStringLiteral("v1"), QStringLiteral("1"), QStringLiteral("alpha.zip"), content.size()};
        const QString location = store.get_version_location(project, version);
        QString sha256;
        if (kept == 0) {
            ChunkedStream stream(content, 65536);
            store.save_version_stream_at(project, version, location, stream, &sha256);
        } else {
            // Simulates an interrupted download by writing the first kept bytes into the part file
            // for this location. The stream then supplies only the rest, starting at offset kept.
            QVERIFY(write_file(store.part_file_path(location), content.left(kept)));
            ChunkedStream rest(content.mid(kept), 65536);
            store.continue_version_stream_at(project, version, location, rest, kept, &sha256);
        }
        // The checksum handed back must cover the whole file, kept bytes included, not just the
        // streamed remainder.
        QCOMPARE(sha256, Sha256Digest::of(content));
        QFile stored(location);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
    }

    void check_tells_each_fault_data()
    {
        // The fault name chooses which damage is done to version 2's file; versions 1 and 3 stay
        // untouched as controls.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<CopyFinding::State>("expected");
        QTest::newRow("untouched") << QStringLiteral("none") << CopyFinding::State::Intact;
        QTest::newRow("a changed byte") << QStringLiteral("changed byte") << CopyFinding::State::ChecksumChanged;
        QTest::newRow("truncated") << QStringLiteral("truncated") << CopyFinding::State::SizeChanged;
        QTest::newRow("missing") << QStringLiteral("missing") << CopyFinding::State::Missing;
        // A link and a folder at the file's path are both expected to read as Unreadable.
        QTest::newRow("replaced by a link") << QStringLiteral("link") << CopyFinding::State::Unreadable;
        QTest::newRow("replaced by a folder") << QStringLiteral("folder") << CopyFinding::State::Unreadable;
    }
    void check_tells_each_fault()
    {
        QFETCH(QString, fault);
        QFETCH(CopyFinding::State, expected);
        LocalCopy copy;
        QVERIFY(copy.fill());
        const QString target = copy.location(2);
        if (fault == QLatin1String("changed byte")) {
            QByteArray changed = copy.content(2);
            // Flipping the lowest bit of byte 700 keeps the size at 1600. Only the checksum can
            // differ, so the expected state is ChecksumChanged rather than SizeChanged.
            changed[700] = static_cast<char>(changed[700] ^ 0x01);
            QVERIFY(write_file(target, changed));
        } else if (fault == QLatin1String("truncated")) {
            // Shrinks the file from 1600 to 100 bytes.
            QVERIFY(QFile::resize(target, 100));
        } else if (fault == QLatin1String("missing")) {
            QVERIFY(QFile::remove(target));
        } else if (fault == QLatin1String("link")) {
            // The link target holds exactly version 2's bytes. Unreadable is still expected, so
            // matching content doesn't make a link acceptable in place of the file.
            QVERIFY(write_file(copy.dir.filePath(QStringLiteral("elsewhere.zip")), copy.content(2)));
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::link(copy.dir.filePath(QStringLiteral("elsewhere.zip")), target));
        } else if (fault == QLatin1String("folder")) {
            QVERIFY(QFile::remove(target));
            // A directory now sits at the file's path.
            QVERIFY(QDir().mkpath(target));
        }
        const LocalCopyReport report = copy.check();
        // All three rows are counted as checked whatever the fault is.
        QCOMPARE(report.versions_checked, 3);
        QCOMPARE(state_of(report, QStringLiteral("a2")), expected);
        QCOMPARE(state_of(report, QStringLiteral("a1")), CopyFinding::State::Intact);
        QCOMPARE(state_of(report, QStringLiteral("a3")), CopyFinding::State::Intact);
        QCOMPARE(report.whole(), expected == CopyFinding::State::Intact);
        // repairable() should be 1 for a changed, truncated or missing file, and 0 both when
        // untouched and for the two Unreadable cases.
        QCOMPARE(report.repairable(), expected == CopyFinding::State::ChecksumChanged ||
                                              expected == CopyFinding::State::SizeChanged ||
                                              expected == CopyFinding::State::Missing
                                          ? 1
                                          : 0);
    }

    // Only files that no row names count: not the marker, not part files, and the files a repair
    // moved aside in a list of their own.
    void files_no_version_names_are_listed()
    {
        LocalCopy copy;
        QVERIFY(copy.fill());
        // One stray file sits inside a version folder of Alpha, and one sits under Beta, a project
        // with no rows.
        const QString extra = copy.storage() + QStringLiteral("/Alpha/2/notes.txt");
        const QString stray_project = copy.storage() + QStringLiteral("/Beta/1/beta.bin");
        // A resume part file, which is expected to be left out of unnamed_files.
        const QString part = copy.storage() + QStringLiteral("/Alpha/4/ .alpha.zip.0a0b0c0d-resume-12345678.part");
        // Named with the suffix ChangedCopy::move_aside produces, so it belongs in
        // set_aside_files.
        const QString aside = copy.storage() + QStringLiteral("/Alpha/1/alpha.zip.changed-2026-12-18");
        for (const QString &path : {extra, stray_project, part, aside})
            QVERIFY(write_file(path, "x"));
        const LocalCopyReport report = copy.check();
        // QStringList comparison is order-sensitive, so the check must list extra before
        // stray_project.
        QCOMPARE(report.unnamed_files, (QStringList{extra, stray_project}));
        QCOMPARE(report.set_aside_files, QStringList{aside});
        // Unnamed files alone make whole() false even though all three versions are intact.
        QVERIFY(!report.whole());
        QCOMPARE(report.count(CopyFinding::State::Intact), 3);

        // One project's check walks only the folders its versions lie in.
        const LocalCopyReport alpha = LocalCopyCheck(copy.db_path(), copy.storage(), QStringLiteral("Alpha")).run();
        QCOMPARE(alpha.unnamed_files, QStringList{extra});
    }

    // A file of an earlier build is read as it is: its rows have no checksum, and nothing is
    // written; the next opening for writing adds the column, and the checksums recorded then fill
    // only rows that have none.
    void rows_of_an_older_database_have_no_checksum_until_recorded()
    {
        LocalCopy copy;
        QVERIFY(copy.fill());
        {
            // The raw connection is scoped so it closes before the database bytes are snapshotted.
            test::RawDatabase raw(copy.db_path());
            // Dropping the column imitates a database written by an earlier build.
            QVERIFY(raw.exec("ALTER TABLE versions DROP COLUMN sha256"));
        }
        // A byte snapshot of the database, compared after the check to prove nothing was written.
        const QByteArray before = [&] {
            QFile file(copy.db_path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const LocalCopyReport old = copy.check();
        QCOMPARE(old.count(CopyFinding::State::NoChecksum), 3);
        QCOMPARE(local_copy_texts::summary(old), QStringLiteral("3 versions without a checksum yet"));
        QFile after(copy.db_path());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
        // Column 1 of each table_info row is the column name; sha256 must still be absent after
        // the check.
        QVERIFY(test::RawDatabase(copy.db_path())
                    .column("PRAGMA table_info(versions)", 1)
                    .indexOf(QStringLiteral("sha256")) < 0);

        // Opening the database through SQLiteProjectDatabase adds the column, and the first
        // history row then has an empty checksum.
        SQLiteProjectDatabase database(copy.db_path());
        QCOMPARE(database.get_history().first().value(QStringLiteral("sha256")).toString(), QString());
        // a1 is given a checksum that doesn't match its file, and a2 gets its real digest.
        database.record_checksums({{QStringLiteral("a1"), QStringLiteral("1111")},
                                   {QStringLiteral("a2"), Sha256Digest::of(copy.content(2))}});
        // a1 already has a value, so per the fill-only-empty rule it is kept. Both values differ
        // from the file's digest, so a1 reads ChecksumChanged whichever one is stored.
        database.record_checksums({{QStringLiteral("a1"), QStringLiteral("2222")}});
        const LocalCopyReport recorded = copy.check();
        QCOMPARE(state_of(recorded, QStringLiteral("a1")), CopyFinding::State::ChecksumChanged);
        QCOMPARE(state_of(recorded, QStringLiteral("a2")), CopyFinding::State::Intact);
        // a3 was never recorded, so it still has no checksum.
        QCOMPARE(state_of(recorded, QStringLiteral("a3")), CopyFinding::State::NoChecksum);
    }

    void summaries_data()
    {
        // States are carried as ints so the data column needs no extra metatype.
        QTest::addColumn<QList<int>>("states"); // per version: a CopyFinding::State
        QTest::addColumn<int>("unnamed");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("notification");
        const int intact = static_cast<int>(CopyFinding::State::Intact);
        const int missing = static_cast<int>(CopyFinding::State::Missing);
        const int size = static_cast<int>(CopyFinding::State::SizeChanged);
        const int bytes = static_cast<int>(CopyFinding::State::ChecksumChanged);
        const int none = static_cast<int>(CopyFinding::State::NoChecksum);
        // 3061 intact findings check that the count is printed with a thousands separator, as
        // "3,061".
        QList<int> many(3061, intact);
        QTest::newRow("all intact") << many << 0 << QStringLiteral("All 3,061 versions are intact")
                                    << QStringLiteral("All 3,061 versions are intact");
        // SizeChanged and ChecksumChanged both count as changed, giving 2 changed and 1 missing.
        // Because something is repairable, the notification adds a Repair prompt.
        QTest::newRow("changed and missing")
            << QList<int>{intact, size, bytes, missing} << 0 << QStringLiteral("2 versions changed, 1 missing")
            << QStringLiteral("2 versions changed, 1 missing \u2014 Repair?");
        QTest::newRow("one missing") << QList<int>{missing} << 0 << QStringLiteral("1 version missing")
                                     << QStringLiteral("1 version missing \u2014 Repair?");
        // Neither a missing checksum nor unnamed files can be repaired, so the notification
        // matches the summary with no prompt.
        QTest::newRow("nothing to repair")
            << QList<int>{none, intact} << 2
            << QStringLiteral("1 version without a checksum yet, 2 files no version names")
            << QStringLiteral("1 version without a checksum yet, 2 files no version names");
    }
    void summaries()
    {
        QFETCH(QList<int>, states);
        QFETCH(int, unnamed);
        QFETCH(QString, summary);
        QFETCH(QString, notification);
        // The report is built by hand without running a check; each finding carries only its
        // state.
        LocalCopyReport report;
        for (const int state : states) {
            CopyFinding finding;
            finding.state = static_cast<CopyFinding::State>(state);
            report.findings.append(finding);
        }
        report.versions_checked = static_cast<int>(states.size());
        for (int k = 0; k < unnamed; ++k)
            report.unnamed_files.append(QStringLiteral("f%1").arg(k));
        QCOMPARE(local_copy_texts::summary(report), summary);
        QCOMPARE(local_copy_texts::notification(report), notification);
    }

    // The History window's Path cell tells the recorded checksum in its tool tip.
    void path_tool_tip_shows_the_checksum()
    {
        // Column 5 in the header list below is Path, which is the cell the tool tip is read from.
        HistoryEntry recorded;
        recorded.path = QStringLiteral("/data/Alpha/1/alpha.zip");
        recorded.sha256 = Sha256Digest::of(QByteArrayLiteral("abc"));
        HistoryEntry older = recorded;
        older.sha256.clear();
        HistoryTableModel model({QStringLiteral("Version"), QStringLiteral("Timestamp"), QStringLiteral("Size"),
                                 QStringLiteral("IDE Type"), QStringLiteral("IDE Version"), QStringLiteral("Path"),
                                 QStringLiteral("Commit Message")},
                                10);
        model.set_entries({recorded, older});
        // The tool tip is the path, a newline, then "SHA-256: " and the hex digest.
        QCOMPARE(model.data(model.index(0, 5), Qt::ToolTipRole).toString(),
                 QStringLiteral("/data/Alpha/1/alpha.zip\nSHA-256: "
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // An entry with an empty checksum shows placeholder text instead of a digest.
        QCOMPARE(model.data(model.index(1, 5), Qt::ToolTipRole).toString(),
                 QStringLiteral("/data/Alpha/1/alpha.zip\nSHA-256: none recorded yet"));
        // The displayed cell text is the path alone.
        QCOMPARE(model.data(model.index(0, 5), Qt::DisplayRole).toString(), QStringLiteral("/data/Alpha/1/alpha.zip"));
    }

    void changed_file_is_moved_aside_under_a_free_name()
    {
        LocalCopy copy;
        QVERIFY(copy.fill());
        // A fixed day keeps the set-aside names predictable.
        const QDate day(2026, 12, 18);
        // The first move appends ".changed-" and the day in ISO form, and the original path no
        // longer exists afterwards.
        QCOMPARE(ChangedCopy::move_aside(copy.storage(), copy.location(1), day),
                 copy.location(1) + QStringLiteral(".changed-2026-12-18"));
        QVERIFY(!QFileInfo::exists(copy.location(1)));
        QVERIFY(write_file(copy.location(1), "edited again"));
        // The first set-aside name is already taken on the same day, so "-2" is appended and the
        // earlier set-aside copy is not overwritten.
        QCOMPARE(ChangedCopy::move_aside(copy.storage(), copy.location(1), day),
                 copy.location(1) + QStringLiteral(".changed-2026-12-18-2"));
        QFile first(copy.location(1) + QStringLiteral(".changed-2026-12-18"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        // The first set-aside file still holds version 1's original bytes.
        QCOMPARE(first.readAll(), copy.content(1));
        // A path outside the storage folder is rejected with StorageError.
        QVERIFY_THROWS_EXCEPTION(
            StorageError, ChangedCopy::move_aside(copy.storage(), copy.dir.filePath(QStringLiteral("x.zip")), day));
    }
};

// Runs the tests with QCoreApplication and no GUI. The moc include that follows is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestLocalCopy)
#include "test_local_copy.moc"

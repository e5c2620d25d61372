/*
 * Lists each recorded version from the history database, then hashes the recorded files on up to
 * kReaders threads and classifies each one, then walks the storage folder for files that no row
 * names. The list that recorded() returns is what run() takes, and walk_storage_folder() uses that
 * same list to tell named files from unnamed ones. Findings keep the order of the list because
 * each one is written into its own slot by index. Progress is reported from the calling thread
 * while it waits for the readers to finish.
 */
#include "local_copy_check.h"

#include "helpers/file_sha256.h"
#include "helpers/sqlite_connection.h"
#include "helpers/sqlite_statement.h"
#include "helpers/sync_errors.h"
#include "sqlite_project_database.h"
#include "storage_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace nolvar {

namespace {

// While another connection holds the database locked, a read waits up to five seconds before it
// fails.
constexpr int kBusyTimeoutMs = 5000;
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// Every recorded version, the versions without their project's row too (named by their id).
const char *const kSelectRecorded =
    "SELECT v.version_id, v.project_id, IFNULL(p.name, ''), v.version, v.location, v.file_size, v.sha256"
    " FROM versions AS v LEFT JOIN projects AS p ON p.project_id = v.project_id"
    " WHERE ?1 = '' OR v.project_id = ?1 OR p.name = ?1"
    " ORDER BY IFNULL(p.name, ''), v.project_id, v.updated_time DESC, v.version_id DESC";

// Requires both tables; any other database, or a fresh one, records no version instead of failing
// the query.
bool has_history_tables(SqliteConnection &connection)
{
    SqliteStatement tables(connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                       " AND name IN ('projects', 'versions')");
    return tables.step() && tables.integer(0) == 2;
}

// A writer's temporary file or the part file of a download to be continued: " .<name>.<...>.part".
// No stored name begins with a blank, so none is taken for one.
bool is_part_file(const QString &name)
{
    // For example, " .v1.zip.1a2b3c4d-412-7.part" matches, while "v1.zip.part" does not because it
    // lacks the leading blank.
    return name.startsWith(QStringLiteral(" .")) && name.endsWith(QStringLiteral(".part"));
}

QString cleaned(const QString &path)
{
    // Turns native separators into slashes and folds "." and doubled slashes, so that locations
    // and the storage folder compare as text.
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

#ifdef _WIN32
// On Windows, names that differ only in case are taken for the same file.
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// The size of the plain file at `path` without following a link at its name; -1 when there is none.
qint64 plain_file_size(const QString &path, bool *is_link)
{
    const QFileInfo info(path);
    *is_link = info.isSymLink() || info.isJunction();
    // A link gets no size, so check() never reads through it.
    if (*is_link || !info.exists())
        return -1;
    // A folder or other non-file at the name also gives -1; check() tells that case from absence
    // with a second exists().
    return info.isFile() ? info.size() : -1;
}

} // namespace

int LocalCopyReport::count(CopyFinding::State state) const
{
    int n = 0;
    for (const CopyFinding &finding : findings)
        n += finding.state == state ? 1 : 0;
    return n;
}

bool LocalCopyReport::whole() const
{
    // A NoChecksum, Missing or any other non-Intact finding makes this false; set-aside files do
    // not count against it.
    return count(CopyFinding::State::Intact) == findings.size() && unnamed_files.isEmpty();
}

// Trimming turns an all-blank project into an empty one, which selects every project.
LocalCopyCheck::LocalCopyCheck(const QString &db_path, const QString &storage_folder, const QString &project)
    : db_path_(db_path), storage_folder_(storage_folder), project_(project.trimmed())
{
}

QList<RecordedCopy> LocalCopyCheck::recorded() const
{
    QList<RecordedCopy> copies;
    const QFileInfo file(db_path_);
    // A database not yet created, or created empty, simply records no version.
    if (!file.exists() || file.size() == 0)
        return copies;
    try {
        SqliteConnection connection(db_path_, SqliteConnection::OpenMode::ReadOnly);
        connection.set_busy_timeout(kBusyTimeoutMs);
        // query_only also makes any writing statement fail on this connection.
        connection.execute("PRAGMA query_only = ON");
        if (!has_history_tables(connection))
            return copies;
        const QByteArray sql = SQLiteProjectDatabase::for_file(connection, kSelectRecorded);
        SqliteStatement select(connection, sql.constData());
        // An empty string makes "?1 = ''" true for every row; otherwise ?1 matches either a
        // project id or an exact project name.
        select.bind(1, project_.isNull() ? QStringLiteral("") : project_);
        while (select.step())
            copies.append(RecordedCopy{select.text(0), select.text(1), select.text(2), select.text(3), select.text(4),
                                       select.integer(5), select.text(6)});
    } catch (const DatabaseError &error) {
        // Rethrown with the database path added; where() is kept.
        throw DatabaseError(QStringLiteral("Could not read the history database %1: %2").arg(db_path_, error.message()),
                            error.where());
    }
    return copies;
}

CopyFinding LocalCopyCheck::check(const RecordedCopy &copy, const std::function<void(qint64 bytes)> &on_bytes)
{
    CopyFinding finding;
    finding.copy = copy;
    bool is_link = false;
    finding.actual_size = plain_file_size(copy.location, &is_link);
    if (is_link) {
        finding.state = CopyFinding::State::Unreadable;
        finding.error = QStringLiteral("it is a link, which the sync never writes");
        return finding;
    }
    if (finding.actual_size < 0) {
        // -1 without a link means either something other than a plain file at the name
        // (Unreadable) or nothing at all (Missing).
        finding.state = QFileInfo::exists(copy.location) ? CopyFinding::State::Unreadable : CopyFinding::State::Missing;
        if (finding.state == CopyFinding::State::Unreadable)
            finding.error = QStringLiteral("it is not a file");
        return finding;
    }
    // A listed size of 0 says nothing: the service gave none, and whatever arrived was stored.
    if (copy.file_size > 0 && finding.actual_size != copy.file_size) {
        finding.state = CopyFinding::State::SizeChanged;
        return finding;
    }
    // Only a file whose size agrees is hashed; on_bytes receives each amount read, which run()
    // adds up for progress.
    const FileSha256::Result read = FileSha256::of(copy.location, on_bytes);
    if (!read.sha256) {
        // The file can vanish between the size check and the read; that case still counts as
        // Missing.
        finding.state = read.missing ? CopyFinding::State::Missing : CopyFinding::State::Unreadable;
        finding.error = read.error;
        return finding;
    }
    finding.actual_sha256 = *read.sha256;
    // Hex digests compare without regard to case, so "A1" and "a1" agree.
    if (copy.sha256.isEmpty())
        finding.state = CopyFinding::State::NoChecksum;
    else if (copy.sha256.compare(finding.actual_sha256, Qt::CaseInsensitive) != 0)
        finding.state = CopyFinding::State::ChecksumChanged;
    else
        finding.state = CopyFinding::State::Intact;
    return finding;
}

bool LocalCopyCheck::is_set_aside_name(const QString &file_name)
{
    // Matches only at the end of the name: ".changed-" followed by groups of four, two and two
    // digits joined by hyphens, then optionally a hyphen and a counter.
    static const QRegularExpression pattern(QStringLiteral("\\.changed-\\d{4}-\\d{2}-\\d{2}(-\\d+)?$"));
    return pattern.match(file_name).hasMatch();
}

LocalCopyReport LocalCopyCheck::run(const QList<RecordedCopy> &copies, const ProgressHandler &on_progress) const
{
    LocalCopyReport report;
    const int total = static_cast<int>(copies.size());
    // One slot per copy, each written by exactly one reader, so the findings need no lock and keep
    // the input order.
    std::vector<CopyFinding> findings(static_cast<std::size_t>(total));
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<qint64> bytes{0};
    qint64 bytes_total = 0;
    for (const RecordedCopy &copy : copies)
        bytes_total += std::max<qint64>(0, copy.file_size);

    std::mutex mutex;
    std::condition_variable finished;
    // For example, 5 copies give 2 readers and 1 copy gives 1. With no copies, one reader still
    // starts and ends at once, so readers_left reaches zero.
    int readers_left = std::min(kReaders, std::max(1, total));
    const auto read_files = [&] {
        // next++ is atomic, so each index is claimed once; indexes at or past total are claimed
        // but never used.
        for (int i = next++; i < total; i = next++) {
            findings[static_cast<std::size_t>(i)] =
                check(copies[i], [&bytes](qint64 read) { bytes.fetch_add(read, std::memory_order_relaxed); });
            ++done;
        }
        const std::lock_guard lock(mutex);
        // Decremented under the mutex, so the waiting thread cannot miss the last change between
        // testing the predicate and waiting.
        --readers_left;
        finished.notify_all();
    };
    {
        // The jthreads join at the end of this block, so every slot is written before the findings
        // are read below.
        std::vector<std::jthread> readers;
        for (int k = 0; k < std::min(kReaders, std::max(1, total)); ++k)
            readers.emplace_back(read_files);
        std::unique_lock lock(mutex);
        // wait_for returns false after each interval while readers still run, which is when
        // progress is reported.
        while (!finished.wait_for(lock, kProgressInterval, [&] { return readers_left == 0; }))
            if (on_progress) {
                // The mutex is released around the handler so that readers finishing meanwhile are
                // not held up by it.
                lock.unlock();
                on_progress(Progress{done.load(), total, bytes.load(), bytes_total});
                lock.lock();
            }
    }
    // The final report comes after all readers have ended, so the handler last sees versions_done
    // equal to versions_total.
    if (on_progress)
        on_progress(Progress{done.load(), total, bytes.load(), bytes_total});
    report.versions_checked = total;
    report.bytes_read = bytes.load();
    report.findings.reserve(total);
    for (CopyFinding &finding : findings)
        report.findings.append(std::move(finding));
    // Runs after the findings, over the same copies, so the files named are exactly those checked.
    walk_storage_folder(copies, report);
    return report;
}

QString LocalCopyCheck::relative_to_storage(const QString &location) const
{
    const QString path = cleaned(location);
    // Tries the folder as given and as resolved through links; an empty form, such as the
    // canonical path of a folder that is gone, is skipped.
    for (const QString &root : {cleaned(storage_folder_), cleaned(QFileInfo(storage_folder_).canonicalFilePath())}) {
        if (root.isEmpty())
            continue;
        // The added slash keeps "/store" from matching "/store2/a"; "/store/P/v1/a.zip" yields
        // "P/v1/a.zip".
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        if (path.startsWith(prefix, kPathCase))
            return path.mid(prefix.size());
    }
    // A location outside the storage folder names no file in the walk.
    return QString();
}

// Files no row names. With a project, only the folders its versions lie in are walked.
void LocalCopyCheck::walk_storage_folder(const QList<RecordedCopy> &copies, LocalCopyReport &report) const
{
    const QString root = cleaned(storage_folder_);
    // Without a storage folder, no unnamed or set-aside file is listed.
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return;
    QSet<QString> named;
    QStringList folders;
    for (const RecordedCopy &copy : copies) {
        const QString relative = relative_to_storage(copy.location);
        if (relative.isEmpty())
            continue;
        named.insert(kPathCase == Qt::CaseInsensitive ? relative.toCaseFolded() : relative);
        // With a project filter, "P/v1/a.zip" adds "P"; a file lying directly in the root adds no
        // folder.
        const QString top = relative.section(u'/', 0, 0);
        if (!project_.isEmpty() && relative.contains(u'/') && !folders.contains(top))
            folders.append(top);
    }
    if (project_.isEmpty())
        folders = {QString()};
    for (const QString &folder : std::as_const(folders)) {
        const QString start = folder.isEmpty() ? root : root + u'/' + folder;
        // Hidden and system files are included so that none escapes the listing.
        QDirIterator files(start, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString name = files.fileName();
            QString relative = path.mid(root.size() + 1);
            // The marker is skipped only at the top level, since the whole relative path must
            // equal its name; part files are skipped at any depth.
            if (relative == StorageFolder::marker_name() || is_part_file(name))
                continue;
            if (is_set_aside_name(name)) {
                report.set_aside_files.append(path);
                continue;
            }
            if (!named.contains(kPathCase == Qt::CaseInsensitive ? relative.toCaseFolded() : relative))
                report.unnamed_files.append(path);
        }
    }
    // Sorted, so the report does not depend on the order in which folders are iterated.
    report.unnamed_files.sort();
    report.set_aside_files.sort();
}

} // namespace nolvar

#include "local_storage_strategy.h"

#include "durability_calls.h"
#include "durable_publisher.h"
#include "helpers/free_disk_space.h"
#include "helpers/logger.h"
#include "helpers/sha256_digest.h"
#include "helpers/stored_name.h"
#include "helpers/sync_errors.h"
#include "known_folders.h"
#include "no_follow_folder.h"
#include "staged_file.h"
#include "storage_folder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nolvar {

namespace {

#ifdef Q_OS_WIN
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

const QString kUnknownProject = QStringLiteral("unknown_project");
const QString kUnknownVersion = QStringLiteral("unknown_version");

// A temporary file is " .<file name>.<writer>.part": the leading blank is what no derived
// name can begin with, since every name is trimmed.
const QString kTemporaryPrefix = QStringLiteral(" .");
const QString kTemporarySuffix = QStringLiteral(".part");

// The part of the file name that a temporary name repeats. Long names are cut, so that the
// additions never push a name past the file system's limit (255 bytes or UTF-16 units) when
// the final name itself fits: 60 UTF-16 units take at most 180 bytes in UTF-8.
QString temporary_stem(const QString &file_name)
{
    constexpr qsizetype kMaxStem = 60;
    QString stem = file_name.left(kMaxStem);
    if (stem.size() == kMaxStem && stem.back().isHighSurrogate())
        stem.chop(1);
    return stem;
}

// ---- Names ----------------------------------------------------------------

QString first_non_empty(std::initializer_list<QString> sources)
{
    for (const QString &source : sources) {
        if (!source.isEmpty())
            return source;
    }
    return {};
}

// Only dots would climb out of the parent folder ("..") or name it ("."). Windows, exFAT and FAT
// also drop trailing dots and blanks, so there a name of dots and blanks is no name at all.
bool names_no_file(const QString &name)
{
    for (const QChar c : name) {
        if (c != u'.' && c != u' ')
            return false;
    }
    return true;
}

// A NUL ends a path for the operating system, as a separator ends a name: both would let
// the text that follows vanish or climb, so both are treated alike.
bool is_separator(QChar c)
{
    return c == u'/' || c == u'\\' || c == QChar(u'\0');
}

QString derive_name(std::initializer_list<QString> sources, const QString &fallback)
{
    QString name = first_non_empty(sources);
    for (QChar &c : name) {
        if (is_separator(c))
            c = u'_';
    }
    name = name.trimmed();
    if (name.isEmpty() || names_no_file(name))
        return fallback;
    return name;
}

bool has_extension(const QString &file_name)
{
    const qsizetype dot = file_name.lastIndexOf(u'.');
    return dot > 0 && dot < file_name.size() - 1;
}

QString with_extension(const QString &file_name, const QString &extension)
{
    if (has_extension(file_name))
        return file_name;
    QString suffix = extension;
    suffix.removeIf(is_separator);
    suffix = suffix.trimmed();
    if (suffix.isEmpty())
        return file_name;
    if (!suffix.startsWith(u'.'))
        suffix.prepend(u'.');
    return file_name + suffix;
}

QString join_path(const QString &base, const QString &name)
{
    const bool ends_with_separator = base.endsWith(u'/') || (kWindowsNames && base.endsWith(u'\\'));
    if (ends_with_separator)
        return base + name;
    return base + QDir::separator() + name;
}

// True when `path` names something below `base`, both taken as written: the locations the
// store hands out are built from its base folder and derived names, which never climb.
bool lies_inside(const QString &path, const QString &base)
{
    const QString inner = QDir::cleanPath(QDir::fromNativeSeparators(path));
    QString outer = QDir::cleanPath(QDir::fromNativeSeparators(base));
    if (!outer.endsWith(u'/'))
        outer += u'/';
    return inner.startsWith(outer, kWindowsNames ? Qt::CaseInsensitive : Qt::CaseSensitive) &&
           inner.size() > outer.size();
}

// Below the storage folder nothing is written through a link: one planted as a project or version
// folder, or as the file, would send the service's file wherever the link points. The storage
// folder itself may be a link; the user chose it.
void refuse_link(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction())
        throw StorageError(
            QStringLiteral("Refusing to write through the link '%1'").arg(QDir::toNativeSeparators(path)));
}

// Opens the folders from `base` down to `folder`, creating missing ones, and never `base` itself:
// a storage folder that is gone (a share that dropped out) must not come back as an empty folder on
// the local disk. No link below `base` is followed; what is written then lands in the folder opened.
// The components of `folder` below `base`.
QStringList components_below(const QString &base, const QString &folder)
{
    return QDir(base)
        .relativeFilePath(QDir::cleanPath(QDir::fromNativeSeparators(folder)))
        .split(u'/', Qt::SkipEmptyParts);
}

std::unique_ptr<NoFollowFolder> open_folder_below(const QString &base, const QString &folder, bool *created_last,
                                                  KnownFolders *known)
{
    return std::make_unique<NoFollowFolder>(base, components_below(base, folder), created_last, known);
}

// ---- Temporary files -------------------------------------------------------

// The temporary files being written in this process. A writer that cleans up after a
// crash must not take the file of a worker that is writing the same location right now.
class ActiveTemporaryFiles {
public:
    static ActiveTemporaryFiles &instance()
    {
        static ActiveTemporaryFiles files;
        return files;
    }
    void add(const QString &path)
    {
        QMutexLocker lock(&mutex_);
        paths_.insert(path);
    }
    void remove(const QString &path)
    {
        QMutexLocker lock(&mutex_);
        paths_.remove(path);
    }
    bool contains(const QString &path) const
    {
        QMutexLocker lock(&mutex_);
        return paths_.contains(path);
    }

private:
    mutable QMutex mutex_;
    QSet<QString> paths_;
};

// A temporary file of this process, registered as being written while the object lives.
class ActiveTemporaryFile {
public:
    explicit ActiveTemporaryFile(QString path) : path_(std::move(path)) { ActiveTemporaryFiles::instance().add(path_); }
    ~ActiveTemporaryFile() { ActiveTemporaryFiles::instance().remove(path_); }

    ActiveTemporaryFile(const ActiveTemporaryFile &) = delete;
    ActiveTemporaryFile &operator=(const ActiveTemporaryFile &) = delete;

private:
    QString path_;
};

// Eight hex digits naming this computer, so that a writer on another computer sharing the
// storage folder (a network drive) is never taken for a process of this one.
QString machine_tag()
{
    static const QString tag = [] {
        QByteArray identity = QSysInfo::machineUniqueId();
        if (identity.isEmpty())
            identity = QSysInfo::machineHostName().toUtf8();
        return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(8));
    }();
    return tag;
}

// Unique per writer: the computer, the process and a counter of this process's writes.
QString next_writer_id()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("%1-%2-%3").arg(machine_tag()).arg(QCoreApplication::applicationPid()).arg(++counter);
}

bool process_is_running(qint64 pid)
{
#ifdef Q_OS_WIN
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
#endif
}

// Hands what has been written of a large file to the disk while the download goes on, without
// waiting for it: the flush before the rename then finds most of the file on disk already,
// instead of the whole file in memory still to be written.
void start_writing_back(const QFile &file, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    // Only a hint: a failure here shows again, and is reported, when the file is flushed.
    ::sync_file_range(file.handle(), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

// What a download writes into its file: the growing file is handed to the disk in the background
// as it goes, so that when its batch is made durable (DurablePublisher) most of a large file is on
// disk already, instead of the whole file in memory still to be written.
class DurableWriter {
public:
    DurableWriter(QFile &file, const QString &path) : file_(file), path_(path) {}

    // The file holds `offset` bytes already.
    void start_at(qint64 offset) { written_ = handed_to_disk_ = offset; }

    void write(const QByteArray &chunk)
    {
        if (file_.write(chunk) != chunk.size())
            throw StorageError(QStringLiteral("Could not write %1: %2").arg(path_, file_.errorString()));
        written_ += chunk.size();
        if (written_ - handed_to_disk_ >= kWriteBackBytes) {
            start_writing_back(file_, handed_to_disk_, written_ - handed_to_disk_);
            handed_to_disk_ = written_;
        }
    }

    // Hands what is left to the operating system; the file stays open for its batch's sync.
    void finish()
    {
        if (!file_.flush())
            throw StorageError(QStringLiteral("Could not write %1: %2").arg(path_, file_.errorString()));
    }

private:
    // Large enough that small files never start a write-back of their own before the flush.
    static constexpr qint64 kWriteBackBytes = 8 * 1024 * 1024;

    QFile &file_;
    const QString &path_;
    qint64 written_ = 0;
    qint64 handed_to_disk_ = 0;
};

// One download in progress: a temporary file beside the location. Unless staged, the file is
// removed when the object goes, so no failure leaves a part behind; once staged, its StagedFile
// removes it unless it is published.
class TemporaryDownload {
public:
    TemporaryDownload(const NoFollowFolder &folder, const QString &file_name)
        : folder_(folder), file_name_(file_name),
          name_(LocalStorageStrategy::temporary_file_name(file_name, next_writer_id())), path_(folder.file_path(name_)),
          active_(std::make_shared<ActiveTemporaryFile>(path_))
    {
    }

    ~TemporaryDownload()
    {
        if (created_ && file_) {
            file_->close();
            folder_.remove(name_);
        }
    }

    TemporaryDownload(const TemporaryDownload &) = delete;
    TemporaryDownload &operator=(const TemporaryDownload &) = delete;

    void open()
    {
        QString error;
        if (!folder_.create_new_file(*file_, name_, &error))
            throw StorageError(QStringLiteral("Could not create %1: %2").arg(path_, error));
        created_ = true;
    }

    void write(const QByteArray &chunk) { writer_.write(chunk); }

    // The whole file, handed on to be made durable and renamed with its batch.
    std::unique_ptr<QFile> stage()
    {
        writer_.finish();
        return std::move(file_);
    }
    const QString &name() const { return name_; }
    // Keeps the file this writer's, safe from other writers' clean-up, while it waits to be published.
    std::shared_ptr<const void> claim() const { return active_; }

private:
    const NoFollowFolder &folder_;
    QString file_name_;
    QString name_;
    QString path_;
    std::unique_ptr<QFile> file_ = std::make_unique<QFile>();
    DurableWriter writer_{*file_, path_};
    bool created_ = false;
    std::shared_ptr<ActiveTemporaryFile> active_;
};

// A part file is left behind when its writer never finished (a crash, a kill, a power loss).
// Another live process (a second instance, another computer on a shared folder) may be writing
// the same location right now, so a part file goes only when its writer is known to be gone:
// a process of this computer that no longer runs, or this process when no worker of it writes
// the file. Any other goes once it has not changed for a day.
bool temporary_file_is_stale(const QString &path, const QString &writer)
{
    constexpr qint64 kAbandonedAfterSeconds = 24 * 60 * 60;
    const QStringList parts = writer.split(u'-');
    if (parts.size() == 3 && parts[0] == machine_tag()) {
        const qint64 pid = parts[1].toLongLong();
        if (pid == QCoreApplication::applicationPid())
            return !ActiveTemporaryFiles::instance().contains(path);
        if (!process_is_running(pid))
            return true;
    }
    const QDateTime changed = QFileInfo(path).lastModified();
    return changed.isValid() && changed.secsTo(QDateTime::currentDateTime()) > kAbandonedAfterSeconds;
}

// Removed inside the folder as it was opened, never through a link that replaced it since.
void remove_stale_temporary_files(const NoFollowFolder &opened, const QString &file_name, LoggingManager *logger)
{
    // Writers of earlier builds named themselves "<pid>-<counter>", without the computer.
    const QRegularExpression stale(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(kTemporaryPrefix + temporary_stem(file_name) + u'.') +
        QStringLiteral("((?:[0-9a-f]{8}-)?\\d+-\\d+)") + QRegularExpression::escape(kTemporarySuffix)));
    const QDir folder(opened.path());
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = stale.match(name);
        if (!match.hasMatch())
            continue;
        const QString path = folder.filePath(name);
        if (!temporary_file_is_stale(path, match.captured(1)))
            continue;
        if (opened.remove(name) && logger)
            logger->debug(QStringLiteral("Removed stale temporary file %s"), path);
    }
}

// Hands the stream's chunks to `write`. The listed size, when the service gives one, tells a whole
// file from an error page, a body cut short or one that never ends; 0 means the service did not
// say. `received` counts what the file holds already.
template <typename Write>
void copy_checked(ByteChunkStream &content_stream, qint64 listed, qint64 received, const QString &location, Write write)
{
    while (const std::optional<QByteArray> chunk = content_stream.next()) {
        received += chunk->size();
        if (listed > 0 && received > listed)
            throw NetworkError(QStringLiteral("Download for %1 is longer than the listed %2 bytes (%3 bytes "
                                              "received so far)")
                                   .arg(location)
                                   .arg(listed)
                                   .arg(received));
        if (!chunk->isEmpty())
            write(*chunk);
    }
    if (listed > 0 && received != listed)
        throw NetworkError(QStringLiteral("Download for %1 has %2 bytes where the listing says %3")
                               .arg(location)
                               .arg(received)
                               .arg(listed));
}

// The part file of a download that may continue later: unlike a writer's temporary file it stays
// when the download fails, flushed to disk so that what it holds is what a later run finds.
class KeptPartFile {
public:
    KeptPartFile(const NoFollowFolder &folder, const QString &part_name, const QString &file_name)
        : folder_(folder), part_name_(part_name), file_name_(file_name), path_(folder.file_path(part_name))
    {
    }

    ~KeptPartFile()
    {
        if (file_ && file_->isOpen()) {
            file_->flush();
            DurabilityCalls::sync_open_file(*file_, path_);
            file_->close();
        }
    }

    KeptPartFile(const KeptPartFile &) = delete;
    KeptPartFile &operator=(const KeptPartFile &) = delete;

    // Keeps the first `offset` bytes and writes after them; 0 empties the file.
    void open_at(qint64 offset)
    {
        QString error;
        if (!folder_.open_file(*file_, part_name_, offset == 0, offset == 0, &error))
            throw StorageError(QStringLiteral("Could not open %1: %2").arg(path_, error));
        writer_.start_at(offset);
        // Opened empty: nothing to check, cut or seek.
        if (offset == 0)
            return;
        if (file_->size() < offset)
            throw NetworkError(QStringLiteral("The part file %1 holds %2 bytes, fewer than the %3 to continue after")
                                   .arg(path_)
                                   .arg(file_->size())
                                   .arg(offset));
        if (!file_->resize(offset) || !file_->seek(offset))
            throw StorageError(QStringLiteral("Could not write %1: %2").arg(path_, file_->errorString()));
    }

    void write(const QByteArray &chunk) { writer_.write(chunk); }

    // The bytes kept from earlier attempts are part of the file: read back once, before the rest
    // arrives, so that the file's checksum covers them.
    void add_kept_bytes_to(Sha256Digest &digest)
    {
        const qint64 kept = file_->pos();
        if (kept == 0)
            return;
        if (!file_->seek(0))
            throw StorageError(QStringLiteral("Could not read %1: %2").arg(path_, file_->errorString()));
        constexpr qint64 kReadBytes = 1024 * 1024;
        QByteArray buffer(kReadBytes, Qt::Uninitialized);
        for (qint64 read_so_far = 0; read_so_far < kept;) {
            const qint64 got = file_->read(buffer.data(), std::min(kReadBytes, kept - read_so_far));
            if (got <= 0)
                throw StorageError(QStringLiteral("Could not read %1: %2").arg(path_, file_->errorString()));
            digest.add(buffer.constData(), got);
            read_so_far += got;
        }
        if (file_->pos() != kept && !file_->seek(kept))
            throw StorageError(QStringLiteral("Could not write %1: %2").arg(path_, file_->errorString()));
    }

    // The whole file, handed on to be made durable and renamed with its batch.
    std::unique_ptr<QFile> stage()
    {
        writer_.finish();
        return std::move(file_);
    }

private:
    const NoFollowFolder &folder_;
    QString part_name_;
    QString file_name_;
    QString path_;
    std::unique_ptr<QFile> file_ = std::make_unique<QFile>();
    DurableWriter writer_{*file_, path_};
};

// The whole content as a stream of one chunk.
class SingleChunkStream : public ByteChunkStream {
public:
    explicit SingleChunkStream(const QByteArray &content) : content_(content) {}
    std::optional<QByteArray> next() override
    {
        if (done_)
            return std::nullopt;
        done_ = true;
        return content_;
    }

private:
    const QByteArray &content_;
    bool done_ = false;
};

// Stores one version beside `location`: the folders down to it are opened without following links,
// unfinished writers' leftovers beside it are cleared, and `write` fills the file in the opened
// folder. Returns the opened folder, in which the file is moved into place once durable. A failure
// other than the network's becomes a StorageError naming the location.
std::unique_ptr<NoFollowFolder> store_at(const QString &base, const QString &location, LoggingManager *logger,
                                         KnownFolders *known,
                                         const std::function<void(const NoFollowFolder &folder)> &write)
{
    if (!lies_inside(location, base))
        throw StorageError(QStringLiteral("Refusing to store a version outside the storage folder: %1").arg(location));
    const QFileInfo info(location);
    bool folder_is_new = false;
    std::unique_ptr<NoFollowFolder> opened = open_folder_below(base, info.path(), &folder_is_new, known);
    refuse_link(location);
    try {
        // Leftovers of an unfinished writer can only lie in a folder that was there before.
        if (!folder_is_new)
            remove_stale_temporary_files(*opened, info.fileName(), logger);
        write(*opened);
    } catch (const SyncError &) {
        // Network and time-out errors stay as they are: the download worker tells them apart.
        throw;
    } catch (const std::exception &error) {
        throw StorageError(QStringLiteral("Could not save %1: %2").arg(location, QString::fromUtf8(error.what())));
    }
    if (logger)
        logger->info(QStringLiteral("Saved project version locally to %s"), location);
    return opened;
}

} // namespace

// ---- LocalStorageStrategy ----------------------------------------------------

LocalStorageStrategy::LocalStorageStrategy(const QString &base_path, LoggingManager *logger,
                                           DiskSpaceBudget::FreeSpaceProbe free_space,
                                           std::shared_ptr<DurabilityCalls> durability)
    : base_path_(base_path), logger_(logger), known_folders_(std::make_shared<KnownFolders>()),
      stored_files_(base_path, SyncLog(logger)),
      disk_space_(std::make_shared<DiskSpaceBudget>(base_path, free_space ? std::move(free_space) : free_disk_bytes)),
      publisher_(std::make_shared<DurablePublisher>(base_path, std::move(durability), SyncLog(logger)))
{
}

QString LocalStorageStrategy::computer_tag()
{
    return machine_tag();
}

QString LocalStorageStrategy::temporary_file_name(const QString &file_name, const QString &writer)
{
    return kTemporaryPrefix + temporary_stem(file_name) + u'.' + writer + kTemporarySuffix;
}

QString LocalStorageStrategy::get_version_location(const ProjectData &project, const ProjectVersion &version) const
{
    return location_of(project, version, QString());
}

QString LocalStorageStrategy::get_alternative_version_location(const ProjectData &project,
                                                               const ProjectVersion &version, int variant) const
{
    // The version id tells apart what the names alone cannot; a version without one is
    // told apart by the number alone.
    const QString id = derive_name({version.id}, QString());
    QString suffix = id.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(id);
    if (variant > 1 || id.isEmpty())
        suffix += u' ' + QString::number(std::max(1, variant));
    return location_of(project, version, suffix);
}

QString LocalStorageStrategy::location_of(const ProjectData &project, const ProjectVersion &version,
                                          const QString &folder_suffix) const
{
    const QString project_folder =
        stored_name(derive_name({project.name, project.id}, kUnknownProject), NameKind::Folder);
    const QString version_folder =
        stored_name(derive_name({version.version, version.id}, kUnknownVersion) + folder_suffix, NameKind::Folder);
    const QString file_name =
        stored_name(with_extension(derive_name({version.file_name, version.id, version.version}, kUnknownVersion),
                                   version.file_extension),
                    NameKind::File);
    return join_path(join_path(join_path(base_path_, project_folder), version_folder), file_name);
}

QString LocalStorageStrategy::save_version_file(const ProjectData &project, const ProjectVersion &version,
                                                const QByteArray &content)
{
    SingleChunkStream stream(content);
    return save_version_stream(project, version, stream);
}

QString LocalStorageStrategy::save_version_stream(const ProjectData &project, const ProjectVersion &version,
                                                  ByteChunkStream &content_stream)
{
    return save_version_stream_at(project, version, get_version_location(project, version), content_stream);
}

QString LocalStorageStrategy::save_version_stream_at(const ProjectData & /*project*/, const ProjectVersion &version,
                                                     const QString &location, ByteChunkStream &content_stream,
                                                     QString *sha256)
{
    const quint64 epoch = publisher_->before_writing();
    std::unique_ptr<QFile> written;
    QString temporary_name;
    std::shared_ptr<const void> claim;
    Sha256Digest digest;
    std::unique_ptr<NoFollowFolder> folder =
        store_at(base_path_, location, logger_, known_folders_.get(), [&](const NoFollowFolder &opened) {
            TemporaryDownload download(opened, QFileInfo(location).fileName());
            download.open();
            copy_checked(content_stream, version.file_size, 0, location, [&download, &digest](const QByteArray &chunk) {
                download.write(chunk);
                digest.add(chunk);
            });
            refuse_link(location);
            temporary_name = download.name();
            claim = download.claim();
            written = download.stage();
        });
    std::unique_ptr<StagedFile> file =
        staged(std::move(folder), std::move(written), temporary_name, location, true, epoch);
    file->hold_while_waiting(std::move(claim));
    const QString checksum = digest.hex();
    file->set_sha256(checksum);
    publish_now(std::move(file));
    if (sha256)
        *sha256 = checksum;
    return location;
}

QString LocalStorageStrategy::part_file_path(const QString &location) const
{
    const QFileInfo info(location);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(info.fileName().toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    return info.path() + u'/' +
           temporary_file_name(info.fileName(), machine_tag() + QStringLiteral("-resume-") + digest);
}

qint64 LocalStorageStrategy::part_file_size(const QString &location) const
{
    return stored_files_.file_size(part_file_path(location)).value_or(-1);
}

QString LocalStorageStrategy::continue_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                                         const QString &location, ByteChunkStream &content_stream,
                                                         qint64 offset, QString *sha256)
{
    std::unique_ptr<StagedFile> file = stage_version_stream_at(project, version, location, content_stream, offset);
    const QString digest = file ? file->sha256() : QString();
    publish_now(std::move(file));
    if (sha256)
        *sha256 = digest;
    return location;
}

std::unique_ptr<StagedFile>
LocalStorageStrategy::stage_version_stream_at(const ProjectData & /*project*/, const ProjectVersion &version,
                                              const QString &location, ByteChunkStream &content_stream, qint64 offset)
{
    const quint64 epoch = publisher_->before_writing();
    const QString part = part_file_path(location);
    const QString part_name = QFileInfo(part).fileName();
    std::unique_ptr<QFile> written;
    Sha256Digest digest;
    std::unique_ptr<NoFollowFolder> folder =
        store_at(base_path_, location, logger_, known_folders_.get(), [&](const NoFollowFolder &opened) {
            refuse_link(part);
            KeptPartFile file(opened, part_name, QFileInfo(location).fileName());
            file.open_at(offset);
            file.add_kept_bytes_to(digest);
            copy_checked(content_stream, version.file_size, offset, location, [&file, &digest](const QByteArray &chunk) {
                file.write(chunk);
                digest.add(chunk);
            });
            refuse_link(location);
            written = file.stage();
        });
    std::unique_ptr<StagedFile> staged_file =
        staged(std::move(folder), std::move(written), part_name, location, false, epoch);
    staged_file->set_sha256(digest.hex());
    return staged_file;
}

void LocalStorageStrategy::publish_staged(const std::vector<StagedFile *> &files)
{
    publisher_->publish(files);
}

std::unique_ptr<StagedFile> LocalStorageStrategy::staged(std::unique_ptr<NoFollowFolder> folder,
                                                         std::unique_ptr<QFile> file, const QString &staged_name,
                                                         const QString &location, bool remove_unless_published,
                                                         quint64 epoch) const
{
    const QFileInfo info(location);
    StagedFile::Place place{base_path_, components_below(base_path_, info.path()), location};
    return std::make_unique<StagedFile>(std::move(folder), std::move(file), staged_name, info.fileName(),
                                        std::move(place), remove_unless_published, epoch);
}

// A file written outside a batch is a batch of its own.
void LocalStorageStrategy::publish_now(std::unique_ptr<StagedFile> file)
{
    publisher_->publish({file.get()});
    if (!file->published())
        throw StorageError(QStringLiteral("Could not save %1: %2").arg(file->location(), file->error()));
}

void LocalStorageStrategy::discard_part_file(const QString &location)
{
    stored_files_.remove_file(part_file_path(location));
}

std::optional<qint64> LocalStorageStrategy::stored_file_size(const QString &location) const
{
    return stored_files_.file_size(location);
}

std::unique_ptr<DiskSpaceBudget::Claim> LocalStorageStrategy::claim_space(qint64 bytes, qint64 keep_free,
                                                                          QString *refusal)
{
    return disk_space_->claim(bytes, keep_free, refusal);
}

} // namespace nolvar

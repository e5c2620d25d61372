/*
 * Carries a batch of staged downloads to their final names in three phases: bytes to disk,
 * renames, then the new names to disk. publish asks way_now once per batch, which caches the
 * DurabilityWay found at the first batch, and runs either the whole-file-system path (syncfs,
 * renames, syncfs, device flush) or the per-file path (fsync each file, renames, fsync each folder
 * that gained a name). Both paths share sync_each_file and rename_all, each of which passes on
 * only the files that got through and marks the rest failed, so a file is renamed only after its
 * bytes were synced. error_epoch_ counts failed syncfs calls and is handed to writers by
 * before_writing. publish_mutex_ keeps batches one at a time, and base_mutex_ guards the lazily
 * opened base_ folder.
 */
#include "durable_publisher.h"

#include "helpers/sync_errors.h"
#include "no_follow_folder.h"
#include "staged_file.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <algorithm>
#include <exception>

namespace nolvar {

namespace {

// The one reason text for a file whose bytes, or a folder whose entries, could not be synced.
QString not_flushed(const QString &path)
{
    return QStringLiteral("Could not flush %1 to disk").arg(path);
}

} // namespace

// A null `calls` falls back to a plain DurabilityCalls, so only a caller that wants to watch the
// calls needs to supply its own.
DurablePublisher::DurablePublisher(QString base_path, std::shared_ptr<DurabilityCalls> calls, SyncLog log)
    : base_path_(std::move(base_path)), calls_(calls ? std::move(calls) : std::make_shared<DurabilityCalls>()),
      log_(log)
{
}

DurablePublisher::~DurablePublisher() = default;

// The base folder is opened once, by the first writer, under base_mutex_. The epoch read after
// that is what the file keeps: a file begun at epoch 2 is fsynced on its own by a later
// whole-file-system batch once a failed syncfs has raised the count to 3, since that failure may
// have swallowed its own write-back error.
quint64 DurablePublisher::before_writing()
{
    std::lock_guard<std::mutex> lock(base_mutex_);
    if (!base_)
        base_ = NoFollowFolder::open_existing(base_path_, {}, nullptr);
    return error_epoch_.load();
}

const NoFollowFolder *DurablePublisher::base() const
{
    std::lock_guard<std::mutex> lock(base_mutex_);
    return base_.get();
}

void DurablePublisher::publish(const std::vector<StagedFile *> &files)
{
    // An empty batch returns before any lock or way lookup, so way_ stays unset until a batch
    // holds a file.
    if (files.empty())
        return;
    std::lock_guard<std::mutex> lock(publish_mutex_);
    // publish_mutex_ is taken before base_mutex_ (inside base()); keeping that order avoids the
    // two locks being taken the other way round.
    const NoFollowFolder *whole = base();
    // The first file's folder decides the way for every file of the batch.
    switch (way_now(*files.front())) {
    case DurabilityWay::WholeFileSystem:
        // Without a base descriptor there is nothing to call syncfs on, so the batch takes the
        // per-file way, without the device flush.
        if (whole) {
            publish_whole_file_system(files, *whole);
            break;
        }
        publish_each_file(files, false);
        break;
    case DurabilityWay::EachFile:
        publish_each_file(files, false);
        break;
    case DurabilityWay::EachFileThenDevice:
        publish_each_file(files, true);
        break;
    }
}

// way_ is looked up once and logged once. While a slow-sync window is open, only WholeFileSystem
// is demoted to EachFile; EachFileThenDevice is never changed.
DurabilityWay DurablePublisher::way_now(const StagedFile &first)
{
    if (!way_) {
        way_ = calls_->way_for(first.folder());
        if (log_.logger())
            log_.logger()->debug(QStringLiteral("Storage folder %s: new files are made durable %s"), base_path_,
                                 *way_ == DurabilityWay::WholeFileSystem ? QStringLiteral("a batch at a time")
                                                                         : QStringLiteral("one at a time"));
    }
    // each_file_until_ starts at the clock's epoch, so the check is false until a slow sync has
    // set it.
    if (*way_ == DurabilityWay::WholeFileSystem && Clock::now() < each_file_until_)
        return DurabilityWay::EachFile;
    return *way_;
}

// syncfs for the data, the renames, syncfs for the names, and one fsync that has the device flush
// after them. A file begun before the last reported write-back error is synced on its own as well.
void DurablePublisher::publish_whole_file_system(const std::vector<StagedFile *> &files, const NoFollowFolder &base)
{
    // The batch's own byte count is summed only to judge afterwards whether the syncfs was slow
    // for its size.
    qint64 bytes = 0;
    for (const StagedFile *file : files)
        bytes += file->size();
    const Clock::time_point started = Clock::now();
    // This first syncfs carries every staged file's bytes. On failure the count of errors goes up
    // and the whole batch is redone the per-file way, which also syncs each folder but never
    // flushes the device.
    if (!calls_->sync_file_system(base)) {
        // The error may be any file's on that file system: each file of the batch tells its own.
        ++error_epoch_;
        log_.warning(QStringLiteral("Syncing the file system of %s reported a write error; syncing each new file on "
                                    "its own"),
                     base_path_);
        publish_each_file(files, false);
        return;
    }
    const Clock::duration took = Clock::now() - started;
    // A slow sync changes only the way of the batches that follow; this batch goes on with syncfs.
    if (too_slow(took, bytes)) {
        each_file_until_ = Clock::now() + kEachFileAfterSlowSync;
        // Debug only: whether it shows depends on what other programs write, not on this sync.
        if (log_.logger())
            log_.logger()->debug(QStringLiteral("Syncing the file system of %s took %s ms for %s bytes of downloads "
                                                "(other programs' unwritten data with them); syncing each new file on "
                                                "its own for a minute"),
                                 base_path_, std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
                                 bytes);
    }
    // With only_early_ones, only files begun before the latest reported error are fsynced; the
    // others rely on the syncfs just done. Files that fail here never reach rename_all.
    const std::vector<StagedFile *> renamed = rename_all(sync_each_file(files, true));
    if (renamed.empty())
        return;
    // The second syncfs covers the renames. If it fails, the count goes up again and each folder
    // that gained a name is fsynced instead, so a file is failed only if its own folder cannot be
    // synced.
    if (!calls_->sync_file_system(base)) {
        ++error_epoch_;
        sync_folders(renamed);
    }
    // The flush goes through the last renamed file's folder; its result does not change which
    // files are marked published.
    calls_->flush_device(renamed.back()->folder());
    for (StagedFile *file : renamed)
        if (file->error().isEmpty())
            file->mark_published();
}

// Same phases as the whole-file-system path with every file fsynced; the device flush is added
// only for EachFileThenDevice.
void DurablePublisher::publish_each_file(const std::vector<StagedFile *> &files, bool flush_device)
{
    const std::vector<StagedFile *> renamed = rename_all(sync_each_file(files, false));
    if (renamed.empty())
        return;
    sync_folders(renamed);
    if (flush_device)
        calls_->flush_device(renamed.back()->folder());
    for (StagedFile *file : renamed)
        if (file->error().isEmpty())
            file->mark_published();
}

// The files whose bytes are on disk; the others are failed. With `only_early_ones`, only the files
// begun before the last write-back error the whole-file-system sync reported are synced here.
std::vector<StagedFile *> DurablePublisher::sync_each_file(const std::vector<StagedFile *> &files, bool only_early_ones)
{
    // The epoch is read once, so a count raised while the loop runs does not change which files of
    // this batch are synced.
    const quint64 epoch = error_epoch_.load();
    std::vector<StagedFile *> synced;
    for (StagedFile *file : files) {
        // A file begun at or after the current epoch is passed through unsynced; with
        // only_early_ones false the condition never holds and every file is fsynced.
        if (only_early_ones && file->started_in_epoch() >= epoch) {
            synced.push_back(file);
            continue;
        }
        if (calls_->sync_file(*file))
            synced.push_back(file);
        else
            file->mark_failed(not_flushed(file->location()));
    }
    return synced;
}

// Each file is closed before its move; one failed move marks only that file failed, with the
// exception's text, and the loop goes on with the others.
std::vector<StagedFile *> DurablePublisher::rename_all(const std::vector<StagedFile *> &files)
{
    std::vector<StagedFile *> renamed;
    for (StagedFile *file : files) {
        file->close();
        try {
            calls_->replace(file->folder(), file->staged_name(), file->final_name());
            renamed.push_back(file);
        } catch (const std::exception &error) {
            file->mark_failed(QString::fromUtf8(error.what()));
        }
    }
    return renamed;
}

// Each folder that gained a name: the file's own, and the folders above it that gained a folder
// created for it. A file whose name could not be made durable is failed.
void DurablePublisher::sync_folders(const std::vector<StagedFile *> &files)
{
    // waiting maps a folder key to the files whose names depend on it, order keeps the keys in
    // first-seen order, open holds the folder to sync for each key, and opened_here owns the
    // folders this method opened until it returns.
    QHash<QString, QList<StagedFile *>> waiting;
    QHash<QString, const NoFollowFolder *> open;
    QList<QString> order;
    std::vector<std::unique_ptr<NoFollowFolder>> opened_here;
    for (StagedFile *file : files) {
        const NoFollowFolder &own = file->folder();
        if (!waiting.contains(own.path())) {
            order.append(own.path());
            open.insert(own.path(), &own);
        }
        waiting[own.path()].append(file);
        const QStringList &below = file->place().components;
        // Each folder created for the file added an entry to its parent, so parents are synced up
        // to folders_created levels. Example: components a, b, c with folders_created 2 give keys
        // for a/b (up 1) and a (up 2).
        for (int up = 1; up <= own.folders_created() && up <= below.size(); ++up) {
            const QStringList path_below = below.mid(0, below.size() - up);
            const QString key = base_path_ + u'/' + path_below.join(u'/');
            if (!waiting.contains(key)) {
                order.append(key);
                NoFollowFolder::Reach reach = NoFollowFolder::Reach::Failed;
                // When a folder cannot be reached its entry is null, and the loop below fails the
                // files that wait on it.
                opened_here.push_back(NoFollowFolder::open_existing(file->place().base, path_below, &reach));
                open.insert(key, opened_here.back().get());
            }
            waiting[key].append(file);
        }
    }
    for (const QString &key : std::as_const(order)) {
        const NoFollowFolder *folder = open.value(key);
        // A failed folder marks only files not failed yet, so a file keeps its first reason.
        if (folder && calls_->sync_folder(*folder))
            continue;
        for (StagedFile *file : waiting.value(key))
            if (file->error().isEmpty())
                file->mark_failed(not_flushed(folder ? folder->path() : key));
    }
}

// Example: 100 MiB at 20 MiB/s needs 5000 ms, times 4 gives 20 s, so only a sync longer than 20 s
// is slow; 1 MiB needs 50 ms, times 4 is 200 ms, so the 250 ms floor applies instead.
bool DurablePublisher::too_slow(Clock::duration took, qint64 bytes) const
{
    const auto needs = std::chrono::milliseconds(bytes * 1000 / kSlowSyncDiskBytesPerSecond);
    return took > std::max<Clock::duration>(kSlowSyncFloor, kSlowSyncFactor * needs);
}

} // namespace nolvar

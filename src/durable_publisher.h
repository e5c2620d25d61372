#pragma once

#include "durability_calls.h"
#include "sync_log.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nolvar {

class NoFollowFolder;
class StagedFile;

// Puts batches of whole downloads (StagedFile) under their names so that a power loss can never
// leave a name on bytes that did not reach the disk, nor lose a name once the batch is recorded:
// first every file's bytes are made durable, then every file is renamed, then the new names are
// made durable. How, depends on the storage folder's file system (DurabilityWay): on a local Linux
// file system one syncfs covers the whole batch, elsewhere each file and each folder that gained a
// name is synced on its own.
//
// syncfs also writes what other programs left unwritten on the same file system. A batch whose sync
// takes far longer than its own bytes need (kSlowSync*) makes the batches of the next minute take
// the per-file way.
//
// Writers call before_writing from any thread; publish runs on one thread at a time.
class DurablePublisher {
public:
    using Clock = std::chrono::steady_clock;

    // A whole-file-system sync is slow when it takes longer than this, and longer than
    // kSlowSyncFactor times the batch's bytes at kSlowSyncDiskBytesPerSecond.
    static constexpr std::chrono::milliseconds kSlowSyncFloor{250};
    static constexpr qint64 kSlowSyncDiskBytesPerSecond = 20 * 1024 * 1024;
    static constexpr int kSlowSyncFactor = 4;
    // How long the per-file way stands in after a slow sync, before syncfs is tried again.
    static constexpr std::chrono::seconds kEachFileAfterSlowSync{60};

    DurablePublisher(QString base_path, std::shared_ptr<DurabilityCalls> calls, SyncLog log);
    ~DurablePublisher();

    DurablePublisher(const DurablePublisher &) = delete;
    DurablePublisher &operator=(const DurablePublisher &) = delete;

    // Called by each writer before its first byte: opens, once, the storage folder's descriptor
    // through which syncfs reports the write-back errors that happen from then on. Returns the
    // count of such errors so far, which the staged file keeps: a file begun before an error was
    // reported is synced on its own, since the error may have been its own.
    quint64 before_writing();

    // Makes the files' bytes durable, renames each into place and makes the new names durable.
    // Each file ends published, or failed with the reason; a file that failed is never renamed
    // before its bytes are on disk.
    void publish(const std::vector<StagedFile *> &files);

private:
    DurabilityWay way_now(const StagedFile &first);
    void publish_whole_file_system(const std::vector<StagedFile *> &files, const NoFollowFolder &base);
    void publish_each_file(const std::vector<StagedFile *> &files, bool flush_device);
    std::vector<StagedFile *> sync_each_file(const std::vector<StagedFile *> &files, bool only_early_ones);
    std::vector<StagedFile *> rename_all(const std::vector<StagedFile *> &files);
    void sync_folders(const std::vector<StagedFile *> &files);
    bool too_slow(Clock::duration took, qint64 bytes) const;
    const NoFollowFolder *base() const;

    const QString base_path_;
    const std::shared_ptr<DurabilityCalls> calls_;
    const SyncLog log_;
    mutable std::mutex base_mutex_;
    std::unique_ptr<NoFollowFolder> base_; // opened before the first write, kept for syncfs
    std::atomic<quint64> error_epoch_{0};
    std::mutex publish_mutex_;
    std::optional<DurabilityWay> way_; // of the storage folder's file system, found at the first batch
    Clock::time_point each_file_until_{};
};

} // namespace nolvar

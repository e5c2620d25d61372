#pragma once

#include "helpers/file_lock.h"

#include <QString>
#include <chrono>

namespace nolvar {

// The lock that keeps two sync cycles of one user (the tray's timer, a "Sync Now", a
// sync-once from a shell) from running on the same history database and storage folder at
// once. It is an operating-system lock on a file beside the history database, dropped when its
// holder ends however it ends. Not recursive: a second holder in the same process waits like any
// other. Released when the object goes.
class SyncLock {
public:
    // The lock of the history database under `home_dir` (".nolvar_sync/data").
    explicit SyncLock(const QString &home_dir);
    ~SyncLock();

    SyncLock(const SyncLock &) = delete;
    SyncLock &operator=(const SyncLock &) = delete;

    // Takes the lock, waiting for it at most `wait`; true when held. False with a non-empty
    // error() when the lock file cannot be created or opened (that is no other sync).
    bool acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    void release();
    bool is_held() const { return lock_.is_held(); }
    // Why the last acquire() could not use the lock file; empty when it could.
    QString error() const { return lock_.error(); }
    // The process that holds the lock, when another does and says so; 0 otherwise.
    qint64 holder_pid() const { return lock_.holder_pid(); }
    QString path() const { return lock_.path(); }

    static QString path_for(const QString &home_dir);

private:
    FileLock lock_;
};

} // namespace nolvar

#pragma once

#include <QLockFile>
#include <QString>
#include <chrono>

namespace nolvar {

// The lock that keeps two sync cycles of one user (the tray's timer, a "Sync Now", a
// sync-once from a shell) from running on the same history database and storage folder at
// once. It is a lock file beside the history database; a lock left by a process that no longer
// runs (killed, crashed) is taken over. Not recursive: a second holder in the same process
// waits like any other. Released when the object goes.
class SyncLock {
public:
    // The lock of the history database under `home_dir` (".nolvar_sync/data").
    explicit SyncLock(const QString &home_dir);
    ~SyncLock();

    SyncLock(const SyncLock &) = delete;
    SyncLock &operator=(const SyncLock &) = delete;

    // Takes the lock, waiting for it at most `wait`; true when held.
    bool acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    void release();
    bool is_held() const { return lock_.isLocked(); }
    // The process that holds the lock, when another does and says so; 0 otherwise.
    qint64 holder_pid() const;
    QString path() const { return path_; }

    static QString path_for(const QString &home_dir);

private:
    QString path_;
    QLockFile lock_;
};

} // namespace nolvar

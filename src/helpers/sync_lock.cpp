#include "helpers/sync_lock.h"

#include <QDir>
#include <QFileInfo>

namespace nolvar {

SyncLock::SyncLock(const QString &home_dir) : path_(path_for(home_dir)), lock_(path_)
{
    // A sync may rightly last for hours: only a holder that no longer runs makes the lock stale.
    lock_.setStaleLockTime(0);
}

SyncLock::~SyncLock() = default;

QString SyncLock::path_for(const QString &home_dir)
{
    return QDir(home_dir.isEmpty() ? QDir::homePath() : home_dir).filePath(QStringLiteral(".nolvar_sync/data/sync.lock"));
}

bool SyncLock::acquire(std::chrono::milliseconds wait)
{
    if (lock_.isLocked())
        return true;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    return lock_.tryLock(static_cast<int>(wait.count()));
}

void SyncLock::release()
{
    if (lock_.isLocked())
        lock_.unlock();
}

qint64 SyncLock::holder_pid() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    return lock_.getLockInfo(&pid, &host, &application) ? pid : 0;
}

} // namespace nolvar

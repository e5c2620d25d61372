/*
 * A SyncLock is a FileLock on one fixed file under a home folder, and acquire reduces FileLock's
 * result to taken or not taken.
 */
#include "helpers/sync_lock.h"

#include <QDir>

namespace nolvar {

SyncLock::SyncLock(const QString &home_dir) : lock_(path_for(home_dir))
{
}

SyncLock::~SyncLock() = default;

QString SyncLock::path_for(const QString &home_dir)
{
    // An empty home_dir means the user's own home folder.
    return QDir(home_dir.isEmpty() ? QDir::homePath() : home_dir)
        .filePath(QStringLiteral(".nolvar_sync/data/sync.lock"));
}

bool SyncLock::acquire(std::chrono::milliseconds wait)
{
    return lock_.acquire(wait) == FileLock::Result::Acquired;
}

void SyncLock::release()
{
    lock_.release();
}

} // namespace nolvar

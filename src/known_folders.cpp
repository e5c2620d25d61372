/*
 * Each call holds the one mutex, so the workers of one store can test and add paths concurrently.
 */
#include "known_folders.h"

namespace nolvar {

bool KnownFolders::contains(const QString &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_.contains(path);
}

void KnownFolders::add(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.insert(path);
}

} // namespace nolvar

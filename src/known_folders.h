#pragma once

#include <QSet>
#include <QString>
#include <mutex>

namespace nolvar {

// The folders that one store has already created or opened on its way to a file. Such a folder
// is opened straight away next time instead of being created first: a storage folder of many
// small versions would otherwise ask the file system to create its project folder once per file.
// A folder removed since is created again on the way, as any missing folder is.
class KnownFolders {
public:
    bool contains(const QString &path) const;
    void add(const QString &path);

private:
    mutable std::mutex mutex_;
    QSet<QString> paths_;
};

} // namespace nolvar

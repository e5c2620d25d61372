#pragma once

#include "sync_log.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace nolvar {

// The files the store wrote, as later steps of a sync look at and remove them: a stored version
// that retention lets go, what an unfinished download left, the folders that became empty.
//
// A storage folder on a team share is writable by others, who may replace a project or version
// folder with a link to a folder of the user's. So nothing here follows a link below the storage
// folder: every removal and every look at a file happens in a folder reached from the storage
// folder with NoFollowFolder, as writes do. A link on the way removes nothing; a location outside
// the storage folder is never removed either. Each such location is logged once.
//
// Locations are <storage folder>/<project>/<version>/<file>. One recorded under another path of
// the current storage folder (a link to it, or the folder a link led to, as LocationClaims finds
// them) counts as inside it and is reached from the current path.
class StoredFiles {
public:
    enum class Outcome {
        Removed,
        NothingThere,
        LeftInPlace, // outside the storage folder, or a link on the way: the file is not ours to remove
        Failed,      // a folder at the location, access denied, the storage folder gone
    };

    StoredFiles(const QString &storage_root, SyncLog log);

    // Removes the file (or a link standing in its place) at `location`.
    Outcome remove_file(const QString &location) const;
    // Removes `start_dir` and the folders above it while they are empty, up to the storage folder
    // and never it; stops at the first that holds anything, is a link, or cannot be removed.
    void prune_empty_folders(const QString &start_dir) const;
    // The size of the plain file at `location`, reached without following a link below its storage
    // folder (the current one, or for a location outside it, the folder it was recorded in); nothing
    // when there is none.
    std::optional<qint64> file_size(const QString &location) const;

private:
    struct Place {
        QString root;
        QStringList below; // the components below `root`
    };
    // Where `path` lies below the current storage folder: by its text first, else, for a path
    // `depth` components below another path of the folder, by that path's resolved form.
    std::optional<Place> inside(const QString &path, int depth) const;
    enum class Reason { Outside, Link };
    void left_in_place(const QString &location, Reason why, const QString &link) const;

    class LoggedOnce;

    QString root_;
    SyncLog log_;
    std::shared_ptr<LoggedOnce> logged_;
};

} // namespace nolvar

/*
 * Removes, prunes and measures stored files through folders opened with NoFollowFolder from the
 * current storage folder. inside maps a location to that folder and its components below it, first
 * by text and then by resolving the part above the layout's fixed depth. Locations outside the
 * folder, or with a link on the way, are left in place and logged once per location through a
 * LoggedOnce that copies share.
 */
#include "stored_files.h"

#include "no_follow_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace nolvar {

namespace {

#ifdef Q_OS_WIN
// On Windows, components are compared without regard to case, so "/S/P" and "/s/p" match.
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseSensitive;
#endif

// Every location is <storage folder>/<project>/<version>/<file>.
constexpr int kLocationDepth = 3;
// Used for the folder to prune, which is <project>/<version>, one level above the file.
constexpr int kVersionFolderDepth = 2;

QStringList components_of(const QString &path)
{
    // Both root and path pass through this same step, so a leading "/" gives each an empty first
    // component, and the components line up.
    return QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed())).split(u'/');
}

bool starts_with(const QStringList &path, const QStringList &prefix)
{
    // The path must be strictly longer than the prefix, so the storage folder itself is never
    // inside itself.
    if (path.size() <= prefix.size())
        return false;
    for (qsizetype k = 0; k < prefix.size(); ++k)
        if (path[k].compare(prefix[k], kNameCase) != 0)
            return false;
    return true;
}

} // namespace

// What has been logged as left in place, so that a location is named once however often a sync,
// or each download's clean-up, meets it.
class StoredFiles::LoggedOnce {
public:
    bool first_time(const QString &location)
    {
        // The mutex serialises callers sharing this set; insertion happens under the same lock as
        // the check, so one location passes only once.
        QMutexLocker lock(&mutex_);
        if (logged_.contains(location))
            return false;
        logged_.insert(location);
        return true;
    }

private:
    QMutex mutex_;
    QSet<QString> logged_;
};

StoredFiles::StoredFiles(const QString &storage_root, SyncLog log)
    : root_(storage_root), log_(log), logged_(std::make_shared<LoggedOnce>())
{
}

std::optional<StoredFiles::Place> StoredFiles::inside(const QString &path, int depth) const
{
    if (root_.trimmed().isEmpty() || path.trimmed().isEmpty())
        return std::nullopt;
    const QStringList parts = components_of(path);
    const QStringList root_parts = components_of(root_);
    if (starts_with(parts, root_parts))
        return Place{root_, parts.mid(root_parts.size())};
    // Needs at least one component above the layout's depth to stand for a recorded storage
    // folder.
    if (parts.size() <= depth)
        return std::nullopt;
    // Resolving follows links, but only those above the layout's folders: the path's storage folder
    // as it was recorded, which the user chose.
    const QString recorded_root = parts.mid(0, parts.size() - depth).join(u'/');
    const QString real = QFileInfo(recorded_root).canonicalFilePath();
    // canonicalFilePath is empty when the path does not exist, so a vanished recorded root never
    // matches.
    if (real.isEmpty() || real != QFileInfo(root_).canonicalFilePath())
        return std::nullopt;
    // The remaining components are reached from the current root_, not from the recorded path.
    return Place{root_, parts.mid(parts.size() - depth)};
}

StoredFiles::Outcome StoredFiles::remove_file(const QString &location) const
{
    const std::optional<Place> place = inside(location, kLocationDepth);
    if (!place) {
        left_in_place(location, Reason::Outside, QString());
        return Outcome::LeftInPlace;
    }
    // A storage folder that is gone (a share that dropped out) says nothing about its files.
    if (!QFileInfo(root_).isDir())
        return Outcome::Failed;
    NoFollowFolder::Reach reach = NoFollowFolder::Reach::Failed;
    QString link;
    const std::unique_ptr<NoFollowFolder> folder =
        NoFollowFolder::open_existing(place->root, place->below.mid(0, place->below.size() - 1), &reach, &link);
    switch (reach) {
    case NoFollowFolder::Reach::Opened:
        break;
    case NoFollowFolder::Reach::Missing:
        return Outcome::NothingThere;
    case NoFollowFolder::Reach::Link:
        left_in_place(location, Reason::Link, link);
        return Outcome::LeftInPlace;
    case NoFollowFolder::Reach::Failed:
        return Outcome::Failed;
    }
    switch (folder->remove_file(place->below.last())) {
    case NoFollowFolder::Removal::Removed:
        return Outcome::Removed;
    case NoFollowFolder::Removal::Missing:
        return Outcome::NothingThere;
    case NoFollowFolder::Removal::Failed:
        break;
    }
    return Outcome::Failed;
}

void StoredFiles::prune_empty_folders(const QString &start_dir) const
{
    const std::optional<Place> place = inside(start_dir, kVersionFolderDepth);
    if (!place)
        return;
    // Works from the deepest folder up. With below ["p", "v"], the first pass opens root/p and
    // removes "v", the next opens root and removes "p"; k never reaches 0, so the root stays.
    for (qsizetype k = place->below.size(); k > 0; --k) {
        NoFollowFolder::Reach reach = NoFollowFolder::Reach::Failed;
        const std::unique_ptr<NoFollowFolder> parent =
            NoFollowFolder::open_existing(place->root, place->below.mid(0, k - 1), &reach);
        if (!parent || !parent->remove_empty_folder(place->below[k - 1]))
            return;
    }
}

std::optional<qint64> StoredFiles::file_size(const QString &location) const
{
    std::optional<Place> place = inside(location, kLocationDepth);
    if (!place) {
        const QStringList parts = components_of(location);
        if (parts.size() <= kLocationDepth)
            return std::nullopt;
        // A location outside the current folder is measured from the root it was recorded under,
        // taking its last three components as the layout.
        place = Place{parts.mid(0, parts.size() - kLocationDepth).join(u'/'), parts.mid(parts.size() - kLocationDepth)};
    }
    NoFollowFolder::Reach reach = NoFollowFolder::Reach::Failed;
    const std::unique_ptr<NoFollowFolder> folder =
        NoFollowFolder::open_existing(place->root, place->below.mid(0, place->below.size() - 1), &reach);
    return folder ? folder->file_size(place->below.last()) : std::nullopt;
}

void StoredFiles::left_in_place(const QString &location, Reason why, const QString &link) const
{
    // A repeat of the same location, from any copy sharing logged_, writes nothing.
    if (!logged_->first_time(location))
        return;
    if (why == Reason::Link)
        log_.warning(QStringLiteral("Left %s in place: '%s' on its way is a link, and nothing is removed through a "
                                    "link"),
                     location, link);
    else
        log_.info(QStringLiteral("Left %s in place: it lies outside the storage folder %s"), location, root_);
}

} // namespace nolvar

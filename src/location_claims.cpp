/*
 * Tracks which version holds which stored file so that no two versions are written to one
 * location. Built from history rows, it keeps its own map of recorded locations and holders. Built
 * on a database, it asks the database for recorded locations and held keys, and keeps only the
 * claims added through claim. When the storage folder is reachable by several paths that resolve
 * to one real folder, a location is checked under every one of those spellings.
 */
#include "location_claims.h"

#include "helpers/location_key.h"
#include "history_row_keys.h"
#include "project_database.h"

#include <QDir>
#include <QFileInfo>

namespace nolvar {

LocationClaims::LocationClaims(const QList<QVariantMap> &rows)
{
    for (const QVariantMap &row : rows) {
        const QString location = row.value(history_row::kLocation).toString();
        // Rows with a blank location record nothing for their version.
        if (!location.trimmed().isEmpty())
            record(location, row.value(history_row::kVersionId).toString());
    }
}

LocationClaims::LocationClaims(ProjectDatabase &database, const QString &storage_folder) : database_(&database)
{
    // With a blank folder no other spellings are searched, so each location is compared by its own
    // key.
    if (!storage_folder.trimmed().isEmpty())
        find_other_paths_of(storage_folder);
}

namespace {

// Every recorded location is <storage folder>/<project>/<version>/<file>.
constexpr int kComponentsBelowStorageFolder = 3;

// Strips three components, so "/s/p/v/f" gives "/s". "/p/v/f" gives an empty string, because the
// third cut would leave nothing before the slash at 0.
QString storage_folder_of(const QString &location)
{
    QString folder = QDir::cleanPath(QDir::fromNativeSeparators(location.trimmed()));
    for (int k = 0; k < kComponentsBelowStorageFolder; ++k) {
        const qsizetype slash = folder.lastIndexOf(u'/');
        if (slash <= 0)
            return QString();
        folder.truncate(slash);
    }
    return folder;
}

} // namespace

// The history names its storage folders only within its locations, so they are found one at a
// time: each look-up skips the folders already found and reads the key index between them. A
// history rarely knows more than a few, and the search stops after kMaxFolders.
void LocationClaims::find_other_paths_of(const QString &storage_folder)
{
    constexpr int kMaxFolders = 32;
    const QString real = QFileInfo(storage_folder).canonicalFilePath();
    // A folder that does not exist has no canonical path, so no other spellings are gathered.
    if (real.isEmpty())
        return;
    const QString real_key = location_key(real);
    folder_keys_.append(location_key(storage_folder));
    // The trailing slash skips only locations below the folder, not a sibling such as "/s2".
    QStringList skipped{folder_keys_.first() + u'/'};
    for (int found = 0; found < kMaxFolders; ++found) {
        const QString location = database_->recorded_location_outside(skipped);
        if (location.isEmpty())
            break;
        const QString folder = storage_folder_of(location);
        if (folder.isEmpty()) {
            // Skipping this one location lets the next look-up move past it.
            skipped.append(location_key(location));
            continue;
        }
        skipped.append(location_key(folder) + u'/');
        // A folder that resolves elsewhere is still skipped but is not added as a spelling.
        if (location_key(QFileInfo(folder).canonicalFilePath()) == real_key)
            folder_keys_.append(location_key(folder));
    }
    if (folder_keys_.size() == 1)
        folder_keys_.clear(); // no other path: a location is its own key
}

QStringList LocationClaims::spellings(const QString &location) const
{
    const QString key = location_key(location);
    for (const QString &folder : folder_keys_) {
        // The slash check keeps "/s" from matching "/s2/p/v/f".
        if (key.size() > folder.size() && key.startsWith(folder) && key[folder.size()] == u'/') {
            const QString below = key.sliced(folder.size());
            QStringList keys;
            // The storage folder's own spelling comes first, and file_key relies on that to give
            // one key per file.
            for (const QString &other : folder_keys_)
                keys.append(other + below);
            return keys;
        }
    }
    return {key};
}

QString LocationClaims::file_key(const QString &location) const
{
    return spellings(location).first();
}

QString LocationClaims::recorded_location(const QString &version_id) const
{
    return database_ ? database_->get_recorded_location(version_id) : recorded_.value(version_id);
}

bool LocationClaims::taken_by_other(const QString &location, const QString &version_id) const
{
    for (const QString &key : spellings(location)) {
        const auto found = holders_.constFind(key);
        if (found != holders_.constEnd())
            for (const QString &holder : *found)
                if (holder != version_id)
                    return true;
        if (database_ && database_->location_key_held_by_other(key, version_id))
            return true;
    }
    return false;
}

void LocationClaims::claim(const QString &location, const QString &version_id)
{
    add(location, version_id);
}

void LocationClaims::record(const QString &location, const QString &version_id)
{
    // Forgetting first drops the version's earlier location and claims, so a new record replaces
    // them.
    forget(version_id);
    if (database_)
        return; // the database's row says it already
    recorded_.insert(version_id, location);
    add(location, version_id);
}

void LocationClaims::forget(const QString &version_id)
{
    for (const QString &key : keys_of_version_.take(version_id)) {
        auto found = holders_.find(key);
        if (found == holders_.end())
            continue;
        found->remove(version_id);
        // Empty holder sets are erased, so every key left in holders_ has a holder.
        if (found->isEmpty())
            holders_.erase(found);
    }
    recorded_.remove(version_id);
}

void LocationClaims::add(const QString &location, const QString &version_id)
{
    const QString key = file_key(location);
    holders_[key].insert(version_id);
    keys_of_version_[version_id].insert(key);
}

} // namespace nolvar

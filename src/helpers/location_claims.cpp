/*
 * Maps each location key to the set of versions holding it. It also keeps the reverse map from
 * each version to its keys, which forget uses to clear them, and each version's recorded location.
 * record replaces a version's whole state, while claim only adds to it.
 */
#include "helpers/location_claims.h"

#include "history_row_keys.h"

#include <QDir>

namespace nolvar {

LocationClaims::LocationClaims(const QList<QVariantMap> &rows)
{
    for (const QVariantMap &row : rows) {
        const QString location = row.value(history_row::kLocation).toString();
        // Rows with a blank location hold nothing.
        if (!location.trimmed().isEmpty())
            record(location, row.value(history_row::kVersionId).toString());
    }
}

QString LocationClaims::key_of(const QString &location)
{
    // On Windows, " Main\docs " and "main/docs" get one key. On other platforms, letter case stays
    // as written.
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(location.trimmed()));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return cleaned.toCaseFolded();
#else
    return cleaned;
#endif
}

QString LocationClaims::recorded_location(const QString &version_id) const
{
    return recorded_.value(version_id);
}

bool LocationClaims::taken_by_other(const QString &location, const QString &version_id) const
{
    const auto found = holders_.constFind(key_of(location));
    if (found == holders_.constEnd())
        return false;
    // The asking version's own hold does not count; only a different holder makes the location
    // taken.
    for (const QString &holder : *found)
        if (holder != version_id)
            return true;
    return false;
}

void LocationClaims::claim(const QString &location, const QString &version_id)
{
    add(location, version_id);
}

void LocationClaims::record(const QString &location, const QString &version_id)
{
    // forget drops every key the version holds, its claims included, so afterwards the version
    // holds only the new location.
    forget(version_id);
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
        if (found->isEmpty())
            holders_.erase(found);
    }
    recorded_.remove(version_id);
}

void LocationClaims::add(const QString &location, const QString &version_id)
{
    const QString key = key_of(location);
    holders_[key].insert(version_id);
    keys_of_version_[version_id].insert(key);
}

} // namespace nolvar

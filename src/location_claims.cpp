#include "location_claims.h"

#include "helpers/location_key.h"
#include "history_row_keys.h"
#include "project_database.h"

#include <QDir>

namespace nolvar {

LocationClaims::LocationClaims(const QList<QVariantMap> &rows)
{
    for (const QVariantMap &row : rows) {
        const QString location = row.value(history_row::kLocation).toString();
        if (!location.trimmed().isEmpty())
            record(location, row.value(history_row::kVersionId).toString());
    }
}

LocationClaims::LocationClaims(ProjectDatabase &database) : database_(&database)
{
}

QString LocationClaims::key_of(const QString &location)
{
    return location_key(location);
}

QString LocationClaims::recorded_location(const QString &version_id) const
{
    return database_ ? database_->get_recorded_location(version_id) : recorded_.value(version_id);
}

bool LocationClaims::taken_by_other(const QString &location, const QString &version_id) const
{
    const QString key = key_of(location);
    const auto found = holders_.constFind(key);
    if (found != holders_.constEnd())
        for (const QString &holder : *found)
            if (holder != version_id)
                return true;
    return database_ && database_->location_key_held_by_other(key, version_id);
}

void LocationClaims::claim(const QString &location, const QString &version_id)
{
    add(location, version_id);
}

void LocationClaims::record(const QString &location, const QString &version_id)
{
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

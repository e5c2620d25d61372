#include "project_database.h"

#include "helpers/location_key.h"

#include <algorithm>

namespace nolvar {

void ProjectDatabase::save_versions(const QString &project_id, const QList<StoredVersion> &stored)
{
    for (const StoredVersion &one : stored)
        save_version(project_id, one.version, one.location);
}

QVariantMap ProjectDatabase::get_newest_history_row()
{
    return get_history().value(0);
}

qint64 ProjectDatabase::count_history_rows()
{
    return get_history().size();
}

QString ProjectDatabase::get_recorded_location(const QString &version_id)
{
    for (const QVariantMap &row : get_recorded_locations())
        if (row.value(QStringLiteral("version_id")).toString() == version_id) {
            const QString location = row.value(QStringLiteral("location")).toString();
            return location.trimmed().isEmpty() ? QString() : location;
        }
    return QString();
}

bool ProjectDatabase::location_key_held_by_other(const QString &key, const QString &version_id)
{
    if (key.isEmpty())
        return false;
    for (const QVariantMap &row : get_recorded_locations())
        if (row.value(QStringLiteral("version_id")).toString() != version_id &&
            location_key(row.value(QStringLiteral("location")).toString()) == key)
            return true;
    return false;
}

QString ProjectDatabase::recorded_location_outside(const QStringList &key_prefixes)
{
    for (const QVariantMap &row : get_recorded_locations()) {
        const QString location = row.value(QStringLiteral("location")).toString();
        const QString key = location_key(location);
        if (!location.trimmed().isEmpty() &&
            std::none_of(key_prefixes.begin(), key_prefixes.end(),
                         [&](const QString &prefix) { return key.startsWith(prefix); }))
            return location;
    }
    return QString();
}

} // namespace nolvar

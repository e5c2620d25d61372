/*
 * Decides whether sync settings are complete enough to run a sync by listing what they lack. The
 * storage folder is chosen by storage type, and saved_storage_folder rebuilds only the type and
 * both paths from the settings store, so the folder can be found without reading credentials.
 * sync_settings_complete is the same test reduced to yes or no.
 */
#include "ui/client_mvp/presenter/data_sources/sync_readiness.h"

#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"

namespace nolvar {

QString storage_folder_of(const SyncSettings &settings)
{
    switch (settings.storage_type) {
    case 0:
        return settings.local_path.trimmed();
    case 1:
        return settings.network_path.trimmed();
    default:
        return QString();
    }
}

QList<MissingSetting> missing_sync_settings(const SyncSettings &settings)
{
    QList<MissingSetting> missing;
    if (settings.username.trimmed().isEmpty())
        missing.append(MissingSetting::Username);
    if (settings.password.trimmed().isEmpty())
        missing.append(MissingSetting::Password);
    // An unknown type is reported alone, without StorageFolder, since such a type names no folder
    // to check: type 2 with both paths filled in gives only StorageType.
    if (settings.storage_type != 0 && settings.storage_type != 1)
        missing.append(MissingSetting::StorageType);
    else if (storage_folder_of(settings).isEmpty())
        missing.append(MissingSetting::StorageFolder);
    return missing;
}

QString saved_storage_folder(const QtSettingsStore &store)
{
    SyncSettings settings;
    settings.storage_type = store.load_number(settings_keys::kStorageType, 0, 1000);
    settings.local_path = store.load_text(settings_keys::kLocalPath);
    settings.network_path = store.load_text(settings_keys::kNetworkPath);
    return storage_folder_of(settings);
}

bool sync_settings_complete(const SyncSettings &settings)
{
    return missing_sync_settings(settings).isEmpty();
}

} // namespace nolvar

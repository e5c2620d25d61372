#pragma once

#include "ui/client_mvp/model/entities.h"

#include <QList>
#include <QString>

namespace nolvar {

class QtSettingsStore;

// What saved settings lack before a sync can run with them.
enum class MissingSetting {
    Username,      // empty or only white space
    Password,      // empty or only white space (the sync manager trims it)
    StorageType,   // a storage type that names no folder (neither 0 nor 1)
    StorageFolder, // the folder of the storage type is empty or only white space
};

// The folder a sync stores into: the local path for storage type 0, the network path for 1,
// trimmed; empty for any other type.
QString storage_folder_of(const SyncSettings &settings);
// The same from the settings file alone, without the credential store: for what needs no password.
QString saved_storage_folder(const QtSettingsStore &store);

// The one rule for "is the sync configured": the sync engine, the application, `sync-once` and the
// settings printer all ask it. The cloud address is not part of it: without one the default
// endpoint serves.
QList<MissingSetting> missing_sync_settings(const SyncSettings &settings);
bool sync_settings_complete(const SyncSettings &settings);

} // namespace nolvar

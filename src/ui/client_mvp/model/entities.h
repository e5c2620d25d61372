#pragma once

#include "helpers/network_options.h"

#include <QString>

class QDebug;

namespace nolvar {

// The user's settings as they travel between the settings window, the store and the sync engine.
// Texts are kept exactly as typed; whoever uses them decides about trimming.
struct SyncSettings {
    QString username; // also the account under which the password sits in the credential store
    QString password;
    QString api_url;
    int storage_type = 0; // 0: local_path, 1: network_path, anything else: no storage folder
    QString local_path;
    QString network_path;
    QString cloud_site;         // shown and stored only
    QString cloud_library;      // shown and stored only
    int sync_interval = 30;     // minutes
    int download_limit_kib = 0; // KiB/s shared by a sync's downloads; 0: unlimited
    // Proxy and extra trusted certificates; the proxy password sits in the credential store.
    NetworkOptions network;

    bool operator==(const SyncSettings &) const = default;
};

// One all-text row of the History window.
struct HistoryEntry {
    QString project = QStringLiteral("Unknown Project");
    QString version;
    QString commit_message;
    QString timestamp;   // local display text
    QString size;        // display text, e.g. "12 KB"
    QString ide_type;    // the project's vendor identifier
    QString ide_version; // the project's IDE configuration identifier
    QString path;        // where the version file is stored
    QString sha256;      // the stored file's SHA-256 (64 hex digits); empty when none is recorded

    bool operator==(const HistoryEntry &) const = default;
};

// For test failures and debugging. The password is never printed, only whether there is one.
QDebug operator<<(QDebug debug, const SyncSettings &settings);
QDebug operator<<(QDebug debug, const HistoryEntry &entry);

} // namespace nolvar

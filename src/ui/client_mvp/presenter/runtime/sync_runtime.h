#pragma once

#include "ui/client_mvp/model/entities.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace nolvar {

class HistoryGateway;
class LoggingManager;
class QtSettingsStore;
class ServiceFactory;
class SyncEngine;
class SyncProgress;

// Owns the services a sync and a filter refresh run through: the settings store, the sync engine,
// the history gateway and the log they write to. Background threads reach it through a shared_ptr,
// so that a refresh still running when the application ends never outlives what it uses.
//
// The engine loads the settings when it is built. When that fails (the credential store cannot be
// reached, say), the runtime stays "not started" and answers like a disconnected engine; the next
// sync or settings save tries again. Safe to use from any thread.
class SyncRuntime {
public:
    // `home_dir` empty: the user's home folder. `factory` builds the engine's services and the
    // client of the sign-in check; null: the application's own.
    SyncRuntime(std::shared_ptr<QtSettingsStore> settings_store, std::shared_ptr<LoggingManager> log,
                const QString &home_dir = QString(), std::shared_ptr<ServiceFactory> factory = nullptr);
    ~SyncRuntime();

    SyncRuntime(const SyncRuntime &) = delete;
    SyncRuntime &operator=(const SyncRuntime &) = delete;

    // Builds the engine and the gateway unless built. Throws what loading the settings throws.
    HistoryGateway &start();
    bool is_started() const { return gateway_ready_.load() != nullptr; }
    // The gateway once started, else null; never builds.
    HistoryGateway *gateway_if_started() const { return gateway_ready_.load(); }

    // Starts when needed, then lets the engine apply the given settings or those in the store;
    // returns what it applied. Throws what loading the settings throws.
    SyncSettings update_from_settings(const std::optional<SyncSettings> &settings = std::nullopt);

    // Signs in with the settings' account at the address the sync would use, with a client of its
    // own, and returns why that failed; empty when it worked or when the settings name no account.
    // The runtime is left as it was. Blocks on the network: never call it on the UI thread.
    QString sign_in_problem(const SyncSettings &settings);

    // How far the running sync has come; counted by every sync the runtime runs.
    std::shared_ptr<const SyncProgress> sync_progress() const { return progress_; }

    QtSettingsStore &settings_store() const { return *settings_store_; }
    // The folder that holds ".nolvar_sync"; empty: the user's home.
    const QString &home_dir() const { return home_dir_; }

private:
    std::shared_ptr<QtSettingsStore> settings_store_;
    std::shared_ptr<LoggingManager> log_;
    QString home_dir_;
    std::shared_ptr<ServiceFactory> factory_;
    const std::shared_ptr<SyncProgress> progress_;

    std::mutex start_mutex_; // one build at a time
    std::unique_ptr<SyncEngine> engine_;
    std::unique_ptr<HistoryGateway> gateway_;
    std::atomic<HistoryGateway *> gateway_ready_{nullptr}; // published once engine_ and gateway_ exist
};

} // namespace nolvar

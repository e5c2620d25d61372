/*
 * Creates the sync engine and its history gateway lazily, at most once, from the settings store,
 * the log and the home directory, and forwards settings updates to that engine.
 */
#include "ui/client_mvp/view/qt/sync_runtime.h"

#include "helpers/logger.h"
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"

#include <utility>

namespace nolvar {

SyncRuntime::SyncRuntime(std::shared_ptr<QtSettingsStore> settings_store, std::shared_ptr<LoggingManager> log,
                         const QString &home_dir)
    : settings_store_(std::move(settings_store)), log_(std::move(log)), home_dir_(home_dir)
{
}

SyncRuntime::~SyncRuntime() = default;

HistoryGateway &SyncRuntime::start()
{
    // Fast path: the atomic pointer is stored only after the gateway is built, so a caller that
    // sees it can skip the mutex. Others recheck engine_ under the lock.
    if (HistoryGateway *ready = gateway_ready_.load())
        return *ready;
    const std::lock_guard lock(start_mutex_);
    if (!engine_) {
        engine_ = std::make_unique<SyncEngine>(*settings_store_, log_.get(), nullptr, home_dir_);
        gateway_ = std::make_unique<HistoryGateway>(*engine_);
        gateway_ready_.store(gateway_.get());
    }
    return *gateway_;
}

SyncSettings SyncRuntime::update_from_settings(const std::optional<SyncSettings> &settings)
{
    // start() makes sure engine_ exists before it is dereferenced.
    start();
    return engine_->update_from_settings(settings);
}

} // namespace nolvar

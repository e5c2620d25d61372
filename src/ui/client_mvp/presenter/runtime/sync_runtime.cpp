/*
 * Builds the sync engine and its history gateway on first need, and checks sign-ins for the
 * Settings window. start takes a lock-free path once the gateway is published and otherwise builds
 * under start_mutex_. update_from_settings and sign_in_problem both call start first, so either
 * can be the call that builds the engine. The sign-in check makes a client of its own through the
 * factory and reads only its token and last error.
 */
#include "ui/client_mvp/presenter/runtime/sync_runtime.h"

#include "default_service_factory.h"
#include "helpers/logger.h"
#include "helpers/sync_errors.h"
#include "sync_progress.h"
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"

#include <utility>

namespace nolvar {

namespace {

// The sign-in check downloads nothing, so the client's idle time-out never comes into play.
constexpr int kSignInCheckDownloadIdleTimeoutSeconds = 20;

} // namespace

// A null factory becomes a DefaultServiceFactory; progress_ is made once here and handed to the
// engine when start builds it.
SyncRuntime::SyncRuntime(std::shared_ptr<QtSettingsStore> settings_store, std::shared_ptr<LoggingManager> log,
                         const QString &home_dir, std::shared_ptr<ServiceFactory> factory)
    : settings_store_(std::move(settings_store)), log_(std::move(log)), home_dir_(home_dir),
      factory_(factory ? std::move(factory) : std::make_shared<DefaultServiceFactory>()),
      progress_(std::make_shared<SyncProgress>())
{
}

SyncRuntime::~SyncRuntime() = default;

HistoryGateway &SyncRuntime::start()
{
    // Fast path once the gateway is published; callers that find it null take the lock, and a
    // second caller waiting there finds engine_ already built.
    if (HistoryGateway *ready = gateway_ready_.load())
        return *ready;
    const std::lock_guard lock(start_mutex_);
    if (!engine_) {
        engine_ = std::make_unique<SyncEngine>(*settings_store_, log_.get(), factory_, home_dir_);
        engine_->set_sync_progress(progress_);
        gateway_ = std::make_unique<HistoryGateway>(*engine_);
        // Published last, after both objects exist, so a thread that loads a non-null pointer
        // finds them complete. If building the engine throws, nothing is published and the next
        // call tries again.
        gateway_ready_.store(gateway_.get());
    }
    return *gateway_;
}

SyncSettings SyncRuntime::update_from_settings(const std::optional<SyncSettings> &settings)
{
    start();
    return engine_->update_from_settings(settings);
}

QString SyncRuntime::sign_in_problem(const SyncSettings &settings)
{
    // Trimmed as the sync manager trims them, so the check signs in exactly as the sync will.
    const QString username = settings.username.trimmed();
    const QString password = settings.password.trimmed();
    if (username.isEmpty() || password.isEmpty())
        return QString();
    start();
    const QString api_url = engine_->resolve_api_url(settings);
    std::shared_ptr<APIManager> client;
    // Only SyncError becomes a message here; anything else the factory throws leaves this
    // function.
    try {
        client = factory_->make_api_manager(username, password, api_url, kSignInCheckDownloadIdleTimeoutSeconds,
                                            settings.network, log_.get());
    } catch (const SyncError &error) {
        // The network options could not be used (a certificates file gone since it was chosen).
        return QStringLiteral("Signing in to %1 failed: %2").arg(api_url, error.message());
    }
    if (!client->access_token().isEmpty())
        return QString();
    const QString reason = client->last_error();
    return QStringLiteral("Signing in to %1 failed%2").arg(api_url, reason.isEmpty() ? QString() : u": " + reason);
}

} // namespace nolvar

/*
 * Declares the implementation of ServiceFactory that the application uses. Callers ask it for an
 * API client, a store and a database, and hold each through the shared interface pointer it
 * returns.
 */
#pragma once

#include "service_factory.h"

namespace nolvar {

// The application's services: the GraphQL cloud client, the local folder store and
// the SQLite history database.
class DefaultServiceFactory : public ServiceFactory {
public:
    // Short form of the overload below, for callers without network settings.
    std::shared_ptr<APIManager> make_api_manager(const QString &username, const QString &password,
                                                 const QString &api_url, int download_idle_timeout_seconds,
                                                 LoggingManager *logger) override;
    // Also takes network settings, which become the HTTP client's options.
    std::shared_ptr<APIManager> make_api_manager(const QString &username, const QString &password,
                                                 const QString &api_url, int download_idle_timeout_seconds,
                                                 const NetworkOptions &network, LoggingManager *logger) override;
    std::shared_ptr<StorageStrategy> make_storage(const QString &storage_path, LoggingManager *logger) override;
    std::shared_ptr<ProjectDatabase> make_database(const QString &db_path, LoggingManager *logger) override;
};

} // namespace nolvar

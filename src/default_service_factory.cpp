/*
 * Builds the concrete services behind the ServiceFactory interface: a GraphQL client for the cloud
 * API, a local folder store and a SQLite history database. Each is returned as a new shared
 * pointer that lives as long as its holders keep it.
 */
#include "default_service_factory.h"

#include "graphql_api_manager.h"
#include "local_storage_strategy.h"
#include "sqlite_project_database.h"

namespace nolvar {

std::shared_ptr<APIManager> DefaultServiceFactory::make_api_manager(const QString &username, const QString &password,
                                                                    const QString &api_url,
                                                                    int download_idle_timeout_seconds,
                                                                    LoggingManager *logger)
{
    // Forwards with default-constructed NetworkOptions, so both overloads build the client along
    // one path.
    return make_api_manager(username, password, api_url, download_idle_timeout_seconds, NetworkOptions{}, logger);
}

std::shared_ptr<APIManager> DefaultServiceFactory::make_api_manager(const QString &username, const QString &password,
                                                                    const QString &api_url,
                                                                    int download_idle_timeout_seconds,
                                                                    const NetworkOptions &network,
                                                                    LoggingManager *logger)
{
    HttpClientOptions options;
    options.network = network;
    auto client = std::make_shared<GraphQLManager>(username, password, QString(), api_url, logger, options);
    // The download idle timeout does not go through HttpClientOptions here, so it is set on the
    // built client before the client is handed out as an APIManager.
    client->set_download_idle_timeout_seconds(download_idle_timeout_seconds);
    return client;
}

// The store and the database get only their path and logger; nothing is opened or checked here
// beyond what their constructors do.
std::shared_ptr<StorageStrategy> DefaultServiceFactory::make_storage(const QString &storage_path,
                                                                     LoggingManager *logger)
{
    return std::make_shared<LocalStorageStrategy>(storage_path, logger);
}

std::shared_ptr<ProjectDatabase> DefaultServiceFactory::make_database(const QString &db_path, LoggingManager *logger)
{
    return std::make_shared<SQLiteProjectDatabase>(db_path, logger);
}

} // namespace nolvar

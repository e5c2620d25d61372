#pragma once

#include "api_manager.h"
#include "helpers/network_options.h"
#include "project_database.h"
#include "storage_strategy.h"

#include <QString>
#include <memory>

namespace nolvar {

class LoggingManager;

// Builds the three dependencies of the sync manager. The application's factory
// builds the cloud client, the local store and the SQLite database; tests hand
// in doubles. Each call builds a new object; errors are thrown, not returned.
class ServiceFactory {
public:
    virtual ~ServiceFactory() = default;

    // A client that signs in at once with the given credentials and an empty
    // access token; `download_idle_timeout_seconds` bounds the wait for data on
    // a download connection.
    virtual std::shared_ptr<APIManager> make_api_manager(const QString &username, const QString &password,
                                                         const QString &api_url, int download_idle_timeout_seconds,
                                                         LoggingManager *logger) = 0;
    // The same client reaching the service through `network` (proxy, extra trusted certificates).
    // Doubles that have no network of their own need not override it: it builds the client above.
    virtual std::shared_ptr<APIManager> make_api_manager(const QString &username, const QString &password,
                                                         const QString &api_url, int download_idle_timeout_seconds,
                                                         const NetworkOptions &network, LoggingManager *logger)
    {
        (void)network;
        return make_api_manager(username, password, api_url, download_idle_timeout_seconds, logger);
    }
    // A store on `storage_path`, which it creates when missing.
    virtual std::shared_ptr<StorageStrategy> make_storage(const QString &storage_path, LoggingManager *logger) = 0;
    // The history database at `db_path`, created with its folders and tables when missing.
    virtual std::shared_ptr<ProjectDatabase> make_database(const QString &db_path, LoggingManager *logger) = 0;
};

} // namespace nolvar

#pragma once

#include "api_manager.h"
#include "helpers/http_client.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace nolvar {

class HttpDownloadStream;

class LoggingManager;

// The cloud client: signs in, lists projects, versions and the tenant's
// vendors and IDE configurations over GraphQL, and streams version files.
// One instance serves the sync thread, its download workers and the filter
// refresh at the same time.
class GraphQLManager : public APIManager {
public:
    // Statuses after which a call signs in again and repeats once.
    static constexpr std::array<int, 2> AUTH_FAILURE_CODES{401, 403};
    static constexpr int DEFAULT_DOWNLOAD_IDLE_TIMEOUT_SECONDS = 20;

    // Signs in at once when no token is given.
    GraphQLManager(const QString &username, const QString &password, const QString &access_token = {},
                   const QString &api_url = {}, LoggingManager *logger = nullptr);
    // The same with HTTP options: the user's network options, and in tests a certificate they made.
    GraphQLManager(const QString &username, const QString &password, const QString &access_token,
                   const QString &api_url, LoggingManager *logger, const HttpClientOptions &http_options);
    ~GraphQLManager() override;
    GraphQLManager(const GraphQLManager &) = delete;
    GraphQLManager &operator=(const GraphQLManager &) = delete;

    bool authenticate() override;
    Listing<ProjectData> get_all_projects(const std::optional<QString> &updated_timestamp) override;
    Listing<ProjectVersion> get_all_versions(const QString &project_id,
                                             const std::optional<QString> &updated_timestamp) override;
    std::optional<QByteArray> download_content(const APIRequestData &api_data) override;
    std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData &api_data) override;
    std::unique_ptr<ByteChunkStream> download_stream_for(const DownloadRequest &request) override;
    bool download_file(const APIRequestData &api_data, const QString &download_path) override;
    QString get_access_token() override;
    Listing<ProjectVersionsBatch> get_all_versions_after(const QString &creation_timestamp) override;
    QVariantMap get_vendors_filters_list() override;

    // One GraphQL call to the base address followed by `endpoint`, repeated
    // once with a fresh token after an authorization failure.
    HttpResponse _send_graphql_request(const QString &endpoint, const QString &query, const QString &token,
                                       const QJsonObject &variables = {});

    QString username() const { return username_; }
    QString api_url() const { return api_url_; }
    // The token held now, without signing in.
    QString access_token() const override;
    QString last_error() const override;
    // The body of the most recent answer that was decoded.
    std::optional<QJsonValue> last_response() const;
    int download_idle_timeout_seconds() const { return download_idle_timeout_seconds_.load(); }
    // Ends the calls and downloads under way within a second, with NetworkError, and refuses
    // every later one: for shutting down while a sync waits on the network.
    void stop_transfers() override { http_.stop_transfers(); }
    bool transfers_stopped() const override { return http_.transfers_stopped(); }
    // Every refusal is logged besides, also those met while no sync runs (the sign-in on construction).
    void set_service_wait_hooks(ServiceWaitHooks hooks) override;
    QDateTime service_busy_until() const override { return http_.service_busy_until(); }
    void set_download_idle_timeout_seconds(int seconds) { download_idle_timeout_seconds_.store(seconds); }

private:
    struct ListingAnswer;

    QString sign_in_locked();
    // One listing call with the steps every listing shares: token, call,
    // failure status, decoding.
    ListingAnswer run_listing(const QString &endpoint, const QString &query, const QJsonObject &variables,
                              const QString &status_message, bool has_argument);
    // Records and logs a listing answer without data; returns the error text.
    QString report_empty_data(const ListingAnswer &answer, const QString &default_message, const QString &log_template);
    QJsonValue decode_answer(const HttpResponse &response);
    QString download_address(const APIRequestData &api_data) const;
    using RefusalNote = std::function<void(int status)>;
    std::unique_ptr<ByteChunkStream> open_download(const APIRequestData &api_data, const QList<QByteArray> &headers,
                                                   const RefusalNote &on_refused = {});
    // The stream, or null (after the error line, and after telling `on_refused` the status) when
    // the server refused the download.
    std::unique_ptr<ByteChunkStream> checked_download(std::unique_ptr<HttpDownloadStream> stream,
                                                      const RefusalNote &on_refused = {});
    void set_token(const QString &token);
    void record_error(const QString &message);

    const QString username_;
    const QString password_;
    const QString api_url_;
    LoggingManager *const logger_;
    HttpClient http_;
    std::atomic<int> download_idle_timeout_seconds_{DEFAULT_DOWNLOAD_IDLE_TIMEOUT_SECONDS};

    // Sign-ins run one at a time; a thread that finds one under way waits for its token.
    std::mutex sign_in_mutex_;
    mutable std::mutex state_mutex_;
    QString access_token_;
    QString last_error_;
    std::optional<QJsonValue> last_response_;
};

} // namespace nolvar

#include "helpers/http_client.h"

#include "helpers/curl_session.h"
#include "helpers/curl_transfer.h"
#include "helpers/http_download_stream.h"

namespace nolvar {

namespace {

constexpr qsizetype kChunkBytes = 1024 * 1024;

QList<QByteArray> authorization_headers(const QString &bearer_token)
{
    if (bearer_token.isEmpty())
        return {};
    return {QByteArrayLiteral("Authorization: Bearer ") + bearer_token.toUtf8()};
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : session_(std::make_shared<CurlSession>(options.ca_bundle_file.toLocal8Bit()))
{
}

HttpClient::~HttpClient() = default;

void HttpClient::initialise_library()
{
    CurlSession::initialise_library();
}

HttpResponse HttpClient::post_json(const QString &url, const QByteArray &json, const QString &bearer_token,
                                   std::chrono::milliseconds timeout)
{
    TransferRequest request;
    request.url = url.toUtf8();
    request.headers = authorization_headers(bearer_token);
    request.headers << QByteArrayLiteral("Content-Type: application/json")
                    << QByteArrayLiteral("Accept: application/json")
                    // Without this libcurl may wait for a "100 Continue" that many servers never send.
                    << QByteArrayLiteral("Expect:");
    request.post_body = json;
    request.connect_timeout = timeout;
    request.idle_timeout = timeout;

    CurlSession::Lease lease = session_->lease();
    CurlTransfer &transfer = lease.transfer();
    transfer.start(std::move(request));
    HttpResponse response;
    response.body = transfer.read_to_end();
    response.status = transfer.wait_for_status();
    return response;
}

std::unique_ptr<HttpDownloadStream> HttpClient::open_stream(const QString &url, const QString &bearer_token,
                                                            std::chrono::milliseconds connect_timeout,
                                                            std::chrono::milliseconds idle_timeout)
{
    TransferRequest request;
    request.url = url.toUtf8();
    request.headers = authorization_headers(bearer_token);
    request.connect_timeout = connect_timeout;
    request.idle_timeout = idle_timeout;
    request.chunk_limit = kChunkBytes;

    CurlSession::Lease lease = session_->lease();
    lease.transfer().start(std::move(request));
    const int status = lease.transfer().wait_for_status();
    return std::make_unique<HttpDownloadStream>(std::move(lease), status);
}

std::size_t HttpClient::cookie_count() const
{
    return session_->cookies().size();
}

} // namespace nolvar

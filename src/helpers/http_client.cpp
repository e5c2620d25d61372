/*
 * Sends JSON POSTs and opens streaming GETs through a shared CurlSession, whose leased transfers
 * carry each request. Every request first enters the ServiceGate for its address. A 429 or 503
 * reports the refusal to that gate and loops back to enter again; any other status marks the gate
 * answered and is returned. post_json_within_origin follows redirects by hand and checks each
 * target's origin before the body is sent again.
 */
#include "helpers/http_client.h"

#include "helpers/curl_session.h"
#include "helpers/curl_transfer.h"
#include "helpers/http_download_stream.h"
#include "helpers/service_gates.h"
#include "helpers/sync_errors.h"

#include <QUrl>

namespace nolvar {

namespace {

constexpr qsizetype kChunkBytes = 1024 * 1024;
// At most this many redirects are followed by post_json_within_origin; an eleventh one throws.
constexpr int kMaxRedirects = 10;

// "Too Many Requests" and "Service Unavailable": the service asks for time, not for another request.
bool asks_for_time(int status)
{
    return status == 429 || status == 503;
}

// An empty token sends no Authorization header at all, rather than an empty one.
QList<QByteArray> authorization_headers(const QString &bearer_token)
{
    if (bearer_token.isEmpty())
        return {};
    return {QByteArrayLiteral("Authorization: Bearer ") + bearer_token.toUtf8()};
}

} // namespace

// The session gets one immutable network setup, built from the user's options and the CA bundle
// path. The gates get the wait policy and its random source.
HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), session_(std::make_shared<CurlSession>(std::make_shared<const CurlNetworkSetup>(
                                        options_.network, options_.ca_bundle_file.toLocal8Bit()))),
      gates_(std::make_unique<ServiceGates>(options_.service_wait, options_.service_wait_random))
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
    return post(url, json, bearer_token, timeout, true, nullptr);
}

HttpResponse HttpClient::post_json_within_origin(const QString &url, const QByteArray &json,
                                                 std::chrono::milliseconds timeout)
{
    return post_json_within_origin(url, json, QString(), timeout);
}

HttpResponse HttpClient::post_json_within_origin(const QString &url, const QByteArray &json,
                                                 const QString &bearer_token, std::chrono::milliseconds timeout)
{
    QString target = url;
    for (int hop = 0;; ++hop) {
        QByteArray redirect;
        // Automatic following is turned off so that each hop's target can be checked before the
        // body goes there.
        HttpResponse response = post(target, json, bearer_token, timeout, false, &redirect);
        // A redirect address without a 3xx status, or a 3xx status without an address, ends the
        // loop and is returned as the answer.
        if (redirect.isEmpty() || response.status < 300 || response.status >= 400)
            return response;
        const QString next = QString::fromUtf8(redirect);
        // Each hop is compared with the first address, so a chain cannot drift to another origin
        // one step at a time. The error text keeps only the scheme, host and port of the refused
        // target.
        if (!same_origin(next, url))
            throw ForeignRedirectError(QStringLiteral("Refusing a redirect to another origin: %1")
                                           .arg(QUrl(next)
                                                    .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                              QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                                    .toString()));
        // hop counts the redirects already followed: at hop 10 a further redirect throws, so ten
        // are followed at most.
        if (hop >= kMaxRedirects)
            throw NetworkError(QStringLiteral("Too many redirects"));
        target = next;
    }
}

bool HttpClient::same_origin(const QString &a, const QString &b)
{
    const QUrl left(a);
    const QUrl right(b);
    const auto default_port = [](const QUrl &url) {
        return url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return left.isValid() && right.isValid() && !left.host().isEmpty() &&
           left.scheme().compare(right.scheme(), Qt::CaseInsensitive) == 0 &&
           left.host().compare(right.host(), Qt::CaseInsensitive) == 0 &&
           left.port(default_port(left)) == right.port(default_port(right));
}

HttpResponse HttpClient::post(const QString &url, const QByteArray &json, const QString &bearer_token,
                              std::chrono::milliseconds timeout, bool follow_redirects, QByteArray *redirect_url)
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
    request.follow_redirects = follow_redirects;
    request.max_body_bytes = options_.max_answer_bytes;
    apply_limits(request);

    // The gate is looked up once, and every retry after a 429 or 503 reuses it.
    ServiceGate &gate = gates_->gate_for(url);
    for (;;) {
        // Hooks are read again on each attempt, so hooks set during a wait apply to the next pass.
        const ServiceWaitHooks hooks = gates_->hooks();
        ServiceGate::Pass pass = gate.enter([this] { return session_->stopping(); }, hooks);
        CurlSession::Lease lease = session_->lease();
        CurlTransfer &transfer = lease.transfer();
        transfer.start(request);
        HttpResponse response;
        // The whole body is read before the status is taken, so the body of a refusal is read too.
        response.body = transfer.read_to_end();
        response.status = transfer.wait_for_status();
        if (asks_for_time(response.status)) {
            // The gate records the refusal together with any Retry-After seconds. The loop then
            // enters it again with a fresh lease.
            gate.refused(pass, response.status, transfer.retry_after_seconds(), hooks);
            continue;
        }
        gate.answered(pass, hooks);
        if (redirect_url)
            *redirect_url = transfer.redirect_url();
        return response;
    }
}

std::unique_ptr<HttpDownloadStream> HttpClient::open_stream(const QString &url, const QString &bearer_token,
                                                            std::chrono::milliseconds connect_timeout,
                                                            std::chrono::milliseconds idle_timeout,
                                                            const QList<QByteArray> &extra_headers,
                                                            std::shared_ptr<RateBudget> rate_budget)
{
    TransferRequest request;
    request.url = url.toUtf8();
    request.headers = authorization_headers(bearer_token) + extra_headers;
    request.connect_timeout = connect_timeout;
    request.idle_timeout = idle_timeout;
    request.chunk_limit = kChunkBytes;
    request.rate_budget = std::move(rate_budget);
    apply_limits(request);

    ServiceGate &gate = gates_->gate_for(url);
    for (;;) {
        const ServiceWaitHooks hooks = gates_->hooks();
        ServiceGate::Pass pass = gate.enter([this] { return session_->stopping(); }, hooks);
        CurlSession::Lease lease = session_->lease();
        lease.transfer().start(request);
        // Only the status is awaited here; the body stays in the transfer for the stream to read.
        const int status = lease.transfer().wait_for_status();
        if (asks_for_time(status)) {
            gate.refused(pass, status, lease.transfer().retry_after_seconds(), hooks);
            continue;
        }
        gate.answered(pass, hooks);
        // The lease, and the transfer it holds, move into the stream along with the status already
        // read.
        return std::make_unique<HttpDownloadStream>(std::move(lease), status);
    }
}

// Both post and open_stream call this, so the minimum-speed limits in the options apply to every
// transfer.
void HttpClient::apply_limits(TransferRequest &request) const
{
    request.minimum_speed_bytes_per_second = options_.minimum_speed_bytes_per_second;
    request.minimum_speed_window = options_.minimum_speed_window;
}

bool HttpClient::transfers_stopped() const
{
    return session_->stopping();
}

void HttpClient::stop_transfers()
{
    session_->stop_transfers();
}

void HttpClient::set_service_wait_hooks(ServiceWaitHooks hooks)
{
    gates_->set_hooks(std::move(hooks));
}

QDateTime HttpClient::service_busy_until() const
{
    return gates_->busy_until();
}

// Lets an outside easy handle use the same proxy and certificates as this client's own transfers.
void HttpClient::apply_network_options(CURL *easy) const
{
    session_->apply_network_options(easy);
}

std::size_t HttpClient::cookie_count() const
{
    return session_->cookies().size();
}

} // namespace nolvar

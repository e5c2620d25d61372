#pragma once

#include "helpers/network_options.h"
#include "helpers/service_gate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

// libcurl's easy handle, as curl.h declares it, without making every user of the client see libcurl.
typedef void CURL;

namespace nolvar {

class CurlSession;
class HttpDownloadStream;
class RateBudget;
class ServiceGates;
struct TransferRequest;

// The largest answer (after content decoding) that post_json accepts: a listing of many
// thousands of projects fits many times over, a compressed bomb does not.
inline constexpr qint64 kMaxAnswerBytes = 64LL * 1024 * 1024;
// A transfer (answer or download) that receives less than this on average over the window is
// abandoned: a server that sends a byte now and then never trips the idle time-out.
inline constexpr qint64 kMinimumSpeedBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kMinimumSpeedWindow{60};

struct HttpClientOptions {
    // A CA bundle that replaces the system's root authorities. Only tests set
    // it, to trust a certificate they made themselves; the application never
    // does, so the server's identity is always checked against the system.
    QString ca_bundle_file;
    // The proxy and the certificates trusted besides the system's roots, as the user set them.
    NetworkOptions network;
    // Tests shorten these to see a slow transfer abandoned in seconds.
    qint64 minimum_speed_bytes_per_second = kMinimumSpeedBytesPerSecond;
    std::chrono::milliseconds minimum_speed_window = kMinimumSpeedWindow;
    qint64 max_answer_bytes = kMaxAnswerBytes;
    // How requests wait when a host answers 429 or 503; tests shorten the limit and the spread.
    ServiceWaitPolicy service_wait;
    // Uniform in [0, 1) for the waits' spread; empty: a generator of the client's own.
    ServiceGate::Random service_wait_random;
};

// One finished HTTP exchange.
struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// The HTTP client of one cloud client: safe to use from any number of
// threads at once. Connections are kept open and reused, cookies the service
// sets come back on later requests, TLS is verified, redirects are followed
// (never from https to http, and the Authorization header stays with the
// host it was meant for), and content encodings are undone.
class HttpClient {
public:
    // Throws NetworkError when the network options cannot be used (an unreadable certificates file).
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // libcurl's process-wide set-up. Safe to call more than once; call it
    // before starting threads so that no thread races the first client.
    static void initialise_library();

    // POSTs a JSON body. `timeout` bounds making the connection and each wait
    // for data. Throws NetworkError (TimeoutError for time-outs and slow answers,
    // AnswerTooLargeError past max_answer_bytes) when the exchange does not
    // complete; any status is an answer.
    HttpResponse post_json(const QString &url, const QByteArray &json, const QString &bearer_token,
                           std::chrono::milliseconds timeout);
    // The same for a body that must reach no one but the addressed service (a password):
    // redirects within its origin are followed with the same body, and a redirect to another
    // scheme, host or port is refused with NetworkError before anything is sent there.
    HttpResponse post_json_within_origin(const QString &url, const QByteArray &json, std::chrono::milliseconds timeout);
    // The same with a bearer token: an answer trusted as the service's comes from its origin.
    HttpResponse post_json_within_origin(const QString &url, const QByteArray &json, const QString &bearer_token,
                                         std::chrono::milliseconds timeout);

    // Whether two absolute addresses share scheme, host and port (a missing port is the
    // scheme's default); letter case of scheme and host does not count.
    static bool same_origin(const QString &a, const QString &b);

    // GETs a body as a stream once the status is known. `idle_timeout` bounds
    // each wait for data, never the whole download. Throws NetworkError
    // (TimeoutError for time-outs) when no answer arrives.
    // `extra_headers` ("Name: value") go with the request; an "Accept-Encoding" among them
    // replaces the encodings the client asks for. `rate_budget`, when given, is the download
    // limit the body shares with other downloads.
    std::unique_ptr<HttpDownloadStream> open_stream(const QString &url, const QString &bearer_token,
                                                    std::chrono::milliseconds connect_timeout,
                                                    std::chrono::milliseconds idle_timeout,
                                                    const QList<QByteArray> &extra_headers = {},
                                                    std::shared_ptr<RateBudget> rate_budget = nullptr);

    // Puts this client's proxy and trusted certificates on an easy handle that some other driver
    // (a multi handle of its own) uses to reach the service; call it after curl_easy_reset and
    // before the transfer starts. The client's own transfers get them the same way.
    void apply_network_options(CURL *easy) const;

    // Cookies the service has set so far; for diagnostics and tests.
    std::size_t cookie_count() const;

    // Ends every transfer under way (within a second) and every later one at its start,
    // with NetworkError: for shutting down while a sync waits on the network.
    void stop_transfers();
    bool transfers_stopped() const;

    // Every request first passes its host's gate: after a 429 or 503 the host's requests wait for
    // what it asked (Retry-After, or a backoff without it) and are then sent again, as long as the
    // wait stays within the policy's in-sync limit; a longer one fails them with ServiceBusyError.
    // The hooks hear of the waits and can end them; the running sync sets them.
    void set_service_wait_hooks(ServiceWaitHooks hooks);
    // Until when a host asked for more than the in-sync limit, still to come; invalid otherwise.
    QDateTime service_busy_until() const;

private:
    void apply_limits(TransferRequest &request) const;

    HttpResponse post(const QString &url, const QByteArray &json, const QString &bearer_token,
                      std::chrono::milliseconds timeout, bool follow_redirects, QByteArray *redirect_url);

    HttpClientOptions options_;
    std::shared_ptr<CurlSession> session_;
    std::unique_ptr<ServiceGates> gates_;
};

} // namespace nolvar

#pragma once

#include "helpers/cookie_jar.h"
#include "helpers/curl_handles.h"

#include <QByteArray>
#include <QList>
#include <chrono>
#include <optional>

namespace nolvar {

class CurlSession;

// One HTTP exchange as the client wants it.
struct TransferRequest {
    QByteArray url;
    QList<QByteArray> headers; // "Name: value"
    std::optional<QByteArray> post_body;
    std::chrono::milliseconds connect_timeout{30000};
    // Longest wait for the next piece of data; not a limit on the whole exchange.
    std::chrono::milliseconds idle_timeout{30000};
    // Body bytes held at most before the transfer pauses for the reader; 0: never pause.
    qsizetype chunk_limit = 0;
    // Off: a redirect is the answer, and redirect_url() tells where it points.
    bool follow_redirects = true;
};

// One persistent easy handle driven by its own multi handle, used by one
// thread at a time for one request after another. Its connections stay open
// between requests. Driving the multi handle ourselves lets a download pause
// when the reader has a full chunk to take and measure its own idle time
// (libcurl's low-speed limit averages and fires late on a stalled server).
class CurlTransfer {
public:
    explicit CurlTransfer(CurlSession &session);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    // Throws NetworkError for an address that is not http:// or https://.
    void start(TransferRequest request);
    // Waits until the final answer's status line and headers are in (after
    // redirects) or the exchange ended; returns the status.
    int wait_for_status();
    // The next non-empty piece of the body (at most chunk_limit bytes), nothing at the end.
    std::optional<QByteArray> next_chunk();
    QByteArray read_to_end();
    // Where the finished answer redirects to, resolved; empty when it is no redirect.
    QByteArray redirect_url() const;
    // Stops the exchange (closing its connection when the body was not read
    // to the end) and hands the cookies it saw back to the jar.
    void finish() noexcept;

private:
    static size_t on_body(char *data, size_t size, size_t count, void *self);
    static size_t on_header(char *data, size_t size, size_t count, void *self);

    void configure();
    void prepare_chunk_buffer(qsizetype first_bytes);
    qsizetype expected_bytes_left() const;
    template <typename Satisfied> void drive(Satisfied satisfied);
    void collect_finished();
    void throw_if_failed() const;
    QByteArray take_chunk();

    using Clock = std::chrono::steady_clock;

    CurlSession &session_;
    CurlEasyPtr easy_;
    CurlMultiPtr multi_;
    CurlSlistPtr header_list_;
    TransferRequest request_;
    CookieJar::Snapshot cookies_given_;
    QByteArray body_;
    // The chunk handed out last, kept to take the next one once the reader lets go of it.
    QByteArray spare_;
    qsizetype received_ = 0;
    Clock::time_point last_activity_;
    CURLcode result_ = CURLE_OK;
    bool attached_ = false;
    bool done_ = false;
    bool paused_ = false;
    bool headers_done_ = false;
    bool block_has_location_ = false;
    char error_text_[CURL_ERROR_SIZE] = {};
};

} // namespace nolvar

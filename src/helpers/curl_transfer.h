#pragma once

#include "helpers/content_decoder.h"
#include "helpers/cookie_jar.h"
#include "helpers/curl_handles.h"

#include <QByteArray>
#include <QList>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace nolvar {

class CurlSession;
class RateBudget;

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
    // Decoded body bytes accepted at most; a larger body fails with AnswerTooLargeError. 0: no cap.
    qint64 max_body_bytes = 0;
    // A transfer that receives fewer than `minimum_speed_bytes_per_second` on average over
    // `minimum_speed_window` is abandoned with TimeoutError; a window of 0 turns the check off.
    qint64 minimum_speed_bytes_per_second = 0;
    std::chrono::milliseconds minimum_speed_window{0};
    // Off: a redirect is the answer, and redirect_url() tells where it points.
    bool follow_redirects = true;
    // The download limit this transfer shares with others; null: no limit. Time spent held back
    // by it counts neither as idle time nor against the minimum speed.
    std::shared_ptr<RateBudget> rate_budget;
};

// One persistent easy handle driven by its own multi handle, used by one
// thread at a time for one request after another. Its connections stay open
// between requests. Driving the multi handle ourselves lets a download pause
// when the reader has a full chunk to take and measure its own idle time and
// speed (libcurl's low-speed limit averages and fires late on a stalled server,
// and counts time the reader spends writing). Content encodings are undone here,
// not by libcurl, so that a paused download holds at most a chunk of encoded input.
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
    // The value of a header of the final answer (name without the colon, any letter case),
    // trimmed; empty when it has none.
    QByteArray answer_header(const QByteArray &name) const;
    // The seconds the final answer's Retry-After asks for (a date in the past: 0); nothing
    // without the header.
    std::optional<qint64> retry_after_seconds() const;
    // Stops the exchange (closing its connection when the body was not read
    // to the end) and hands the cookies it saw back to the jar.
    void finish() noexcept;

private:
    static size_t on_body(char *data, size_t size, size_t count, void *self);
    static size_t on_header(char *data, size_t size, size_t count, void *self);

    void configure();
    size_t take_body(const char *data, qsizetype bytes);
    bool append_decoded(QByteArrayView input);
    void note_header(const QByteArray &line);
    void prepare_chunk_buffer(qsizetype first_bytes);
    qsizetype expected_bytes_left() const;
    template <typename Satisfied> void drive(Satisfied satisfied);
    void check_progress(std::chrono::steady_clock::time_point now);
    bool hold_for_budget();
    void release_if_budget_allows();
    std::chrono::milliseconds poll_wait(std::chrono::steady_clock::time_point now);
    void collect_finished();
    void throw_if_failed() const;
    QByteArray take_chunk();
    bool decodes_itself() const { return decoder_ && !decoder_->passes_through(); }
    std::optional<QByteArray> next_decoded_chunk();
    void decode_pending();

    using Clock = std::chrono::steady_clock;

    CurlSession &session_;
    CurlEasyPtr easy_;
    CurlMultiPtr multi_;
    CurlSlistPtr header_list_;
    TransferRequest request_;
    // Kept with the handle from one transfer to the next, as the handle keeps its cookies.
    CookieJar::Loaded cookies_loaded_;
    bool cookie_set_ = false; // the answer set a cookie
    QByteArray body_;
    // The chunk handed out last, kept to take the next one once the reader lets go of it.
    QByteArray spare_;
    // Encoded input of a download not decoded yet, and how much of it is used.
    QByteArray pending_;
    qsizetype pending_used_ = 0;
    std::unique_ptr<ContentDecoder> decoder_;
    QByteArray content_encoding_;
    qsizetype received_ = 0; // decoded body bytes
    qint64 wire_bytes_ = 0;  // body bytes as they came over the connection
    Clock::time_point last_activity_;
    // The minimum speed is measured from this mark; it moves once enough has arrived since.
    Clock::time_point speed_mark_time_;
    qint64 speed_mark_bytes_ = 0;
    std::optional<Clock::time_point> outside_drive_since_;
    // A failure met inside a libcurl callback, which must not throw; raised once the transfer ends.
    std::exception_ptr callback_failure_;
    // A failure of a download met while a chunk was filling: raised once that chunk is handed out.
    std::exception_ptr stream_failure_;
    CURLcode result_ = CURLE_OK;
    bool attached_ = false;
    bool done_ = false;
    bool paused_ = false;
    // Paused because the shared download limit is spent, since held_since_.
    bool held_ = false;
    Clock::time_point held_since_;
    bool headers_done_ = false;
    bool block_has_location_ = false;
    // The header lines of the answer whose headers came last.
    QList<QByteArray> answer_headers_;
    char error_text_[CURL_ERROR_SIZE] = {};
};

} // namespace nolvar

#include "helpers/curl_transfer.h"

#include "helpers/application_version.h"
#include "helpers/curl_session.h"
#include "helpers/rate_budget.h"
#include "helpers/sync_errors.h"

#include <algorithm>
#include <limits>

namespace nolvar {

namespace {

using namespace std::chrono_literals;

// Larger receive buffers cut the number of callbacks on fast downloads.
constexpr long kReceiveBufferBytes = 256 * 1024;
// Under a download limit a read is spent whole, so reads are kept to about an eighth of a
// second's worth: a low limit then moves in small steps instead of seconds-long bursts.
constexpr long kLimitedReceiveBufferMinBytes = 16 * 1024;
// How much of an answer is decoded at once before its size is checked against the cap.
constexpr qint64 kDecodeStepBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;

bool starts_with_scheme(const QByteArray &url, const char *scheme)
{
    return url.left(static_cast<qsizetype>(qstrlen(scheme))).toLower() == scheme;
}

AnswerTooLargeError answer_too_large(qint64 cap)
{
    return AnswerTooLargeError(QStringLiteral("The answer is larger than the %1 MiB this client accepts")
                                   .arg(static_cast<double>(cap) / (1024.0 * 1024.0)));
}

QString describe(CURLcode code, const char *detail)
{
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    const QString extra = QString::fromUtf8(detail).trimmed();
    if (!extra.isEmpty() && extra != text)
        text += QStringLiteral(": ") + extra;
    return text;
}

} // namespace

CurlTransfer::CurlTransfer(CurlSession &session) : session_(session), easy_(curl_easy_init()), multi_(curl_multi_init())
{
    if (!easy_ || !multi_)
        throw NetworkError(QStringLiteral("HTTP client could not create a transfer"));
}

CurlTransfer::~CurlTransfer()
{
    finish();
}

void CurlTransfer::start(TransferRequest request)
{
    finish();
    if (session_.stopping())
        throw NetworkError(QStringLiteral("Transfer stopped"));
    if (!starts_with_scheme(request.url, "http://") && !starts_with_scheme(request.url, "https://"))
        throw NetworkError(QStringLiteral("Refusing an address without http:// or https://: ") +
                           QString::fromUtf8(request.url));
    for (const QByteArray &header : std::as_const(request.headers)) {
        // A line break in a value would let outside text add headers of its own.
        if (header.contains('\r') || header.contains('\n'))
            throw NetworkError(QStringLiteral("Refusing a request header that contains a line break"));
    }
    request_ = std::move(request);
    body_.clear();
    pending_.clear();
    pending_used_ = 0;
    decoder_.reset();
    content_encoding_.clear();
    answer_headers_.clear();
    received_ = 0;
    wire_bytes_ = 0;
    speed_mark_time_ = Clock::now();
    speed_mark_bytes_ = 0;
    outside_drive_since_.reset();
    callback_failure_ = nullptr;
    stream_failure_ = nullptr;
    result_ = CURLE_OK;
    done_ = paused_ = held_ = headers_done_ = block_has_location_ = cookie_set_ = false;
    error_text_[0] = '\0';
    configure();
    const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get());
    if (added != CURLM_OK)
        throw NetworkError(QString::fromUtf8(curl_multi_strerror(added)));
    attached_ = true;
}

void CurlTransfer::configure()
{
    CURL *easy = easy_.get();
    // Keeps the open connections, TLS sessions and resolved addresses.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy, CURLOPT_URL, request_.url.constData());
    curl_easy_setopt(easy, CURLOPT_SHARE, session_.share());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A redirect may never turn an encrypted exchange into a clear one. The
    // Authorization header is set as a plain header, which libcurl keeps off
    // every other host, port or scheme a redirect leads to.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     starts_with_scheme(request_.url, "https://") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connect_timeout.count()));
    // The encodings ContentDecoder undoes; libcurl passes the body on as it came.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    long receive_buffer = kReceiveBufferBytes;
    if (request_.rate_budget)
        receive_buffer = static_cast<long>(std::clamp<qint64>(request_.rate_budget->bytes_per_second() / 8,
                                                              kLimitedReceiveBufferMinBytes, kReceiveBufferBytes));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer);
    static const QByteArray user_agent = QByteArrayLiteral("nolvar-sync/") + application_version().toUtf8();
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.constData());
    session_.apply_network_options(easy);

    // A request that names its own encodings (a ranged download wants the bytes as stored) keeps them.
    const bool names_encoding =
        std::any_of(request_.headers.cbegin(), request_.headers.cend(),
                    [](const QByteArray &h) { return h.toLower().startsWith("accept-encoding:"); });
    QList<QByteArray> lines;
    if (!names_encoding)
        lines << QByteArrayLiteral("Accept-Encoding: gzip, deflate");
    lines << request_.headers;
    curl_slist *list = nullptr;
    for (const QByteArray &header : std::as_const(lines)) {
        curl_slist *grown = curl_slist_append(list, header.constData());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            throw NetworkError(QStringLiteral("Out of memory while building request headers"));
        }
        list = grown;
    }
    header_list_.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_.get());

    if (request_.post_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.post_body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.post_body->constData());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    session_.cookies().load_into(easy, cookies_loaded_);
}

size_t CurlTransfer::on_body(char *data, size_t size, size_t count, void *self)
{
    return static_cast<CurlTransfer *>(self)->take_body(data, static_cast<qsizetype>(size * count));
}

size_t CurlTransfer::take_body(const char *data, qsizetype bytes)
{
    // libcurl keeps these bytes and offers them again once the budget allows.
    if (hold_for_budget())
        return CURL_WRITEFUNC_PAUSE;
    const auto accepted = static_cast<size_t>(bytes);
    const qsizetype limit = request_.chunk_limit;
    if (decodes_itself() && limit > 0) {
        // A download: encoded input waits here, a chunk's worth at most, until the reader
        // asks for decoded bytes.
        if (pending_.size() > pending_used_ && pending_.size() - pending_used_ + bytes > limit) {
            paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        pending_.append(data, bytes);
    } else if (decodes_itself()) {
        if (!append_decoded(QByteArrayView(data, bytes)))
            return 0; // stops the transfer: libcurl decodes nothing further
    } else {
        if (limit > 0 && !body_.isEmpty() && body_.size() + bytes > limit) {
            // libcurl keeps these bytes and offers them again after the pause.
            paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (request_.max_body_bytes > 0 && received_ + bytes > request_.max_body_bytes) {
            callback_failure_ = std::make_exception_ptr(answer_too_large(request_.max_body_bytes));
            return 0;
        }
        if (limit > 0 && body_.isEmpty())
            prepare_chunk_buffer(bytes);
        body_.append(data, bytes);
        received_ += bytes;
    }
    wire_bytes_ += bytes;
    last_activity_ = Clock::now();
    if (request_.rate_budget)
        request_.rate_budget->spend(bytes);
    return accepted;
}

bool CurlTransfer::hold_for_budget()
{
    if (!request_.rate_budget || request_.rate_budget->available())
        return false;
    held_ = true;
    held_since_ = Clock::now();
    return true;
}

// The wait was the limit's, not the server's: the minimum speed is measured as if it had not been.
void CurlTransfer::release_if_budget_allows()
{
    if (!held_ || !request_.rate_budget->may_resume())
        return;
    const auto now = Clock::now();
    speed_mark_time_ += now - held_since_;
    last_activity_ = now;
    held_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

// Decodes a whole answer as it arrives, stopping as soon as it passes the cap. False when the
// transfer must stop; the reason is kept for the reader.
bool CurlTransfer::append_decoded(QByteArrayView input)
{
    try {
        while (!input.isEmpty()) {
            const qsizetype before = body_.size();
            // One byte past the cap tells a body at the cap from one above it.
            const qint64 room = request_.max_body_bytes > 0 ? request_.max_body_bytes - received_ + 1
                                                            : std::numeric_limits<qint64>::max();
            decoder_->decode(input, body_, static_cast<qsizetype>(std::min<qint64>(room, kDecodeStepBytes)));
            const qsizetype produced = body_.size() - before;
            received_ += produced;
            if (request_.max_body_bytes > 0 && received_ > request_.max_body_bytes)
                throw answer_too_large(request_.max_body_bytes);
            if (produced == 0)
                break; // the rest is held inside the decoder until more arrives
        }
        return true;
    } catch (...) {
        callback_failure_ = std::current_exception();
        return false;
    }
}

void CurlTransfer::prepare_chunk_buffer(qsizetype first_bytes)
{
    // The reader is usually done with the chunk handed out before (written away) when it asks
    // for the next: its memory, no longer shared, takes the next chunk. A large download then
    // does not allocate and fault in a fresh megabyte for every chunk.
    if (spare_.isDetached()) {
        body_.swap(spare_);
        body_.truncate(0);
    }
    spare_ = QByteArray();
    // A small file gets a buffer of its own size, not one of the largest chunk.
    const qsizetype wanted = std::min(request_.chunk_limit, std::max(first_bytes, expected_bytes_left()));
    if (body_.capacity() < wanted)
        body_.reserve(wanted);
}

qsizetype CurlTransfer::expected_bytes_left() const
{
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return request_.chunk_limit;
    // A decoded body (gzip and the like) may outgrow the length announced; the buffer then grows.
    return static_cast<qsizetype>(std::max<curl_off_t>(0, length - received_));
}

size_t CurlTransfer::on_header(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<CurlTransfer *>(self);
    try {
        transfer->note_header(QByteArray::fromRawData(data, static_cast<qsizetype>(size * count)));
    } catch (...) {
        transfer->callback_failure_ = std::current_exception();
        return 0;
    }
    return size * count;
}

void CurlTransfer::note_header(const QByteArray &line)
{
    last_activity_ = Clock::now();
    wire_bytes_ += line.size();
    if (!line.startsWith("HTTP/") && !line.trimmed().isEmpty())
        answer_headers_.append(line.trimmed());
    if (line.startsWith("HTTP/")) {
        block_has_location_ = false;
        content_encoding_.clear();
        answer_headers_.clear();
    } else if (line.left(9).toLower() == "location:") {
        block_has_location_ = true;
    } else if (line.left(11).toLower() == "set-cookie:") {
        cookie_set_ = true;
    } else if (line.left(17).toLower() == "content-encoding:") {
        content_encoding_ = line.mid(17).trimmed();
    } else if (line.trimmed().isEmpty()) {
        // End of one answer's headers: it is the final one unless it is an
        // interim answer or a redirect that libcurl goes on to follow.
        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        const bool redirect = status >= 300 && status < 400 && block_has_location_ && request_.follow_redirects;
        if (status >= 200 && !redirect) {
            headers_done_ = true;
            decoder_ = std::make_unique<ContentDecoder>(ContentDecoder::encoding_of(content_encoding_));
        }
    }
}

template <typename Satisfied> void CurlTransfer::drive(Satisfied satisfied)
{
    // Time the reader spent with the previous chunk is not time the server made us wait,
    // nor time in which the server could have sent anything.
    const auto entered = Clock::now();
    last_activity_ = entered;
    if (outside_drive_since_)
        speed_mark_time_ += entered - *outside_drive_since_;
    if (held_)
        held_since_ = std::max(held_since_, entered); // the time outside is already set aside
    struct LeaveMark {
        std::optional<Clock::time_point> &since;
        ~LeaveMark() { since = Clock::now(); }
    } leave{outside_drive_since_};

    for (;;) {
        release_if_budget_allows();
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi_.get(), &running);
        if (code != CURLM_OK)
            throw NetworkError(QString::fromUtf8(curl_multi_strerror(code)));
        collect_finished();
        if (done_ || satisfied())
            return;
        const auto now = Clock::now();
        check_progress(now);
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(poll_wait(now).count()), nullptr);
    }
}

std::chrono::milliseconds CurlTransfer::poll_wait(Clock::time_point now)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(request_.idle_timeout - (now - last_activity_));
    auto wait = std::clamp<std::chrono::milliseconds>(left, 1ms, 1000ms);
    if (held_)
        wait = std::min(wait, std::max<std::chrono::milliseconds>(request_.rate_budget->time_until_resume(), 1ms));
    return wait;
}

void CurlTransfer::check_progress(Clock::time_point now)
{
    if (session_.stopping())
        throw NetworkError(QStringLiteral("Transfer stopped"));
    if (held_) {
        // Waiting for the shared limit, not for the server.
        last_activity_ = now;
        return;
    }
    if (now - last_activity_ >= request_.idle_timeout) {
        const auto seconds = std::chrono::duration<double>(request_.idle_timeout).count();
        throw TimeoutError(QStringLiteral("No data received for %1 s").arg(seconds));
    }
    const auto window = request_.minimum_speed_window;
    if (window.count() <= 0 || request_.minimum_speed_bytes_per_second <= 0)
        return;
    // The average since the mark decides: once it reaches the minimum over a whole window the
    // mark moves up, so a transfer that turns slow is abandoned at most one window later.
    const qint64 wanted = request_.minimum_speed_bytes_per_second * window.count() / 1000;
    if (wire_bytes_ - speed_mark_bytes_ >= wanted) {
        speed_mark_time_ = now;
        speed_mark_bytes_ = wire_bytes_;
    } else if (now - speed_mark_time_ >= window) {
        throw TimeoutError(QStringLiteral("Transfer abandoned: fewer than %1 bytes per second over %2 s")
                               .arg(request_.minimum_speed_bytes_per_second)
                               .arg(std::chrono::duration<double>(window).count()));
    }
}

void CurlTransfer::collect_finished()
{
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
            done_ = true;
            result_ = message->data.result;
        }
    }
}

void CurlTransfer::throw_if_failed() const
{
    if (callback_failure_)
        std::rethrow_exception(callback_failure_);
    if (result_ == CURLE_OK)
        return;
    const QString text = session_.failure_text(easy_.get(), result_, describe(result_, error_text_));
    if (result_ == CURLE_OPERATION_TIMEDOUT)
        throw TimeoutError(text);
    throw NetworkError(text);
}

int CurlTransfer::wait_for_status()
{
    drive([this] { return headers_done_; });
    // A failure after the headers belongs to the body: its reader meets it after the bytes that came.
    if (done_ && !headers_done_)
        throw_if_failed();
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

QByteArray CurlTransfer::take_chunk()
{
    const qsizetype limit = request_.chunk_limit;
    if (limit <= 0 || body_.size() <= limit) {
        QByteArray chunk = std::exchange(body_, QByteArray());
        if (limit > 0)
            spare_ = chunk;
        return chunk;
    }
    QByteArray chunk = body_.left(limit);
    body_.remove(0, limit);
    return chunk;
}

std::optional<QByteArray> CurlTransfer::next_chunk()
{
    if (decodes_itself())
        return next_decoded_chunk();
    if (stream_failure_)
        std::rethrow_exception(std::exchange(stream_failure_, nullptr));
    for (;;) {
        if (done_) {
            // A body cut short is no body: the reader gets what came before the failure (a part
            // file keeps it to continue from), then the failure, never a clean end.
            if (body_.isEmpty() || (result_ == CURLE_OK && !callback_failure_))
                throw_if_failed();
            if (body_.isEmpty())
                return std::nullopt;
            return take_chunk();
        }
        if (paused_ || body_.size() >= request_.chunk_limit) {
            if (!body_.isEmpty())
                return take_chunk();
            paused_ = false;
            curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
            continue;
        }
        try {
            drive([this] { return paused_ || body_.size() >= request_.chunk_limit; });
        } catch (...) {
            if (body_.isEmpty())
                throw;
            stream_failure_ = std::current_exception();
            return take_chunk();
        }
    }
}

// Decodes what is pending into the chunk, never past the chunk's size.
void CurlTransfer::decode_pending()
{
    const qsizetype room = request_.chunk_limit - body_.size();
    if (room <= 0 || pending_used_ >= pending_.size())
        return;
    QByteArrayView input = QByteArrayView(pending_).sliced(pending_used_);
    const qsizetype before = body_.size();
    decoder_->decode(input, body_, room);
    received_ += body_.size() - before;
    pending_used_ = pending_.size() - input.size();
    if (pending_used_ >= pending_.size()) {
        pending_.truncate(0);
        pending_used_ = 0;
    }
}

std::optional<QByteArray> CurlTransfer::next_decoded_chunk()
{
    for (;;) {
        decode_pending();
        if (body_.size() >= request_.chunk_limit)
            return take_chunk();
        // Every pending byte is decoded now: the chunk wants more input, or the body is over.
        if (done_) {
            throw_if_failed();
            decoder_->expect_complete();
            if (body_.isEmpty())
                return std::nullopt;
            return take_chunk();
        }
        if (paused_) {
            paused_ = false;
            curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        }
        drive([this] { return paused_ || pending_used_ < pending_.size(); });
    }
}

QByteArray CurlTransfer::read_to_end()
{
    drive([] { return false; });
    throw_if_failed();
    return std::exchange(body_, QByteArray());
}

std::optional<qint64> CurlTransfer::retry_after_seconds() const
{
    if (answer_header(QByteArrayLiteral("Retry-After")).isEmpty())
        return std::nullopt;
    // libcurl reads both forms (seconds and an HTTP date); a date in the past comes out negative.
    curl_off_t seconds = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_RETRY_AFTER, &seconds) != CURLE_OK)
        return 0;
    return std::max<qint64>(0, static_cast<qint64>(seconds));
}

QByteArray CurlTransfer::answer_header(const QByteArray &name) const
{
    const QByteArray prefix = name.toLower() + ':';
    for (const QByteArray &line : answer_headers_)
        if (line.toLower().startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    return {};
}

QByteArray CurlTransfer::redirect_url() const
{
    const char *url = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &url) != CURLE_OK || url == nullptr)
        return {};
    return QByteArray(url);
}

void CurlTransfer::finish() noexcept
{
    if (!attached_)
        return;
    attached_ = false;
    curl_multi_remove_handle(multi_.get(), easy_.get());
    try {
        if (cookie_set_)
            session_.cookies().merge_from(easy_.get(), cookies_loaded_);
    } catch (...) {
        // Losing a cookie is better than losing the connection pool.
    }
    body_.clear();
    spare_.clear();
    pending_.clear();
    pending_used_ = 0;
    decoder_.reset();
}

} // namespace nolvar

#include "stand_in_cloud/stand_in_cloud.h"

#include "stand_in_cloud/capacity_limit.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <map>
#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#include <zlib.h>

namespace nolvar::standin {

namespace {

using namespace std::chrono_literals;

const QString kSignInPath = QStringLiteral("/ident/v1/public/graphql");
const QString kIdentityPath = QStringLiteral("/ident/v1/graphql");
const QString kAssetsPath = QStringLiteral("/assets/v1/graphql");
const QString kFilesPrefix = QStringLiteral("/files/");

// The largest piece generated, compressed or written at one time, so memory per download stays
// bounded whatever the file size.
constexpr qint64 kSendBlock = 256 * 1024;
// A stalled download gives up on its own after this, so that a test that
// forgets to release it cannot keep a server thread forever.
constexpr auto kLongestStall = 120s;
// An endless body ends here after all, should a client never stop reading.
constexpr qint64 kLongestEndlessBody = 4LL * 1024 * 1024 * 1024;
constexpr auto kDefaultTrickleInterval = 200ms;

// Finds the first known operation name followed by "(" or "{", so "query readAllProjects { …"
// gives readAllProjects. An unknown name, or a name without either bracket, gives an empty string,
// which answer_graphql refuses with 400.
QString operation_of(const QString &query)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(\b(loginUser|readTenant|readAllProjects|readProjectVersionsForProject|readProjectVersionsCreatedAfter)\s*[({])"));
    const QRegularExpressionMatch match = pattern.match(query);
    return match.hasMatch() ? match.captured(1) : QString();
}

// loginUser belongs on the public sign-in path and readTenant on the identity path; every other
// name belongs on the assets path. answer_graphql refuses a mismatch with 400.
QString endpoint_of(const QString &operation)
{
    if (operation == u"loginUser")
        return kSignInPath;
    if (operation == u"readTenant")
        return kIdentityPath;
    return kAssetsPath;
}

// The "gt" of a filter member, when the filter holds one.
std::optional<QString> greater_than(const QJsonObject &variables, const QString &field)
{
    // A missing filter, a missing field or a non-object value reads as an empty object, so any of
    // them gives nullopt; {filter: {updateTimestamp: {gt: T}}} gives T's text.
    const QJsonObject condition = variables.value(QStringLiteral("filter")).toObject().value(field).toObject();
    if (!condition.contains(QStringLiteral("gt")))
        return std::nullopt;
    return fixture_text(condition.value(QStringLiteral("gt")));
}

// The error shape used throughout: {"errors":[{"message": message}]}.
QJsonObject error_answer(const QString &message)
{
    return QJsonObject{{QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}};
}

void send_json(httplib::Response &response, int status, const QJsonObject &body)
{
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// Compresses a file as it is sent, a block at a time, so that a large file never sits in
// memory whole, compressed or not.
class GzipSender {
public:
    GzipSender(QString version_id, ServedFile file, bool truncated)
        : version_id_(std::move(version_id)), file_(file),
          // A truncated stream stops half-way, flushed so that all of it decodes, without its end.
          end_(truncated ? file.size / 2 : file.size), truncated_(truncated)
    {
        // Window bits 16 + 15 ask zlib for a gzip wrapper rather than a raw zlib stream. A failure
        // throws from the constructor, before any header is sent.
        if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("zlib could not start");
    }
    ~GzipSender() { deflateEnd(&z_); }
    GzipSender(const GzipSender &) = delete;
    GzipSender &operator=(const GzipSender &) = delete;

    // Sends the next block; false when the client went away.
    bool send_next(httplib::DataSink &sink)
    {
        // Each call takes up to 256 KiB of input; a 600 KiB file is read as 256, 256 and 88 KiB,
        // and the last call ends the stream. For an untruncated empty file the first call is
        // already the last and sends only the gzip header and trailer.
        const qint64 count = std::min(kSendBlock, end_ - position_);
        input_.resize(static_cast<size_t>(count));
        fill_content(version_id_, position_, input_.data(), count, file_.kind);
        position_ += count;
        const bool last = position_ >= end_;
        // Middle blocks use no flush, so zlib may hold output back. The last block finishes the
        // stream, or for a truncated one only syncs, so everything so far decodes but no trailer
        // follows.
        const int flush = !last ? Z_NO_FLUSH : truncated_ ? Z_SYNC_FLUSH : Z_FINISH;
        z_.next_in = reinterpret_cast<Bytef *>(input_.data());
        z_.avail_in = static_cast<uInt>(count);
        // The loop repeats while deflate filled the whole output buffer, since more output may be
        // pending; a partly filled buffer means this input is consumed.
        do {
            output_.resize(static_cast<size_t>(kSendBlock));
            z_.next_out = reinterpret_cast<Bytef *>(output_.data());
            z_.avail_out = static_cast<uInt>(output_.size());
            deflate(&z_, flush);
            const size_t produced = output_.size() - z_.avail_out;
            if (produced > 0 && !sink.write(output_.data(), produced))
                return false;
        } while (z_.avail_out == 0);
        // done ends the chunked body only after the last block; until then httplib calls the
        // provider again.
        if (last)
            sink.done();
        return true;
    }

private:
    QString version_id_;
    ServedFile file_;
    qint64 end_;
    bool truncated_;
    qint64 position_ = 0;
    z_stream z_{};
    std::vector<char> input_;
    std::vector<char> output_;
};

// A strong validator that changes whenever the bytes served would.
std::string etag_of(const QString &version_id, const ServedFile &file)
{
    // Uses the same FNV-1a hash as the content seed, followed by size and kind, so a 1000-byte
    // compressible file gets a tag ending "-1000-c". A version served with another size or kind
    // gets a different tag.
    quint64 hash = 1469598103934665603ULL;
    for (const char byte : version_id.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return QStringLiteral("\"%1-%2-%3\"")
        .arg(hash, 16, 16, QLatin1Char('0'))
        .arg(file.size)
        .arg(file.kind == ContentKind::Compressible ? 'c' : 'r')
        .toStdString();
}

// Converts the fixture's ISO creation time to the HTTP date form, in the C locale so that day and
// month names are English. An unparsable time gives an empty string, and the caller then leaves
// out Last-Modified.
std::string http_date(const QString &iso_time)
{
    const QDateTime time = QDateTime::fromString(iso_time, Qt::ISODate);
    if (!time.isValid())
        return {};
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toStdString();
}

// The one range of "bytes=a-b", "bytes=a-" or "bytes=-n" within a file of `size` bytes, as
// [first, end). Nothing for a header that names several ranges or is not understood: the
// whole file is served then, as a server may. `unsatisfiable` for a range past the end.
std::optional<std::pair<qint64, qint64>> byte_range(const std::string &header, qint64 size, bool &unsatisfiable)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(header));
    if (!match.hasMatch() || (match.captured(1).isEmpty() && match.captured(2).isEmpty()))
        return std::nullopt;
    qint64 first = 0;
    qint64 end = size;
    // Suffix form, the last n bytes, never before 0: with size 1000, "bytes=-300" gives [700,
    // 1000) and "bytes=-5000" gives [0, 1000).
    if (match.captured(1).isEmpty()) {
        first = std::max<qint64>(0, size - match.captured(2).toLongLong());
    } else {
        // The inclusive last byte becomes an exclusive end, clipped to the file: "bytes=100-199"
        // gives [100, 200) and "bytes=100-5000" gives [100, 1000).
        first = match.captured(1).toLongLong();
        if (!match.captured(2).isEmpty())
            end = std::min(size, match.captured(2).toLongLong() + 1);
    }
    // Covers a start at or past the end, such as "bytes=1000-" on 1000 bytes, and a reversed range
    // such as "bytes=200-100"; the caller answers both with 416.
    if (first >= size || first >= end) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return std::make_pair(first, end);
}

} // namespace

// Holds all the state behind StandInCloud. Its public members are reached directly by the facade's
// methods below, which lock mutex_ for the fields it guards.
class StandInCloud::Server {
public:
    Server(const QJsonObject &fixture, const Options &options)
        : options_(options), fixture_(fixture), capacity_(options.capacity_per_second),
          gzip_downloads_(options.gzip_downloads)
    {
    }
    ~Server() { stop(); }

    void start();
    void stop();
    QString url() const;
    QString download_base() const;

    void handle(const httplib::Request &request, httplib::Response &response);

    Options options_;
    StandInFixture fixture_;
    FaultPlan faults_;
    CapacityLimit capacity_;
    // Set by start to the bound port; 0 until then.
    int port_ = 0;

    mutable std::mutex mutex_; // guards everything below
    // Maps each issued token to the number of GraphQL calls it has authorised. revoke_tokens
    // empties the map, which makes every token invalid.
    std::map<QString, int> token_uses_;
    int tokens_issued_ = 0;
    // 0 means tokens never expire; N lets each token authorise N calls in all.
    int expire_after_ = 0;
    bool download_token_required_ = false;
    bool gzip_downloads_ = false;
    std::map<QString, std::pair<QString, int>> redirects_; // path -> (target, status)
    // listed project id -> versions to add, with their project, once its versions were listed
    std::multimap<QString, std::pair<QString, QJsonObject>> uploads_after_listing_;
    // Each handled request with its answer status, appended when handle returns, which for a
    // streamed download is before its body is sent.
    QList<RecordedRequest> log_;
    // Downloads whose provider has been set and whose release callback has not yet run; tests read
    // it through open_downloads.
    int open_downloads_ = 0;

    // Guards stopping_ and stall_generation_. Waiters on stall_released_ wake when stop sets
    // stopping_ or when release_stalls bumps the generation.
    std::mutex stall_mutex_;
    std::condition_variable stall_released_;
    quint64 stall_generation_ = 0;
    bool stopping_ = false;

private:
    RecordedRequest record_of(const httplib::Request &request) const;
    void dispatch(const httplib::Request &request, RecordedRequest &record, httplib::Response &response);
    void answer_graphql(const RecordedRequest &record, const std::optional<Fault> &fault, httplib::Response &response);
    QJsonObject run_operation(const RecordedRequest &record, QString &problem);
    void answer_download(const httplib::Request &request, const RecordedRequest &record,
                         const std::optional<Fault> &fault, httplib::Response &response);
    void send_gzip(httplib::Response &response, const QString &version_id, const ServedFile &file, bool truncated);
    void send_endless(httplib::Response &response, const QString &version_id, const ServedFile &file);
    void send_trickling(httplib::Response &response, const QJsonObject &body, std::chrono::milliseconds interval);
    // Waits `interval`; true when the server stops meanwhile.
    bool wait_for_stop(std::chrono::milliseconds interval);
    bool stopping();
    bool token_valid(const RecordedRequest &record, bool count_use);
    void add_uploads_after_listing(const QString &listed_project_id);
    QString issue_token();
    void wait_for_release();

    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
};

void StandInCloud::Server::start()
{
    if (http_)
        return;
    if (options_.https) {
        http_ = std::make_unique<httplib::SSLServer>(options_.tls.certificate.toLocal8Bit().constData(),
                                                     options_.tls.private_key.toLocal8Bit().constData());
    } else {
        http_ = std::make_unique<httplib::Server>();
    }
    if (!http_->is_valid())
        throw std::runtime_error("stand-in cloud: the TLS certificate or key could not be loaded");
    // The library owns the queue it asks for and deletes it when it stops.
    const auto threads = static_cast<size_t>(std::max(1, options_.server_threads));
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Lets a client reuse one connection for up to 100000 requests.
    http_->set_keep_alive_max_count(100000);
    // Also how long stop() may wait for a client that keeps an idle connection open.
    http_->set_keep_alive_timeout(5);
    // Small answers on a reused connection would otherwise wait for the client's delayed ACK
    // (about 40 ms each); accepted sockets inherit the option from the listening one.
    http_->set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&yes), sizeof(yes));
    });
    // In seconds: a request that stalls for 30 s while being read is dropped.
    http_->set_read_timeout(30);
    // A client that pauses to write to a slow disk must not be cut off.
    http_->set_write_timeout(120);
    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    };
    // The same handler serves every path for these four methods. Routing is done in dispatch,
    // which answers unknown paths with a JSON 404.
    http_->Get(".*", handler);
    http_->Post(".*", handler);
    http_->Put(".*", handler);
    http_->Delete(".*", handler);

    // A port above 0 must be free. Port 0 or less takes any free one, which url then reports.
    if (options_.port > 0) {
        if (!http_->bind_to_port("127.0.0.1", options_.port))
            throw std::runtime_error("stand-in cloud: cannot listen on port " + std::to_string(options_.port));
        port_ = options_.port;
    } else {
        port_ = http_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("stand-in cloud: cannot listen on any port");
    }
    {
        // Cleared before the accept loop begins, so a server that was stopped and started again
        // does not see the earlier stop.
        std::lock_guard<std::mutex> lock(stall_mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    // A stop() issued before the accept loop runs would be lost.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every millisecond for up to 10 seconds.
    while (!http_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("stand-in cloud: the server did not start");
        std::this_thread::sleep_for(1ms);
    }
}

// Sets stopping_ first and wakes every waiter, so stalled, trickling and endless bodies end and
// free their threads. It then joins the listening thread and drops the server, so a later start
// builds a fresh one.
void StandInCloud::Server::stop()
{
    if (!http_)
        return;
    {
        std::lock_guard<std::mutex> lock(stall_mutex_);
        stopping_ = true;
    }
    stall_released_.notify_all();
    http_->stop();
    if (thread_.joinable())
        thread_.join();
    http_.reset();
}

QString StandInCloud::Server::url() const
{
    return (options_.https ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port_);
}

// Locks because set_download_base may change the base while requests run. An empty base means this
// server's own address.
QString StandInCloud::Server::download_base() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.download_base.isEmpty() ? url() : options_.download_base;
}

// Header names are lower-cased to match RecordedRequest's lookups. Only POST bodies are parsed; a
// body that is not a JSON object leaves json empty, so query and operation are empty too.
RecordedRequest StandInCloud::Server::record_of(const httplib::Request &request) const
{
    RecordedRequest record;
    record.method = QString::fromStdString(request.method);
    record.path = QString::fromStdString(request.path);
    for (const auto &[name, value] : request.headers)
        record.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));
    record.body = QByteArray::fromStdString(request.body);
    record.remote_port = request.remote_port;
    if (record.method == u"POST") {
        const QJsonDocument document = QJsonDocument::fromJson(record.body);
        record.json = document.object();
        record.query = record.json.value(QStringLiteral("query")).toString();
        record.operation = operation_of(record.query);
        record.has_variables = record.json.contains(QStringLiteral("variables"));
        record.variables = record.json.value(QStringLiteral("variables")).toObject();
    }
    return record;
}

void StandInCloud::Server::handle(const httplib::Request &request, httplib::Response &response)
{
    // The latency applies to every request, refused ones included, and holds a server thread while
    // it waits.
    if (options_.latency.count() > 0)
        std::this_thread::sleep_for(options_.latency);
    RecordedRequest record = record_of(request);
    // Capacity is checked before redirects and faults, so a refused request uses up no fault.
    if (options_.capacity_per_second > 0 && !capacity_.admit()) {
        response.set_header("Retry-After", std::to_string(options_.capacity_retry_after));
        send_json(response, 429, error_answer(QStringLiteral("Too many requests")));
    } else {
        dispatch(request, record, response);
    }
    // The status is read when the handler returns, so a download cut off midway is still logged
    // with the 200 or 206 it began with.
    record.status = response.status;
    std::lock_guard<std::mutex> lock(mutex_);
    log_.append(record);
}

void StandInCloud::Server::dispatch(const httplib::Request &request, RecordedRequest &record,
                                    httplib::Response &response)
{
    {
        // Redirects come before faults and use none. The lock is released before the answer is
        // built.
        std::unique_lock<std::mutex> lock(mutex_);
        const auto found = redirects_.find(record.path);
        if (found != redirects_.end()) {
            const auto [target, status] = found->second;
            lock.unlock();
            response.set_redirect(target.toStdString(), status);
            return;
        }
    }
    // At most one fault is taken per request, matched by path, operation, or operation on the
    // request's projectId variable. Its use counts even when the route below ignores that kind: a
    // NotJson fault on a download path is used up and the file is served normally.
    const std::optional<Fault> fault =
        faults_.take(record.path, record.operation, record.variables.value(QStringLiteral("projectId")).toString());
    // Busy is answered before routing, so it works on any path, GraphQL or download. An empty body
    // sends no Retry-After.
    if (fault && fault->kind == FaultKind::Busy) {
        if (!fault->body.isEmpty())
            response.set_header("Retry-After", fault->body.toStdString());
        send_json(response, fault->status, error_answer(QStringLiteral("Busy; try again later")));
        return;
    }
    // GraphQL paths accept only POST; any other method is refused with 405 after a fault may
    // already have been taken.
    if (record.path == kSignInPath || record.path == kIdentityPath || record.path == kAssetsPath) {
        if (record.method != u"POST") {
            send_json(response, 405, error_answer(QStringLiteral("GraphQL is spoken over POST")));
            return;
        }
        answer_graphql(record, fault, response);
        return;
    }
    // Only GET serves files; any other method on /files/ falls through to 404.
    if (record.path.startsWith(kFilesPrefix) && record.method == u"GET") {
        answer_download(request, record, fault, response);
        return;
    }
    send_json(response, 404, error_answer(QStringLiteral("Not found")));
}

void StandInCloud::Server::answer_graphql(const RecordedRequest &record, const std::optional<Fault> &fault,
                                          httplib::Response &response)
{
    // Faults that replace the answer outright are sent before the body is checked, so they apply
    // to malformed requests and to calls without a valid token. The other kinds, ErrorsWithData,
    // Trickle and the download kinds, fall through to the normal path.
    if (fault) {
        switch (fault->kind) {
        case FaultKind::Status:
            send_json(response, fault->status, error_answer(QStringLiteral("Injected failure")));
            return;
        case FaultKind::NotJson:
            response.status = 200;
            response.set_content("<html><body>Service temporarily unavailable</body></html>", "text/html");
            return;
        case FaultKind::ErrorsWithoutData:
            send_json(response, 200, error_answer(QStringLiteral("Injected error")));
            return;
        case FaultKind::EmptyAnswer:
            send_json(response, 200, QJsonObject());
            return;
        case FaultKind::FixedAnswer:
            response.status = 200;
            response.set_content(fault->body.toStdString(), "application/json");
            return;
        case FaultKind::NullFieldWithErrors: {
            QJsonObject answer = error_answer(QStringLiteral("Injected resolver failure"));
            answer.insert(QStringLiteral("data"), QJsonObject{{record.operation, QJsonValue::Null}});
            send_json(response, 200, answer);
            return;
        }
        default:
            break;
        }
    }
    // A body that did not parse, or a query that names no known operation, is answered 400.
    if (record.json.isEmpty() || record.operation.isEmpty()) {
        send_json(response, 400, error_answer(QStringLiteral("Body must be a JSON object with a known query")));
        return;
    }
    if (endpoint_of(record.operation) != record.path) {
        send_json(
            response, 400,
            error_answer(QStringLiteral("Cannot query ") + record.operation + QStringLiteral(" on ") + record.path));
        return;
    }
    // Every call except sign-in needs a bearer token, and each accepted call counts one use toward
    // expire_tokens_after.
    if (record.path != kSignInPath && !token_valid(record, true)) {
        send_json(response, 401, error_answer(QStringLiteral("Unauthorized")));
        return;
    }
    QString problem;
    QJsonObject answer = run_operation(record, problem);
    // A missing required variable is answered 200 with errors and no data.
    if (!problem.isEmpty()) {
        send_json(response, 200, error_answer(problem));
        return;
    }
    // ErrorsWithData keeps the real data and adds an errors array beside it.
    if (fault && fault->kind == FaultKind::ErrorsWithData)
        answer.insert(QStringLiteral("errors"),
                      error_answer(QStringLiteral("Injected error")).value(QStringLiteral("errors")));
    // The cookie is set only for a successful sign-in and carries the count of tokens issued so
    // far; the third successful sign-in gets standin_session=s3.
    if (record.operation == u"loginUser" && !answer.value(QStringLiteral("errors")).isArray()) {
        std::lock_guard<std::mutex> lock(mutex_);
        response.set_header("Set-Cookie", "standin_session=s" + std::to_string(tokens_issued_) + "; Path=/; HttpOnly");
    }
    if (fault && fault->kind == FaultKind::Trickle) {
        send_trickling(response, answer, fault->interval.count() > 0 ? fault->interval : kDefaultTrickleInterval);
        return;
    }
    send_json(response, 200, answer);
}

void StandInCloud::Server::send_trickling(httplib::Response &response, const QJsonObject &body,
                                          std::chrono::milliseconds interval)
{
    // The text is shared so that it stays alive for the provider, which httplib calls after this
    // method returns.
    auto text = std::make_shared<std::string>(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
    response.status = 200;
    // Not a text type, so that the server sends it as it is, byte by byte, uncompressed.
    response.set_content_provider(text->size(), "application/octet-stream",
                                  [this, text, interval](size_t offset, size_t, httplib::DataSink &sink) {
                                      // Each call waits one interval and then writes exactly one
                                      // byte at the offset httplib asks for, so a 40-byte answer
                                      // at 200 ms takes about 8 s. A server stop returns false,
                                      // which ends the connection.
                                      if (wait_for_stop(interval))
                                          return false;
                                      return sink.write(text->data() + offset, 1);
                                  });
}

// Builds the answer for the operation, or sets problem when a required variable is missing. Any
// name not matched above is handled as readProjectVersionsCreatedAfter, since operation_of returns
// only the five names in its pattern.
QJsonObject StandInCloud::Server::run_operation(const RecordedRequest &record, QString &problem)
{
    const QJsonObject &variables = record.variables;
    // Read once under its lock, so every download URL in one answer uses the same base.
    const QString base = download_base();
    auto data = [](const QString &field, const QJsonValue &value) {
        return QJsonObject{{QStringLiteral("data"), QJsonObject{{field, value}}}};
    };

    if (record.operation == u"loginUser") {
        const QJsonObject input = variables.value(QStringLiteral("input")).toObject();
        // A failed sign-in answers loginUser as null with errors beside it, and issues no token.
        if (!fixture_.accepts(input.value(QStringLiteral("username")).toString(),
                              input.value(QStringLiteral("password")).toString())) {
            QJsonObject answer = data(QStringLiteral("loginUser"), QJsonValue::Null);
            answer.insert(QStringLiteral("errors"),
                          error_answer(QStringLiteral("Invalid username or password")).value(QStringLiteral("errors")));
            return answer;
        }
        return data(QStringLiteral("loginUser"), QJsonObject{{QStringLiteral("idToken"), issue_token()}});
    }
    if (record.operation == u"readTenant")
        return data(QStringLiteral("readTenant"), QJsonObject{{QStringLiteral("vendors"), fixture_.vendors()}});
    if (record.operation == u"readAllProjects") {
        // A gt filter on updateTimestamp lists only newer projects; itemCount is the number
        // returned, not the total.
        const QJsonArray items = fixture_.projects(greater_than(variables, QStringLiteral("updateTimestamp")));
        return data(QStringLiteral("readAllProjects"),
                    QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("itemCount"), items.size()}});
    }
    if (record.operation == u"readProjectVersionsForProject") {
        // A missing or non-string projectId is a problem, not an empty listing.
        if (!variables.value(QStringLiteral("projectId")).isString()) {
            problem = QStringLiteral("Variable \"$projectId\" of required type \"String!\" was not provided.");
            return {};
        }
        const QString project_id = variables.value(QStringLiteral("projectId")).toString();
        const QJsonArray items =
            fixture_.versions(project_id, greater_than(variables, QStringLiteral("creationTimestamp")), base);
        // Pending versions are added after this listing was built, so they appear in the next
        // listing, not in this one.
        add_uploads_after_listing(project_id);
        return data(QStringLiteral("readProjectVersionsForProject"), QJsonObject{{QStringLiteral("items"), items}});
    }
    // readProjectVersionsCreatedAfter
    if (!variables.value(QStringLiteral("creationTimestamp")).isString()) {
        problem = QStringLiteral("Variable \"$creationTimestamp\" of required type \"DateTime!\" was not provided.");
        return {};
    }
    const QJsonArray items =
        fixture_.versions_created_after(variables.value(QStringLiteral("creationTimestamp")).toString(), base);
    return data(QStringLiteral("readProjectVersionsCreatedAfter"), QJsonObject{{QStringLiteral("items"), items}});
}

// The checks run in order: the token when one is required, a Status fault, an unknown file, the
// faults that replace the body, and then the real body with validators, ranges and the remaining
// faults.
void StandInCloud::Server::answer_download(const httplib::Request &request, const RecordedRequest &record,
                                           const std::optional<Fault> &fault, httplib::Response &response)
{
    // Ranges are answered here, so that If-Range is honoured and faults apply to ranged answers.
    const std::string range_header = request.get_header_value("Range");
    const std::string if_range = request.get_header_value("If-Range");
    // Clearing the ranges httplib parsed stops it from cutting the body to Range by itself; this
    // method builds any 206 on its own.
    const_cast<httplib::Request &>(request).ranges.clear();

    bool token_required = false;
    bool gzip_all = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        token_required = download_token_required_;
        gzip_all = gzip_downloads_;
    }
    if (token_required && !token_valid(record, false)) {
        send_json(response, 401, error_answer(QStringLiteral("Unauthorized")));
        return;
    }
    // Status is checked before the file lookup, so an injected failure is answered even for an
    // unknown version.
    if (fault && fault->kind == FaultKind::Status) {
        send_json(response, fault->status, error_answer(QStringLiteral("Injected failure")));
        return;
    }
    const QString version_id = record.path.mid(kFilesPrefix.size());
    const std::optional<ServedFile> file = fixture_.served_file(version_id);
    if (!file) {
        send_json(response, 404, error_answer(QStringLiteral("No such file")));
        return;
    }
    // kind means something only with a fault, and every check below also tests fault.
    const FaultKind kind = fault ? fault->kind : FaultKind::Status;
    if (fault && kind == FaultKind::HtmlPage) {
        response.status = 200;
        response.set_content("<html><body><h1>Service temporarily unavailable</h1></body></html>", "text/html");
        return;
    }
    if (fault && kind == FaultKind::EmptyBody) {
        response.status = 200;
        response.set_content("", "application/octet-stream");
        return;
    }
    // A download without a fault is gzipped when gzip_downloads is on, and any other fault kind
    // turns gzip off. Gzipped and endless bodies return here, so they carry no ETag and ignore
    // Range.
    if ((fault && (kind == FaultKind::GzipEncoded || kind == FaultKind::TruncatedGzip)) || (!fault && gzip_all)) {
        send_gzip(response, version_id, *file, fault && kind == FaultKind::TruncatedGzip);
        return;
    }
    if (fault && kind == FaultKind::EndlessBody) {
        send_endless(response, version_id, *file);
        return;
    }

    response.set_header("ETag", etag_of(version_id, *file));
    response.set_header("Accept-Ranges", "bytes");
    const std::string modified = http_date(file->created);
    if (!modified.empty())
        response.set_header("Last-Modified", modified);

    // A range counts only while the file is still the one the client began with.
    qint64 first = 0;
    qint64 end = file->size;
    response.status = 200;
    // If-Range is compared only with this ETag. A date, or a stale tag, never matches, so the
    // whole file is sent with 200.
    const bool validator_matches = if_range.empty() || if_range == etag_of(version_id, *file);
    const bool ranges_honoured = !(fault && kind == FaultKind::IgnoreRange);
    if (!range_header.empty() && validator_matches && ranges_honoured) {
        bool unsatisfiable = false;
        const auto range = byte_range(range_header, file->size, unsatisfiable);
        if (unsatisfiable) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(file->size));
            return;
        }
        if (range) {
            std::tie(first, end) = *range;
            // ShortRange sends at least one byte: "bytes=100-199" with after_bytes 10 is answered
            // 206 with bytes 100-109 of the file.
            if (fault && kind == FaultKind::ShortRange)
                end = std::min(end, first + std::max<qint64>(1, fault->after_bytes));
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) +
                                                     "/" + std::to_string(file->size));
        }
    }

    qint64 limit = end;
    // ShortBody shrinks the declared length too, so the answer ends cleanly: a 1000-byte file with
    // after_bytes 300 is sent as 300 bytes with status 200.
    if (fault && kind == FaultKind::ShortBody)
        end = limit = std::min(end, first + fault->after_bytes);
    bool stall = false;
    // Drop and stall keep the declared length but stop sending at the limit. A 1000-byte file with
    // after_bytes 300 declares 1000 and sends 300; with after_bytes 0 no body byte is sent.
    if (fault && (kind == FaultKind::DropMidBody || kind == FaultKind::StallMidBody)) {
        limit = std::min(limit, first + fault->after_bytes);
        stall = kind == FaultKind::StallMidBody;
    }
    const auto interval = fault && kind == FaultKind::Trickle
                              ? (fault->interval.count() > 0 ? fault->interval : kDefaultTrickleInterval)
                              : 0ms;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count is raised before the provider is set; the release callback passed last lowers
        // it when httplib is done with the response.
        ++open_downloads_;
    }
    response.set_content_provider(
        static_cast<size_t>(end - first), "application/octet-stream",
        [this, version_id, content = file->kind, first, limit, stall, interval](size_t offset, size_t length,
                                                                                httplib::DataSink &sink) {
            // offset counts from the start of the body, so adding first gives the file position,
            // and ranged bytes match the file.
            const qint64 position = first + static_cast<qint64>(offset);
            if (position >= limit) {
                // A stall holds this thread until release_stalls, a stop, or two minutes, and then
                // drops the connection just like a plain drop.
                if (stall)
                    wait_for_release();
                return false; // closes the connection mid-body
            }
            // The count is capped at the length asked for, the bytes left before the limit, and
            // 256 KiB.
            qint64 count = std::min({static_cast<qint64>(length), limit - position, kSendBlock});
            // Trickle writes one byte per interval and checks for a stop between bytes.
            if (interval.count() > 0) {
                if (wait_for_stop(interval))
                    return false;
                count = 1;
            }
            // One buffer per server thread, reused across calls and downloads.
            thread_local std::vector<char> block;
            block.resize(static_cast<size_t>(count));
            fill_content(version_id, position, block.data(), count, content);
            return sink.write(block.data(), block.size());
        },
        [this](bool) {
            std::lock_guard<std::mutex> lock(mutex_);
            --open_downloads_;
        });
}

// Sent chunked, without a Content-Length, since the compressed size is not known in advance. The
// sender is shared so that the provider owns it for the whole body.
void StandInCloud::Server::send_gzip(httplib::Response &response, const QString &version_id, const ServedFile &file,
                                     bool truncated)
{
    response.status = 200;
    response.set_header("Content-Encoding", "gzip");
    auto sender = std::make_shared<GzipSender>(version_id, file, truncated);
    response.set_chunked_content_provider(
        "application/octet-stream", [sender](size_t, httplib::DataSink &sink) { return sender->send_next(sink); });
}

void StandInCloud::Server::send_endless(httplib::Response &response, const QString &version_id, const ServedFile &file)
{
    response.status = 200;
    // httplib passes the total sent so far as offset, so each call continues the content where the
    // last one ended.
    response.set_chunked_content_provider(
        "application/octet-stream", [this, version_id, content = file.kind](size_t offset, httplib::DataSink &sink) {
            const auto position = static_cast<qint64>(offset);
            // Ends cleanly at 4 GiB or when the server stops. Every write is a full 256 KiB, so
            // the body is a whole number of blocks.
            if (position >= kLongestEndlessBody || stopping()) {
                sink.done();
                return true;
            }
            thread_local std::vector<char> block;
            block.resize(static_cast<size_t>(kSendBlock));
            fill_content(version_id, position, block.data(), kSendBlock, content);
            return sink.write(block.data(), block.size());
        });
}

// Returns the predicate's value: a timeout with no stop gives false, and a stop, even one set
// before the call, gives true at once.
bool StandInCloud::Server::wait_for_stop(std::chrono::milliseconds interval)
{
    std::unique_lock<std::mutex> lock(stall_mutex_);
    return stall_released_.wait_for(lock, interval, [&] { return stopping_; });
}

bool StandInCloud::Server::stopping()
{
    std::lock_guard<std::mutex> lock(stall_mutex_);
    return stopping_;
}

// Accepts only "Bearer " followed by a token issued since the last revoke and, when expiry is set,
// used fewer times than the limit. Downloads check without counting, so they never use a token up.
bool StandInCloud::Server::token_valid(const RecordedRequest &record, bool count_use)
{
    const QString header = record.header(QStringLiteral("Authorization"));
    if (!header.startsWith(QStringLiteral("Bearer ")))
        return false;
    const QString token = header.mid(7);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = token_uses_.find(token);
    if (found == token_uses_.end())
        return false;
    // With expire_tokens_after(2), a token passes its first two GraphQL calls and the third is
    // answered 401.
    if (expire_after_ > 0 && found->second >= expire_after_)
        return false;
    if (count_use)
        ++found->second;
    return true;
}

QString StandInCloud::Server::issue_token()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Tokens are numbered from 1 in issue order. The count keeps rising across revoke_tokens, so a
    // revoked token is never issued again.
    const QString token = QStringLiteral("standin-token-%1").arg(++tokens_issued_);
    token_uses_[token] = 0;
    return token;
}

void StandInCloud::Server::add_uploads_after_listing(const QString &listed_project_id)
{
    // Entries are copied and erased under the lock and added after it is released, so the fixture
    // is never called with mutex_ held; each entry fires once.
    std::vector<std::pair<QString, QJsonObject>> uploads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto [first, last] = uploads_after_listing_.equal_range(listed_project_id);
        for (auto it = first; it != last; ++it)
            uploads.push_back(it->second);
        uploads_after_listing_.erase(first, last);
    }
    for (const auto &[project_id, version] : uploads)
        fixture_.add_version(project_id, version);
}

void StandInCloud::Server::wait_for_release()
{
    std::unique_lock<std::mutex> lock(stall_mutex_);
    // The generation is read on entry, so only a release_stalls made after this point wakes the
    // stall; an earlier release does not.
    const quint64 generation = stall_generation_;
    stall_released_.wait_for(lock, kLongestStall, [&] { return stopping_ || stall_generation_ != generation; });
}

StandInCloud::StandInCloud(const QJsonObject &fixture) : StandInCloud(fixture, Options{})
{
}

StandInCloud::StandInCloud(const QJsonObject &fixture, const Options &options)
    : server_(std::make_unique<Server>(fixture, options))
{
}

StandInCloud::~StandInCloud() = default;

void StandInCloud::start()
{
    server_->start();
}

void StandInCloud::stop()
{
    server_->stop();
}

int StandInCloud::port() const
{
    return server_->port_;
}

QString StandInCloud::url() const
{
    return server_->url();
}

StandInFixture &StandInCloud::fixture()
{
    return server_->fixture_;
}

void StandInCloud::set_download_base(const QString &base)
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->options_.download_base = base;
}

// The version id is percent-encoded so any characters survive in the URL; "a b" gives
// "/files/a%20b".
QString StandInCloud::download_url(const QString &version_id) const
{
    return server_->download_base() + kFilesPrefix + QString::fromUtf8(QUrl::toPercentEncoding(version_id));
}

void StandInCloud::add_fault(const QString &target, const Fault &fault, int times)
{
    server_->faults_.add(target, fault, times);
}

// On any target this answers the given status with a JSON error; times -1 keeps it on for every
// matching request.
void StandInCloud::fail_with_status(const QString &target, int status, int times)
{
    add_fault(target, Fault{FaultKind::Status, status, 0}, times);
}

void StandInCloud::answer_not_json(const QString &target, int times)
{
    add_fault(target, Fault{FaultKind::NotJson, 200, 0}, times);
}

void StandInCloud::answer_errors(const QString &target, bool with_data, int times)
{
    add_fault(target, Fault{with_data ? FaultKind::ErrorsWithData : FaultKind::ErrorsWithoutData, 200, 0}, times);
}

void StandInCloud::answer_without_data(const QString &target, int times)
{
    add_fault(target, Fault{FaultKind::EmptyAnswer, 200, 0}, times);
}

void StandInCloud::answer_null_field_with_errors(const QString &target, int times)
{
    add_fault(target, Fault{FaultKind::NullFieldWithErrors, 200, 0}, times);
}

// The version joins project_id once a listing of listed_project_id has been answered. This puts a
// new version between a client's listing of one project and its next request.
void StandInCloud::add_version_after_listing(const QString &listed_project_id, const QString &project_id,
                                             const QJsonObject &version)
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->uploads_after_listing_.emplace(listed_project_id, std::make_pair(project_id, version));
}

// Download faults target "/files/" followed by the version id as given.
void StandInCloud::fail_download(const QString &version_id, int status, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::Status, status, 0}, times);
}

void StandInCloud::drop_download(const QString &version_id, qint64 after_bytes, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::DropMidBody, 200, after_bytes}, times);
}

void StandInCloud::stall_download(const QString &version_id, qint64 after_bytes, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::StallMidBody, 200, after_bytes}, times);
}

void StandInCloud::gzip_download(const QString &version_id, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::GzipEncoded, 200, 0}, times);
}

void StandInCloud::answer_with(const QString &target, const QJsonObject &answer, int times)
{
    Fault fault{FaultKind::FixedAnswer, 200, 0};
    fault.body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    add_fault(target, fault, times);
}

// An empty retry_after sends no Retry-After header.
void StandInCloud::answer_busy(const QString &target, int status, const QString &retry_after, int times)
{
    Fault fault{FaultKind::Busy, status, 0};
    fault.body = retry_after.toUtf8();
    add_fault(target, fault, times);
}

void StandInCloud::serve_short_range(const QString &version_id, qint64 bytes, int times)
{
    // answer_download sets the 206 status itself.
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::ShortRange, 206, bytes}, times);
}

QString StandInCloud::capacity_table() const
{
    return server_->capacity_.per_second_table();
}

void StandInCloud::set_gzip_downloads(bool on)
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->gzip_downloads_ = on;
}

void StandInCloud::ignore_ranges(const QString &version_id, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::IgnoreRange, 200, 0}, times);
}

void StandInCloud::serve_short_body(const QString &version_id, qint64 bytes, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::ShortBody, 200, bytes}, times);
}

void StandInCloud::serve_html_page(const QString &version_id, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::HtmlPage, 200, 0}, times);
}

void StandInCloud::serve_empty_body(const QString &version_id, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::EmptyBody, 200, 0}, times);
}

void StandInCloud::serve_truncated_gzip(const QString &version_id, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::TruncatedGzip, 200, 0}, times);
}

void StandInCloud::serve_endless_body(const QString &version_id, int times)
{
    add_fault(kFilesPrefix + version_id, Fault{FaultKind::EndlessBody, 200, 0}, times);
}

// A zero interval falls back to 200 ms.
void StandInCloud::trickle(const QString &target, std::chrono::milliseconds interval, int times)
{
    add_fault(target, Fault{FaultKind::Trickle, 200, 0, interval}, times);
}

// Uses counted before this call still count, so a token already used N times expires at once.
void StandInCloud::expire_tokens_after(int calls)
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->expire_after_ = calls;
}

void StandInCloud::revoke_tokens()
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->token_uses_.clear();
}

void StandInCloud::require_download_token(bool required)
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->download_token_required_ = required;
}

void StandInCloud::redirect(const QString &path, const QString &target_url, int status)
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->redirects_[path] = {target_url, status};
}

// The generation is bumped under the lock and then every waiter is woken. Only stalls already
// waiting are released; later stalls wait for the next call.
void StandInCloud::release_stalls()
{
    {
        std::lock_guard<std::mutex> lock(server_->stall_mutex_);
        ++server_->stall_generation_;
    }
    server_->stall_released_.notify_all();
}

// Resets faults, redirects, pending uploads, token expiry, the download-token rule, and the gzip
// setting back to the start options. Issued tokens, the request log and stalls already waiting are
// kept.
void StandInCloud::clear_faults()
{
    server_->faults_.clear();
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->redirects_.clear();
    server_->uploads_after_listing_.clear();
    server_->expire_after_ = 0;
    server_->download_token_required_ = false;
    server_->gzip_downloads_ = server_->options_.gzip_downloads;
}

// Returns a copy taken under the lock, so the caller may read it while requests keep arriving.
QList<RecordedRequest> StandInCloud::requests() const
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return server_->log_;
}

// Compares the whole path exactly; recorded paths carry no query string.
QList<RecordedRequest> StandInCloud::requests_to(const QString &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void StandInCloud::clear_requests()
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->log_.clear();
}

int StandInCloud::open_downloads() const
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return server_->open_downloads_;
}

int StandInCloud::tokens_issued() const
{
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return server_->tokens_issued_;
}

} // namespace nolvar::standin

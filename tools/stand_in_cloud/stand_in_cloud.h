#pragma once

#include "stand_in_cloud/fault_plan.h"
#include "stand_in_cloud/file_content.h"
#include "stand_in_cloud/recorded_request.h"
#include "stand_in_cloud/stand_in_fixture.h"
#include "stand_in_cloud/test_certificate.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

namespace nolvar::standin {

// A local stand-in of the cloud service: a real HTTP(S) server on 127.0.0.1
// that speaks the service's GraphQL protocol over fixture data, serves
// version files, records every request and lets a test switch faults on.
//
//   POST /ident/v1/public/graphql  loginUser (no token needed; sets a session cookie)
//   POST /ident/v1/graphql         readTenant                  (bearer token)
//   POST /assets/v1/graphql        readAllProjects, readProjectVersionsForProject,
//                                  readProjectVersionsCreatedAfter (bearer token)
//   GET  /files/<versionId>        the version's bytes (application/octet-stream), with an
//                                  ETag and Last-Modified; a single Range is answered 206
//                                  (416 past the end) unless an If-Range names another ETag
class StandInCloud {
public:
    struct Options {
        int port = 0;       // 0: any free port
        bool https = false; // needs certificate and private_key
        CertificateFiles tls;
        QString download_base; // where download addresses point; empty: this server
        // Waited before answering each request: the round trip to a distant service.
        std::chrono::milliseconds latency{0};
        // Every download is sent gzip-compressed (Content-Encoding: gzip, chunked).
        bool gzip_downloads = false;
        // Requests served per second of the wall clock; the rest are answered 429 with
        // Retry-After: `capacity_retry_after`. 0: no limit.
        int capacity_per_second = 0;
        int capacity_retry_after = 1;
        // Threads that serve connections; each kept-alive connection holds one while it waits for
        // its next request (up to 5 s), so many clients at once need many.
        int server_threads = 48;
    };

    static constexpr const char *kUsername = "sync-user";
    static constexpr const char *kPassword = "sync-pass";

    explicit StandInCloud(const QJsonObject &fixture = StandInFixture::default_fixture());
    StandInCloud(const QJsonObject &fixture, const Options &options);
    ~StandInCloud();
    StandInCloud(const StandInCloud &) = delete;
    StandInCloud &operator=(const StandInCloud &) = delete;

    // Listens and returns once requests are served. Throws std::runtime_error when it cannot.
    void start();
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>" (or https).
    QString url() const;

    // The data served; changes take effect on the next request.
    StandInFixture &fixture();
    void set_download_base(const QString &base);
    QString download_url(const QString &version_id) const;

    // Faults. `target` is a path, an operation name or "*"; `times` -1 means every time.
    void fail_with_status(const QString &target, int status, int times = -1);
    void answer_not_json(const QString &target, int times = -1);
    void answer_errors(const QString &target, bool with_data, int times = -1);
    void answer_without_data(const QString &target, int times = -1); // {}
    // {"data": {"<operation>": null}, "errors": [...]}: how the service reports a failed resolver.
    void answer_null_field_with_errors(const QString &target, int times = -1);
    // Answers 200 with exactly this JSON.
    void answer_with(const QString &target, const QJsonObject &answer, int times = -1);
    // Once the versions of `listed_project_id` have been listed, adds `version` to the project
    // `project_id`: an upload that lands while a sync runs, after that listing was answered.
    void add_version_after_listing(const QString &listed_project_id, const QString &project_id,
                                   const QJsonObject &version);
    void add_fault(const QString &target, const Fault &fault, int times = -1);
    // Download faults for one version's file.
    void fail_download(const QString &version_id, int status = 404, int times = -1);
    // Cuts the answer's body after `after_bytes` (counted from a range's first byte) by closing
    // the connection.
    void drop_download(const QString &version_id, qint64 after_bytes, int times = -1);
    void stall_download(const QString &version_id, qint64 after_bytes, int times = -1);
    void gzip_download(const QString &version_id, int times = -1);
    // Answers the file whole with 200 even when a range of it is asked for, as a server may.
    void ignore_ranges(const QString &version_id, int times = -1);
    // Every download without a fault of its own is sent gzip-compressed; clear_faults() returns
    // to what the options said.
    void set_gzip_downloads(bool on);
    // Wrong bodies under status 200, each ended cleanly: the first `bytes` of the file only,
    // an HTML error page, nothing at all, the first half of the file gzip-compressed without the
    // stream's end, and the file's bytes without end (chunked).
    void serve_short_body(const QString &version_id, qint64 bytes, int times = -1);
    void serve_html_page(const QString &version_id, int times = -1);
    void serve_empty_body(const QString &version_id, int times = -1);
    void serve_truncated_gzip(const QString &version_id, int times = -1);
    void serve_endless_body(const QString &version_id, int times = -1);
    // Sends the answer (GraphQL or download) one byte every `interval`: slow enough for any
    // minimum speed, never idle long enough for an idle time-out.
    void trickle(const QString &target, std::chrono::milliseconds interval, int times = -1);
    // Every token answers 401 once it has been used for `calls` calls; 0: tokens never expire.
    void expire_tokens_after(int calls);
    // Every token issued so far answers 401 from now on.
    void revoke_tokens();
    // Downloads answer 401 without a valid bearer token.
    void require_download_token(bool required);
    // Answers requests to `path` (any method) with a redirect to `target_url`.
    void redirect(const QString &path, const QString &target_url, int status = 302);
    // Answers `status` (429 or 503) with the header Retry-After: `retry_after` (seconds or an
    // HTTP date; empty: no header), as a busy service does.
    void answer_busy(const QString &target, int status, const QString &retry_after, int times = -1);
    // Answers a ranged download 206 with only the first `bytes` of the range, and a Content-Range
    // that says so: a range that ends before the file does.
    void serve_short_range(const QString &version_id, qint64 bytes, int times = -1);
    // With a capacity: per second, "<second> <received> <served> <refused>" lines.
    QString capacity_table() const;

    // Lets stalled downloads end (by closing their connection).
    void release_stalls();
    // Clears faults, redirects, token expiry and the download token requirement.
    void clear_faults();

    // The request log, oldest first.
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests_to(const QString &path) const;
    void clear_requests();
    // Downloads whose body is being sent right now.
    int open_downloads() const;
    // Tokens handed out by sign-ins so far.
    int tokens_issued() const;

private:
    class Server;
    std::unique_ptr<Server> server_;
};

} // namespace nolvar::standin

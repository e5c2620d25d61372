#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <mutex>
#include <optional>

namespace nolvar::standin {

enum class FaultKind {
    Status,              // answer with `status` and a small JSON error body
    NotJson,             // answer 200 with an HTML page
    ErrorsWithoutData,   // answer 200 with "errors" and no "data"
    ErrorsWithData,      // the normal answer plus an "errors" member
    EmptyAnswer,         // answer 200 with {}
    DropMidBody,         // send `after_bytes` of the answer's body, then close the connection
    StallMidBody,        // send `after_bytes` of the answer's body, then send nothing more
    GzipEncoded,         // send the file gzip-compressed with Content-Encoding: gzip
    NullFieldWithErrors, // answer 200 with the operation's field null in "data", and "errors"
    ShortBody,           // answer 200 with only the first `after_bytes` of the file, cleanly ended
    HtmlPage,            // answer a download 200 with an HTML error page
    EmptyBody,           // answer a download 200 with no body
    TruncatedGzip,       // send the first half of the file gzip-compressed, without its end, cleanly ended
    EndlessBody,         // send the file's bytes on and on, without a length
    Trickle,             // send the answer one byte every `interval`
    FixedAnswer,         // answer 200 with `body` as the JSON answer
    IgnoreRange,         // answer a download whole with 200, whatever Range it asks for
    Busy,                // answer `status` (429, 503) with `body` as Retry-After (empty: no header)
    ShortRange,          // answer a range with 206 and only its first `after_bytes`, Content-Range saying so
};

struct Fault {
    FaultKind kind = FaultKind::Status;
    int status = 500;
    qint64 after_bytes = 0;
    std::chrono::milliseconds interval{0};
    QByteArray body;
};

// The faults a test switched on. A fault targets a path ("/assets/v1/graphql",
// "/files/<version id>"), an operation name ("readAllProjects"), an operation on one
// project ("readProjectVersionsForProject/<project id>") or "*" (every request), and
// applies to the next `times` matching requests (-1: all).
class FaultPlan {
public:
    void add(const QString &target, const Fault &fault, int times);
    // The fault for this request, if any; counts one use of it.
    std::optional<Fault> take(const QString &path, const QString &operation, const QString &project_id = {});
    void clear();

private:
    struct Rule {
        QString target;
        Fault fault;
        int times_left;
    };
    std::mutex mutex_;
    QList<Rule> rules_;
};

} // namespace nolvar::standin

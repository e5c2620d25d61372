/*
 * Wraps a transfer whose status has already arrived. The constructor reads the answer's headers
 * once into a DownloadAnswer, and next() then pulls the body from the same transfer chunk by
 * chunk. The lease sits in an optional that next() empties at the end of the body or when reading
 * throws, so every later call returns nothing.
 */
#include "helpers/http_download_stream.h"

#include "helpers/curl_transfer.h"

#include <QRegularExpression>

namespace nolvar {

namespace {

// "bytes <first>-<last>/<total>" (total may be "*").
void read_content_range(const QByteArray &value, DownloadAnswer &answer)
{
    static const QRegularExpression range(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = range.match(QString::fromLatin1(value));
    if (!match.hasMatch()) {
        answer.first_byte = -1; // a partial body from no known place: not one to continue a file with
        return;
    }
    answer.first_byte = match.captured(1).toLongLong();
    answer.last_byte = match.captured(2).toLongLong();
    bool known = false;
    const qint64 total = match.captured(3).toLongLong(&known);
    answer.total_size = known ? total : -1;
}

DownloadAnswer answer_of(const CurlTransfer &transfer, int status)
{
    DownloadAnswer answer;
    // A weak ETag cannot vouch for a range (If-Range wants a strong one); the date then serves.
    const QByteArray etag = transfer.answer_header(QByteArrayLiteral("ETag"));
    answer.validator = QString::fromLatin1(
        !etag.isEmpty() && !etag.startsWith("W/") ? etag : transfer.answer_header(QByteArrayLiteral("Last-Modified")));
    const QByteArray encoding = transfer.answer_header(QByteArrayLiteral("Content-Encoding")).toLower();
    answer.encoded = !encoding.isEmpty() && encoding != "identity";
    if (status == 206) {
        answer.partial = true;
        read_content_range(transfer.answer_header(QByteArrayLiteral("Content-Range")), answer);
    }
    return answer;
}

} // namespace

// answer_ is built from lease_ after the move into it. This works only because lease_ is declared
// before answer_ in the class, so it is initialised first.
HttpDownloadStream::HttpDownloadStream(CurlSession::Lease lease, int status)
    : lease_(std::move(lease)), status_(status), answer_(answer_of(lease_->transfer(), status))
{
}

std::optional<QByteArray> HttpDownloadStream::next()
{
    if (!lease_)
        return std::nullopt;
    try {
        std::optional<QByteArray> chunk = lease_->transfer().next_chunk();
        // Dropping the lease on the last chunk makes every later call stop at the check above.
        if (!chunk)
            lease_.reset();
        return chunk;
    } catch (...) {
        lease_.reset();
        throw;
    }
}

} // namespace nolvar

#pragma once

#include "api_manager.h"
#include "helpers/curl_session.h"

#include <optional>

namespace nolvar {

// The body of one GET, read lazily in chunks of at most 1 MiB. The connection
// goes back to the client's pool when the body has been read, when reading
// fails, or when the stream is destroyed early (then the connection is closed).
class HttpDownloadStream : public ByteChunkStream {
public:
    HttpDownloadStream(CurlSession::Lease lease, int status);

    int status() const { return status_; }
    std::optional<QByteArray> next() override;
    DownloadAnswer answer() const override { return answer_; }

private:
    std::optional<CurlSession::Lease> lease_;
    int status_;
    DownloadAnswer answer_;
};

} // namespace nolvar

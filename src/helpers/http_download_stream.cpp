#include "helpers/http_download_stream.h"

#include "helpers/curl_transfer.h"

namespace nolvar {

HttpDownloadStream::HttpDownloadStream(CurlSession::Lease lease, int status) : lease_(std::move(lease)), status_(status)
{
}

std::optional<QByteArray> HttpDownloadStream::next()
{
    if (!lease_)
        return std::nullopt;
    try {
        std::optional<QByteArray> chunk = lease_->transfer().next_chunk();
        if (!chunk)
            lease_.reset();
        return chunk;
    } catch (...) {
        lease_.reset();
        throw;
    }
}

} // namespace nolvar

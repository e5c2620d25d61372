#include "counted_byte_stream.h"

#include "sync_progress.h"

namespace nolvar {

CountedByteStream::CountedByteStream(std::unique_ptr<ByteChunkStream> stream, SyncProgress &progress)
    : stream_(std::move(stream)), progress_(progress)
{
}

std::unique_ptr<ByteChunkStream> CountedByteStream::wrap(std::unique_ptr<ByteChunkStream> stream,
                                                         SyncProgress *progress)
{
    if (!stream || !progress)
        return stream;
    return std::make_unique<CountedByteStream>(std::move(stream), *progress);
}

std::optional<QByteArray> CountedByteStream::next()
{
    std::optional<QByteArray> chunk = stream_->next();
    if (chunk)
        progress_.add_bytes(chunk->size());
    return chunk;
}

} // namespace nolvar

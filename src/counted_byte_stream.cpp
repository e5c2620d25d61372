/*
 * Wraps a download's chunk stream so that the size of each chunk read is added to the sync's
 * progress and handed to the download's disk room claim. When there is nothing to count into, wrap
 * returns the stream unwrapped.
 */
#include "counted_byte_stream.h"

#include "sync_progress.h"

namespace nolvar {

CountedByteStream::CountedByteStream(std::unique_ptr<ByteChunkStream> stream, SyncProgress *progress,
                                     DiskSpaceBudget::Claim *room)
    : stream_(std::move(stream)), progress_(progress), room_(room)
{
}

std::unique_ptr<ByteChunkStream> CountedByteStream::wrap(std::unique_ptr<ByteChunkStream> stream,
                                                         SyncProgress *progress, DiskSpaceBudget::Claim *room)
{
    if (!stream || (!progress && !room))
        return stream;
    return std::make_unique<CountedByteStream>(std::move(stream), progress, room);
}

std::optional<QByteArray> CountedByteStream::next()
{
    std::optional<QByteArray> chunk = stream_->next();
    if (chunk && progress_)
        progress_->add_bytes(chunk->size());
    // Each counted chunk releases that much of the claim, so other downloads may count on that
    // room; the end of the stream counts nothing.
    if (chunk && room_)
        room_->written(chunk->size());
    return chunk;
}

} // namespace nolvar

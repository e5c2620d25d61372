#pragma once

#include "api_manager.h"
#include "disk_space_budget.h"

#include <memory>

namespace nolvar {

class SyncProgress;

// A download's byte stream that tells the sync's progress, and the room it holds on the disk, how
// many bytes came through it, as they are read: after content decoding, so the bytes compare with
// the sizes the listings give.
class CountedByteStream : public ByteChunkStream {
public:
    CountedByteStream(std::unique_ptr<ByteChunkStream> stream, SyncProgress *progress,
                      DiskSpaceBudget::Claim *room = nullptr);

    // `stream` counted into `progress` and `room`; an absent stream stays absent, and with neither
    // the stream is returned as it is.
    static std::unique_ptr<ByteChunkStream> wrap(std::unique_ptr<ByteChunkStream> stream, SyncProgress *progress,
                                                 DiskSpaceBudget::Claim *room = nullptr);

    std::optional<QByteArray> next() override;
    DownloadAnswer answer() const override { return stream_->answer(); }

private:
    std::unique_ptr<ByteChunkStream> stream_;
    SyncProgress *progress_;
    DiskSpaceBudget::Claim *room_;
};

} // namespace nolvar

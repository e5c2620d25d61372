#pragma once

#include <chrono>
#include <optional>

namespace nolvar {

// The figures a sync cycle works by. The manager shows them as its own, the cycle's log lines
// report them, and each has this one owner.
struct SyncLimits {
    static constexpr int download_workers = 8;
    static constexpr int download_idle_timeout_seconds = 20;
    // No limit on a whole download; only the idle time-out applies.
    static constexpr std::optional<double> download_timeout_seconds = std::nullopt;
    static constexpr int download_retry_count = 1;
    // Projects whose version listings may be asked for ahead of the one being handled.
    static constexpr int project_lookahead = 4;
    // Downloads queued or running at once, counting those of projects ahead, above which nothing
    // more is asked for ahead: a thread that ends a download finds its next one waiting instead of
    // waiting itself for the cycle's thread to record the finished one and queue more.
    static constexpr int downloads_out = 2 * download_workers;
    // Downloads that end whole are made durable and moved into place in batches, one sync of the
    // disk for all of a batch (DurablePublisher): a batch closes at this many files, or this long
    // after its first file, whichever comes first, or once every download of the project in its
    // turn has ended.
    static constexpr int durable_batch_files = 64;
    static constexpr std::chrono::milliseconds durable_batch_wait{50};
};

} // namespace nolvar

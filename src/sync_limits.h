#pragma once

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
};

} // namespace nolvar

#pragma once

#include "transfer_rate.h"

#include <QDateTime>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace nolvar {

// How far the running sync has come, as one look at SyncProgress saw it.
struct SyncProgressSnapshot {
    bool running = false;    // between the start and the end of a cycle
    int listings_in = 0;     // projects whose versions to fetch are settled
    bool all_listed = false; // every project's are: the totals grow no more
    int versions_chosen = 0; // to fetch, over the listings in so far
    int versions_done = 0;   // downloads ended, stored or failed after their last attempt
    qint64 bytes_received = 0;
    qint64 bytes_expected = 0; // the sizes the listings gave for the versions chosen
    double elapsed_seconds = 0.0;
    double bytes_per_second = 0.0; // over the last few seconds, not the whole run
    // The cloud asked to wait (429, 503): requests go on at this time (UTC); invalid when none waits.
    QDateTime service_wait_until;

    // Once every listing is in and bytes arrive: the bytes still expected at the recent rate.
    std::optional<double> seconds_left() const;
};

// The one place a running sync's progress is counted, for the tray and the command line alike.
// The cycle and its download threads count; whoever shows the progress takes a snapshot, at most
// every kRefreshInterval. Counting is a few atomic additions, so it costs the same whether anybody
// looks or not.
//
// Threads: begin, add_chosen, all_listed and end on the cycle's thread; add_bytes and version_done
// on any thread; snapshot on one watcher's thread, where it never waits for the cycle.
class SyncProgress {
public:
    using Clock = std::chrono::steady_clock;

    // Progress is shown at most twice a second: often enough to look alive, seldom enough to cost
    // nothing and to be read.
    static constexpr std::chrono::milliseconds kRefreshInterval{500};

    void begin(Clock::time_point at = Clock::now());
    // One project's versions to fetch are settled: `versions` of them, `bytes` by their listed sizes.
    void add_chosen(int versions, qint64 bytes);
    void all_listed();
    void add_bytes(qint64 bytes);
    void version_done();
    // The cloud asked the sync to wait until `until_utc`; any thread.
    void service_waiting_until(const QDateTime &until_utc);
    // It answered again; any thread.
    void service_resumed();
    void end();

    SyncProgressSnapshot snapshot(Clock::time_point at = Clock::now()) const;

private:
    static qint64 ticks_of(Clock::time_point at) { return at.time_since_epoch().count(); }
    static Clock::time_point time_of(qint64 ticks) { return Clock::time_point(Clock::duration(ticks)); }

    std::atomic<bool> running_{false};
    std::atomic<quint64> run_{0}; // which cycle the counts belong to
    std::atomic<qint64> started_{0};
    std::atomic<int> listings_in_{0};
    std::atomic<bool> all_listed_{false};
    std::atomic<int> versions_chosen_{0};
    std::atomic<int> versions_done_{0};
    std::atomic<qint64> bytes_received_{0};
    std::atomic<qint64> bytes_expected_{0};
    std::atomic<qint64> service_wait_until_ms_{0}; // UTC milliseconds since the epoch; 0: no wait

    // The watcher's own: the cycle never takes this lock.
    mutable std::mutex watcher_mutex_;
    mutable TransferRate rate_;
    mutable quint64 rate_run_ = 0;
};

} // namespace nolvar

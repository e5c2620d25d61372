/*
 * Counts a running sync in atomics that the cycle and download threads write without locking, and
 * builds snapshots for one watcher. The only state behind a lock is the watcher's transfer rate,
 * which restarts whenever run_ shows that a new cycle has begun.
 */
#include "sync_progress.h"

#include <algorithm>

namespace nolvar {

std::optional<double> SyncProgressSnapshot::seconds_left() const
{
    // Empty until every listing is in, while no rate is known, or once everything is done. With 60
    // MB expected and 20 MB received at 2 MB/s, this gives 20 s.
    if (!all_listed || bytes_per_second <= 0.0 || versions_done >= versions_chosen || bytes_received >= bytes_expected)
        return std::nullopt;
    return static_cast<double>(bytes_expected - bytes_received) / bytes_per_second;
}

void SyncProgress::begin(Clock::time_point at)
{
    // Counts are reset before run_ is bumped, and a watcher that sees the new run restarts its
    // rate from this start.
    listings_in_ = 0;
    all_listed_ = false;
    versions_chosen_ = 0;
    versions_done_ = 0;
    bytes_received_ = 0;
    bytes_expected_ = 0;
    service_wait_until_ms_ = 0;
    started_ = ticks_of(at);
    ++run_;
    running_ = true;
}

void SyncProgress::add_chosen(int versions, qint64 bytes)
{
    bytes_expected_ += bytes;
    versions_chosen_ += versions;
    // Each call is one project settled, so listings_in counts projects that chose no versions too.
    ++listings_in_;
}

void SyncProgress::all_listed()
{
    all_listed_ = true;
}

void SyncProgress::add_bytes(qint64 bytes)
{
    // Relaxed ordering suffices: only the running total is read, and no other data depends on it.
    bytes_received_.fetch_add(bytes, std::memory_order_relaxed);
}

void SyncProgress::version_done()
{
    ++versions_done_;
}

void SyncProgress::service_waiting_until(const QDateTime &until_utc)
{
    // Zero means no wait, and snapshot leaves service_wait_until invalid for it.
    service_wait_until_ms_ = until_utc.toMSecsSinceEpoch();
}

void SyncProgress::service_resumed()
{
    service_wait_until_ms_ = 0;
}

void SyncProgress::end()
{
    running_ = false;
}

SyncProgressSnapshot SyncProgress::snapshot(Clock::time_point at) const
{
    SyncProgressSnapshot seen;
    seen.running = running_;
    const quint64 run = run_;
    const Clock::time_point started = time_of(started_);
    // Done before chosen: every version is chosen before its download can end, so the two read
    // in this order never show more done than chosen.
    seen.versions_done = versions_done_;
    seen.all_listed = all_listed_;
    seen.listings_in = listings_in_;
    seen.versions_chosen = std::max(versions_chosen_.load(), seen.versions_done);
    seen.bytes_expected = bytes_expected_;
    seen.bytes_received = bytes_received_;
    if (const qint64 until = service_wait_until_ms_; until > 0)
        seen.service_wait_until = QDateTime::fromMSecsSinceEpoch(until, Qt::UTC);
    // Clamped so that an `at` earlier than the start reads 0 s.
    seen.elapsed_seconds = std::max(0.0, std::chrono::duration<double>(at - started).count());

    const std::lock_guard lock(watcher_mutex_);
    // A new run restarts the rate from its start, so bytes from the previous cycle never enter the
    // new rate.
    if (rate_run_ != run) {
        rate_run_ = run;
        rate_.restart(started);
    }
    seen.bytes_per_second = rate_.add_sample(at, seen.bytes_received);
    return seen;
}

} // namespace nolvar

/*
 * Counts arrivals per whole wall-clock second under one mutex: `admit` files each request into a
 * map keyed by the second it arrived in and decides from that second's served count, and
 * `per_second_table` reads the same map back. Because the map is ordered by second, the table can
 * walk from the earliest to the latest key.
 */
#include "stand_in_cloud/capacity_limit.h"

namespace nolvar::standin {

bool CapacityLimit::admit(Clock::time_point at)
{
    const long long second = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    // `operator[]` creates a zeroed bucket on the first request of a new second, so the limit
    // starts over every second.
    Second &counts = seconds_[second];
    ++counts.received;
    // With `per_second_` 2, the first two requests in a second are served and a third in that same
    // second is refused.
    if (counts.served < per_second_) {
        ++counts.served;
        return true;
    }
    ++counts.refused;
    return false;
}

QString CapacityLimit::per_second_table() const
{
    std::lock_guard lock(mutex_);
    QString table;
    if (seconds_.empty())
        return table;
    const long long first = seconds_.begin()->first;
    const long long last = seconds_.rbegin()->first;
    // Seconds with no requests still get a row of zeros, so rows 0, 1, 2 are printed even when
    // only seconds 0 and 2 were recorded.
    for (long long second = first; second <= last; ++second) {
        const auto found = seconds_.find(second);
        const Second counts = found == seconds_.end() ? Second{} : found->second;
        table += QStringLiteral("%1 %2 %3 %4\n")
                     .arg(second - first)
                     .arg(counts.received)
                     .arg(counts.served)
                     .arg(counts.refused);
    }
    return table;
}

} // namespace nolvar::standin

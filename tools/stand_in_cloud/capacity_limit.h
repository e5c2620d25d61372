#pragma once

#include <QString>
#include <chrono>
#include <map>
#include <mutex>

namespace nolvar::standin {

// A service that serves so many requests per second and turns the rest away: each second of the
// wall clock serves its first `per_second` requests. Counts, per second since the first request,
// what came in, what was served and what was refused. Safe from any thread.
class CapacityLimit {
public:
    using Clock = std::chrono::system_clock;

    explicit CapacityLimit(int per_second) : per_second_(per_second) {}

    // Whether the request that arrived `at` is served; counts it either way.
    bool admit(Clock::time_point at = Clock::now());
    // One line per second, from the first request's second to the last one's:
    // "<second> <received> <served> <refused>", the second counted from the first request's.
    QString per_second_table() const;

private:
    struct Second {
        int received = 0;
        int served = 0;
        int refused = 0;
    };

    const int per_second_;
    mutable std::mutex mutex_;
    std::map<long long, Second> seconds_; // by wall-clock second
};

} // namespace nolvar::standin

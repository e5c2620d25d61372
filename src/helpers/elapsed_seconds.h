/*
 * Measures elapsed time in fractional seconds on the steady clock, which changes to the system
 * clock never move; timed_seconds times one call.
 */
#pragma once

#include <chrono>

namespace nolvar {

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Operation> double timed_seconds(Operation &&operation)
{
    const auto start = std::chrono::steady_clock::now();
    operation();
    return seconds_since(start);
}

} // namespace nolvar

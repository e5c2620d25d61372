#pragma once

#include <QtGlobal>
#include <chrono>
#include <deque>

namespace nolvar {

// Bytes per second over the last few seconds, from samples of a growing byte count. A rate over
// the whole run would hide a transfer that has just stalled or sped up; one over the last sample
// alone would jump with every chunk.
class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferRate(std::chrono::milliseconds window = std::chrono::seconds(5));

    // Forgets every sample: counting starts again at `at` with `bytes`.
    void restart(Clock::time_point at, qint64 bytes = 0);
    // Takes the count at `at` and returns the rate since the newest sample at least a window old
    // (the start while the run is younger than a window).
    double add_sample(Clock::time_point at, qint64 bytes);

private:
    struct Sample {
        Clock::time_point at;
        qint64 bytes = 0;
    };

    const Clock::duration window_;
    std::deque<Sample> samples_;
    double rate_ = 0.0;
};

} // namespace nolvar

/*
 * Measures bytes per second over a sliding window: add_sample keeps timestamped byte counts and
 * divides the growth since the oldest kept sample by the time between.
 */
#include "transfer_rate.h"

namespace nolvar {

TransferRate::TransferRate(std::chrono::milliseconds window) : window_(window)
{
}

void TransferRate::restart(Clock::time_point at, qint64 bytes)
{
    samples_.clear();
    samples_.push_back(Sample{at, bytes});
    rate_ = 0.0;
}

double TransferRate::add_sample(Clock::time_point at, qint64 bytes)
{
    if (samples_.empty()) {
        restart(at, bytes);
        return rate_;
    }
    // Samples taken in the same instant say nothing new about the rate.
    if (at <= samples_.back().at)
        return rate_;
    samples_.push_back(Sample{at, bytes});
    // Samples at 0, 3 and 6 s, a 5 s window, a new one at 9 s: the 0 s sample goes, since 3 s is
    // already a window old and becomes the reference.
    while (samples_.size() > 2 && at - samples_[1].at >= window_)
        samples_.pop_front();
    const Sample &reference = samples_.front();
    const double seconds = std::chrono::duration<double>(at - reference.at).count();
    rate_ = bytes > reference.bytes ? static_cast<double>(bytes - reference.bytes) / seconds : 0.0;
    return rate_;
}

} // namespace nolvar

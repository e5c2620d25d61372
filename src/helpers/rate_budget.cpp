#include "helpers/rate_budget.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nolvar {

namespace {

// A quarter of a second's worth, at least a few reads: enough that transfers taking turns keep
// the connection busy, little enough that the rate holds over any second.
qint64 capacity_for(qint64 bytes_per_second)
{
    return std::max<qint64>(bytes_per_second / 4, 16 * 1024);
}

// A hundredth of a second's worth, at least one read of libcurl's and never more than the bucket
// holds: held transfers then wake about a hundred times a second, and a resumed one finds
// room for several reads.
qint64 resume_balance_for(qint64 bytes_per_second, qint64 capacity)
{
    return std::min(capacity, std::max<qint64>(bytes_per_second / 100, 16 * 1024));
}

} // namespace

RateBudget::RateBudget(qint64 bytes_per_second, Now now)
    : rate_(bytes_per_second), capacity_(capacity_for(bytes_per_second)),
      resume_at_(resume_balance_for(bytes_per_second, capacity_)),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })), balance_(static_cast<double>(capacity_)),
      refilled_at_(now_())
{
    if (bytes_per_second <= 0)
        throw std::invalid_argument("RateBudget needs a rate above zero");
}

void RateBudget::refill_locked()
{
    const Clock::time_point now = now_();
    if (now <= refilled_at_)
        return;
    const double seconds = std::chrono::duration<double>(now - refilled_at_).count();
    balance_ = std::min(static_cast<double>(capacity_), balance_ + seconds * static_cast<double>(rate_));
    refilled_at_ = now;
}

// Less than a byte of debt is no debt: the balance is kept in fractions of a byte.
bool RateBudget::available()
{
    const std::lock_guard lock(mutex_);
    refill_locked();
    return balance_ > -1.0;
}

void RateBudget::spend(qint64 bytes)
{
    const std::lock_guard lock(mutex_);
    refill_locked();
    balance_ -= static_cast<double>(bytes);
}

std::chrono::milliseconds RateBudget::time_until_available()
{
    const std::lock_guard lock(mutex_);
    refill_locked();
    return time_to_save(balance_ > -1.0 ? 0.0 : -balance_);
}

bool RateBudget::may_resume()
{
    const std::lock_guard lock(mutex_);
    refill_locked();
    return balance_ >= static_cast<double>(resume_at_);
}

std::chrono::milliseconds RateBudget::time_until_resume()
{
    const std::lock_guard lock(mutex_);
    refill_locked();
    return time_to_save(static_cast<double>(resume_at_) - balance_);
}

// How long the rate takes to save up `bytes`, in whole milliseconds rounded up; zero for none.
std::chrono::milliseconds RateBudget::time_to_save(double bytes) const
{
    if (bytes <= 0.0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(bytes * 1000.0 / static_cast<double>(rate_))));
}

} // namespace nolvar

#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <mutex>

namespace nolvar {

// A download budget of bytes per second that any number of threads draw from together (a token
// bucket). A transfer spends what one network read brought, however much that was, and may run
// the budget into debt; it waits until time has paid the debt back before it reads again. Over
// any stretch of time the transfers together take at most the rate, plus the bucket's small
// burst and one read per transfer. Safe to use from any thread.
class RateBudget {
public:
    using Clock = std::chrono::steady_clock;
    // Tests hand in a clock of their own to move time by hand.
    using Now = std::function<Clock::time_point()>;

    // `bytes_per_second` above zero.
    explicit RateBudget(qint64 bytes_per_second, Now now = {});

    qint64 bytes_per_second() const { return rate_; }
    // The most that a quiet budget saves up for the next reads.
    qint64 burst_bytes() const { return capacity_; }
    // Whether a transfer may read now: the budget is not in debt.
    bool available();
    // Takes `bytes` that arrived; the balance may go below zero.
    void spend(qint64 bytes);
    // How long until the debt is paid back; zero when the budget is available.
    std::chrono::milliseconds time_until_available();
    // Whether a transfer held back by the budget may go on: the budget has saved up some reads'
    // worth again. Waking for each read as soon as the debt is paid would pause and resume every
    // transfer on the order of a thousand times a second at tens of MiB/s.
    bool may_resume();
    // How long until may_resume holds; zero when it does.
    std::chrono::milliseconds time_until_resume();

private:
    void refill_locked();
    std::chrono::milliseconds time_to_save(double bytes) const;

    const qint64 rate_;
    const qint64 capacity_;
    const qint64 resume_at_; // balance at which a held transfer goes on
    const Now now_;
    std::mutex mutex_;
    double balance_;
    Clock::time_point refilled_at_;
};

} // namespace nolvar

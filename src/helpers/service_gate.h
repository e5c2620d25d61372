#pragma once

#include <QDateTime>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace nolvar {

// How requests wait when a service answers 429 or 503.
struct ServiceWaitPolicy {
    // The longest wait a running sync sits out; a longer one ends it (ServiceBusyError).
    std::chrono::milliseconds in_sync_limit{60000};
    // Without Retry-After: the first refusal's wait is up to this, each further one up to twice the last.
    std::chrono::milliseconds first_backoff{1000};
    // With Retry-After: at most this much is added at random to what the service asked, growing
    // with the refusals, so that clients turned away together do not all come back in the same
    // instant. 0: the wait is exactly what the service asked.
    std::chrono::milliseconds max_spread{8000};
    // After a refusal the host's requests go one at a time and this far apart at least, doubling
    // with the refusals up to max_pace and shrinking by pace_decay with each answer: a client that
    // was turned away does not come back at full speed. 0: no pacing.
    std::chrono::milliseconds max_pace{4000};
    double pace_decay = 0.8;
    // A refusal this long ago no longer makes the next wait longer.
    std::chrono::milliseconds forget_after{60000};
    // How often a waiting request looks whether it was asked to give up.
    std::chrono::milliseconds slice{100};
};

// Who hears of the waits: set for a sync by whoever runs it, read by every waiting request.
struct ServiceWaitHooks {
    // True once the waits should end (the user paused syncing): a waiting request fails as busy.
    std::function<bool()> interrupted;
    // The host answered `status` (429, 503); its requests wait until `until_utc`.
    std::function<void(int status, const QDateTime &until_utc)> refused;
    // A refusal made the host's requests wait until this time (UTC), within the in-sync limit.
    std::function<void(const QDateTime &until_utc)> waiting_until;
    // The host answered again after such a wait.
    std::function<void()> resumed;
};

// The "not before" of one host, shared by every request to it: after a 429 or 503 every thread
// waits for the same moment, and then one request alone goes first, so a host that is still busy
// turns away one request, not eight. After that the requests go one at a time and paced, the pace
// easing with every answer, so that many clients turned away together share the host instead of
// taking turns at overrunning it. Safe from any thread.
class ServiceGate {
public:
    using Clock = std::chrono::steady_clock;
    // Uniform in [0, 1); tests pass their own.
    using Random = std::function<double()>;

    // The right of one request to go to the host, from enter() to its answer.
    class Pass {
    public:
        Pass(Pass &&other) noexcept;
        Pass &operator=(Pass &&) = delete;
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;
        ~Pass();

    private:
        friend class ServiceGate;
        Pass(ServiceGate *gate, bool probe) : gate_(gate), probe_(probe) {}
        ServiceGate *gate_;
        bool probe_;
    };

    ServiceGate(ServiceWaitPolicy policy, Random random);

    // Waits until a request may go. Throws NetworkError when `stopped` says so, ServiceBusyError
    // when the host asked for more than the in-sync limit or when the hooks interrupt the wait.
    Pass enter(const std::function<bool()> &stopped, const ServiceWaitHooks &hooks);
    // The host refused (429 or 503); `retry_after_seconds`: what it asked, nothing without the header.
    void refused(Pass &pass, int status, std::optional<qint64> retry_after_seconds, const ServiceWaitHooks &hooks);
    // Any other answer.
    void answered(Pass &pass, const ServiceWaitHooks &hooks);

    // The wait a refusal brings: what the service asked (at least), or the backoff without it;
    // `refusals` counts this one. Exposed for tests.
    // The end of a wait beyond the in-sync limit that is still to come; invalid otherwise.
    QDateTime busy_until() const;

    static std::chrono::milliseconds wait_after(int refusals, std::optional<qint64> retry_after_seconds,
                                                const ServiceWaitPolicy &policy, double random);

    // The pace a refusal sets; exposed for tests.
    static std::chrono::milliseconds pace_after(int refusals, std::optional<qint64> retry_after_seconds,
                                                const ServiceWaitPolicy &policy, double random);

private:
    void release(bool probe);
    std::optional<QDateTime> busy_until_locked(Clock::time_point now) const;

    const ServiceWaitPolicy policy_;
    const Random random_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point not_before_{};
    QDateTime not_before_utc_;
    // After a refusal one request goes alone until the host answers it.
    bool probing_ = false;
    bool probe_out_ = false;
    bool wait_announced_ = false;
    // Requests one at a time, each this long after the last one's start; zero: no pacing.
    Clock::duration pace_{};
    Clock::time_point last_start_{};
    int refusals_ = 0;
    Clock::time_point last_refusal_{};
};

} // namespace nolvar

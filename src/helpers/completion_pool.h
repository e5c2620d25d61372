#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace nolvar {

// Worker threads in lanes, whose results are taken in the order in which the
// jobs finish. Each lane has its own queue and at most its own number of
// threads, so that work of one kind never holds a thread another kind needs;
// a lane starts its threads only as jobs arrive. Destroying the pool runs every
// job still submitted to its end and joins the threads, so that nothing
// submitted is abandoned halfway, also when the consumer leaves early because
// of an error; discard_waiting drops what has not started.
template <typename Result> class CompletionPool {
public:
    explicit CompletionPool(std::vector<int> lane_threads) : lanes_(lane_threads.size())
    {
        for (std::size_t lane = 0; lane < lanes_.size(); ++lane)
            lanes_[lane].max_threads = lane_threads[lane];
    }

    ~CompletionPool() { close_and_join(); }

    CompletionPool(const CompletionPool &) = delete;
    CompletionPool &operator=(const CompletionPool &) = delete;

    // `tag` is the caller's own mark for the job, for discard_waiting.
    void submit(std::function<Result()> job, std::size_t lane = 0, int tag = 0)
    {
        Lane &queue = lanes_.at(lane);
        std::unique_lock<std::mutex> lock(mutex_);
        queue.jobs.push_back(Job{std::move(job), tag});
        ++outstanding_;
        if (queue.idle_threads < static_cast<int>(queue.jobs.size()) &&
            static_cast<int>(queue.threads.size()) < queue.max_threads) {
            try {
                queue.threads.emplace_back([this, lane] { run_worker(lane); });
            } catch (...) {
                // The job stays queued for the lane's running threads; without any it cannot run.
                if (queue.threads.empty()) {
                    queue.jobs.pop_back();
                    --outstanding_;
                    throw;
                }
            }
        }
        lock.unlock();
        // One job wants one thread: waking every idle one would only have the others go back to
        // sleep, taking the processor from the thread that submits.
        queue.job_added.notify_one();
    }

    // Waits for the next finished job; rethrows what the job threw. Nothing
    // outstanding is an error of the caller's.
    Result take_next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (outstanding_ == 0 && results_.empty())
            throw std::logic_error("CompletionPool::take_next with nothing submitted");
        result_added_.wait(lock, [this] { return !results_.empty(); });
        return take_front(lock);
    }

    // The next finished job, waiting for one until `deadline` at the latest; nothing when none
    // finished by then. Rethrows what the job threw.
    template <typename Clock, typename Duration>
    std::optional<Result> take_next_until(const std::chrono::time_point<Clock, Duration> &deadline)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!result_added_.wait_until(lock, deadline, [this] { return !results_.empty(); }))
            return std::nullopt;
        return take_front(lock);
    }

    // The next finished job if one has finished, else nothing, without waiting; rethrows what the
    // job threw.
    std::optional<Result> take_ready()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (results_.empty())
            return std::nullopt;
        return take_front(lock);
    }

    // Drops the queued jobs, not yet started, for which `drop(lane, tag)` is true.
    template <typename Predicate> void discard_waiting(Predicate drop)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
            std::deque<Job> &jobs = lanes_[lane].jobs;
            for (auto it = jobs.begin(); it != jobs.end();) {
                if (drop(lane, it->tag)) {
                    it = jobs.erase(it);
                    --outstanding_;
                } else {
                    ++it;
                }
            }
        }
    }

private:
    // The oldest result, taken with the lock held and handed out after releasing it; rethrows
    // what its job threw.
    Result take_front(std::unique_lock<std::mutex> &lock)
    {
        Outcome outcome = std::move(results_.front());
        results_.pop_front();
        lock.unlock();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }

    struct Job {
        std::function<Result()> run;
        int tag = 0;
    };

    struct Lane {
        std::deque<Job> jobs;
        std::vector<std::thread> threads;
        int max_threads = 0;
        int idle_threads = 0;
        std::condition_variable job_added; // a lane's threads wait only for the lane's jobs
    };

    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };

    void run_worker(std::size_t lane)
    {
        Lane &queue = lanes_[lane];
        for (;;) {
            std::function<Result()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++queue.idle_threads;
                queue.job_added.wait(lock, [&] { return closing_ || !queue.jobs.empty(); });
                --queue.idle_threads;
                if (queue.jobs.empty())
                    return;
                job = std::move(queue.jobs.front().run);
                queue.jobs.pop_front();
            }
            Outcome outcome;
            try {
                outcome.value.emplace(job());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                results_.push_back(std::move(outcome));
                --outstanding_;
            }
            result_added_.notify_one();
        }
    }

    void close_and_join()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        for (Lane &lane : lanes_)
            lane.job_added.notify_all();
        for (Lane &lane : lanes_)
            for (std::thread &thread : lane.threads)
                if (thread.joinable())
                    thread.join();
    }

    std::mutex mutex_;
    std::condition_variable result_added_;
    std::vector<Lane> lanes_;
    std::deque<Outcome> results_;
    int outstanding_ = 0; // submitted, not yet finished
    bool closing_ = false;
};

} // namespace nolvar

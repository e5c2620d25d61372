#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace nolvar {

// A fixed set of worker threads whose results are taken in the order in which
// the jobs finish. Destroying the pool runs every job already submitted to its
// end and joins the threads, so that nothing submitted is abandoned halfway,
// also when the consumer leaves early because of an error.
template <typename Result> class CompletionPool {
public:
    explicit CompletionPool(int thread_count)
    {
        try {
            for (int i = 0; i < thread_count; ++i)
                threads_.emplace_back([this] { run_worker(); });
        } catch (...) {
            close_and_join();
            throw;
        }
    }

    ~CompletionPool() { close_and_join(); }

    CompletionPool(const CompletionPool &) = delete;
    CompletionPool &operator=(const CompletionPool &) = delete;

    void submit(std::function<Result()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        job_added_.notify_one();
    }

    // Waits for the next finished job; rethrows what the job threw.
    Result take_next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        result_added_.wait(lock, [this] { return !results_.empty(); });
        Outcome outcome = std::move(results_.front());
        results_.pop_front();
        lock.unlock();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }

private:
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };

    void run_worker()
    {
        for (;;) {
            std::function<Result()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                job_added_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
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
        job_added_.notify_all();
        for (std::thread &thread : threads_)
            if (thread.joinable())
                thread.join();
        threads_.clear();
    }

    std::mutex mutex_;
    std::condition_variable job_added_;
    std::condition_variable result_added_;
    std::deque<std::function<Result()>> jobs_;
    std::deque<Outcome> results_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

} // namespace nolvar

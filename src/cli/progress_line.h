#pragma once

#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class QTextStream;

namespace nolvar {
class SyncProgress;
} // namespace nolvar

namespace nolvar::cli {

// One line on a terminal that shows the running sync's progress, rewritten in place from a thread
// of its own at most every SyncProgress::kRefreshInterval. Other output goes through print_above,
// which takes the line away first, so that nothing is printed into the middle of it; the next
// refresh draws it again below.
class ProgressLine {
public:
    ProgressLine(QTextStream &out, const SyncProgress &progress);
    // Stops (see stop).
    ~ProgressLine();

    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    void start();
    // Runs `print`, which writes whole lines to the stream, with the progress line out of the way.
    void print_above(const std::function<void()> &print);
    // Ends the refreshes and takes the line away: what follows starts on a clean line.
    void stop();

private:
    void refresh_until_stopped(std::stop_token stop);
    void draw(const QString &text);
    void clear();

    QTextStream &out_;
    const SyncProgress &progress_;
    std::mutex mutex_; // the stream, and shown_
    bool shown_ = false;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

} // namespace nolvar::cli

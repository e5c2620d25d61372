#include "cli/progress_line.h"

#include "sync_progress.h"
#include "sync_progress_text.h"

#include <QTextStream>

namespace nolvar::cli {

namespace {

// Back to the line's start; and the rest of the line cleared, for a text shorter than the last.
constexpr char kLineStart = '\r';
constexpr const char *kClearToLineEnd = "\x1b[K";

} // namespace

ProgressLine::ProgressLine(QTextStream &out, const SyncProgress &progress) : out_(out), progress_(progress)
{
}

ProgressLine::~ProgressLine()
{
    stop();
}

void ProgressLine::start()
{
    if (!thread_.joinable())
        thread_ = std::jthread([this](std::stop_token stop) { refresh_until_stopped(stop); });
}

void ProgressLine::print_above(const std::function<void()> &print)
{
    const std::lock_guard lock(mutex_);
    clear();
    print();
    out_.flush();
}

void ProgressLine::stop()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    const std::lock_guard lock(mutex_);
    clear();
    out_.flush();
}

void ProgressLine::refresh_until_stopped(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (true) {
        // Nothing wakes it but the stop: a wait that ends otherwise is the next refresh.
        wake_.wait_for(lock, stop, SyncProgress::kRefreshInterval, [] { return false; });
        if (stop.stop_requested())
            return;
        const SyncProgressSnapshot snapshot = progress_.snapshot();
        // Before the cycle starts the counts are nobody's yet.
        if (snapshot.running)
            draw(terminal_progress_text(snapshot));
    }
}

void ProgressLine::draw(const QString &text)
{
    // Drawn over the old text rather than after clearing it, so the line never flickers empty.
    out_ << kLineStart << text << kClearToLineEnd;
    out_.flush();
    shown_ = true;
}

void ProgressLine::clear()
{
    if (!shown_)
        return;
    out_ << kLineStart << kClearToLineEnd;
    shown_ = false;
}

} // namespace nolvar::cli

/*
 * Follows the log file for the Logs window through position_, the byte offset already handed to
 * the window. load_initial hands over the file's tail and sets position_ to the file's end;
 * refresh then compares the current size with position_ to append the new bytes, report nothing
 * new, or reload after the file shrank. A reason set through set_unavailable_reason takes the
 * place of the file in every call, and export_to copies the file through the repository.
 */
#include "ui/client_mvp/presenter/logs_presenter.h"

#include <algorithm>
#include <utility>

namespace nolvar {

namespace {

QString not_found_status()
{
    return QStringLiteral("Log file not found");
}

} // namespace

LogsPresenter::LogsPresenter(FileLogRepository repository, qint64 tail_bytes)
    : repository_(std::move(repository)), tail_bytes_(tail_bytes)
{
}

LogsSnapshot LogsPresenter::load_initial()
{
    if (!unavailable_reason_.isEmpty()) {
        // Nothing counts as handed over, so a later refresh cannot take an old offset for
        // progress.
        position_ = 0;
        return LogsSnapshot{QStringLiteral("No log file is written in this run.\n%1").arg(unavailable_reason_),
                            unavailable_status()};
    }
    if (!repository_.exists()) {
        position_ = 0;
        return LogsSnapshot{QStringLiteral("Log file not found."), not_found_status()};
    }
    const LogTail tail = repository_.read_tail(tail_bytes_);
    position_ = tail.end;
    // tail.end is the file's size when read, so a file smaller than tail_bytes_ is shown whole and
    // the status gives its size: a 1000-byte file with the default tail says "Showing last 1000
    // bytes".
    const qint64 shown = std::min(tail.end, tail_bytes_);
    return LogsSnapshot{tail.text, QStringLiteral("Showing last %1 bytes").arg(shown)};
}

LogsUpdate LogsPresenter::refresh()
{
    if (!unavailable_reason_.isEmpty())
        return LogsUpdate{QString(), unavailable_status(), false};
    if (!repository_.exists())
        return LogsUpdate{QString(), not_found_status(), false};
    const qint64 size = repository_.get_size();
    // A file smaller than what the window already has was rotated or cut: position 5000 and size
    // 120 reload the tail and mark the update as a reset.
    if (size < position_) {
        LogsSnapshot fresh = load_initial();
        return LogsUpdate{std::move(fresh.text), std::move(fresh.status), true};
    }
    if (size == position_)
        return LogsUpdate{QString(), live_status(size), false};
    LogChunk chunk = repository_.read_since(position_);
    // The offset moves to the end of what was actually read, which can lie past the size taken
    // just before if the file grew meanwhile.
    position_ = chunk.end;
    return LogsUpdate{std::move(chunk.text), live_status(position_), false};
}

QString LogsPresenter::export_to(const QString &destination_path) const
{
    if (!unavailable_reason_.isEmpty())
        return QStringLiteral("Cannot export: ") + unavailable_status();
    if (!repository_.exists())
        return QStringLiteral("Cannot export: log file not found");
    repository_.export_to(destination_path);
    return QStringLiteral("Exported logs to: ") % destination_path;
}

QString LogsPresenter::unavailable_status() const
{
    return QStringLiteral("Log file cannot be used: ") + unavailable_reason_;
}

QString LogsPresenter::live_status(qint64 size)
{
    return QStringLiteral("Live updates \u2022 file size: %1 bytes").arg(size);
}

} // namespace nolvar

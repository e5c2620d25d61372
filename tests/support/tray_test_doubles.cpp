/*
 * Implements the tray test doubles: a Gate that parks background calls until the test opens it, a
 * presenter whose answers are scripted and whose calls are counted, held at gates and made to fail
 * on request, a History window that records each call as one line, and a reader for the
 * application log from a mark. Each presenter call raises its counters before passing its gate, so
 * a test can wait_for_arrivals(), inspect the counters while the call is held, and then open() to
 * let it finish or throw.
 */
#include "support/tray_test_doubles.h"

#include "support/log_records.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <chrono>
#include <stdexcept>

namespace nolvar::test {

void Gate::close()
{
    // No wake-up is sent, since waiters only wake for an open gate.
    const std::lock_guard lock(mutex_);
    open_ = false;
}

void Gate::open()
{
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
    }
    // The flag changes under the lock, and the wake-up is sent after the lock is released, so
    // woken callers can take it at once.
    changed_.notify_all();
}

void Gate::pass()
{
    std::unique_lock lock(mutex_);
    // The arrival is counted and announced before the wait, so wait_for_arrivals() sees a held
    // caller even while the gate stays closed; on an open gate the wait returns at once.
    ++arrivals_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
}

int Gate::arrivals() const
{
    const std::lock_guard lock(mutex_);
    return arrivals_;
}

bool Gate::wait_for_arrivals(int count, int timeout_ms) const
{
    std::unique_lock lock(mutex_);
    // False when fewer than count have arrived by the timeout; a count of 0 or less is true at
    // once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return arrivals_ >= count; });
}

void ScriptedHistoryPresenter::set_history(const QList<HistoryEntry> &entries)
{
    const std::lock_guard lock(mutex_);
    history_ = entries;
}

void ScriptedHistoryPresenter::set_filter_answer(const QVariantMap &vendors_filters, const QList<ProjectData> &projects)
{
    const std::lock_guard lock(mutex_);
    vendors_filters_ = vendors_filters;
    projects_ = projects;
}

QList<HistoryEntry> ScriptedHistoryPresenter::list_history()
{
    const std::lock_guard lock(mutex_);
    return history_;
}

HistoryEntry ScriptedHistoryPresenter::sync_now()
{
    ++sync_calls;
    // retry_not_stored() is read before the gate, at the very start of the sync.
    if (retry_not_stored())
        ++retrying_syncs;
    // exchange(false) reads and clears the repair request in one step, so each request is counted
    // by one sync only.
    if (repair_local_copy_.exchange(false))
        ++repairing_syncs;
    sync_gate.pass();
    // The failure is thrown only after the gate, so a held sync fails once it is released.
    if (sync_fails)
        throw NetworkError(QStringLiteral("scripted sync failure"));
    return HistoryEntry{};
}

LocalCopyReport ScriptedHistoryPresenter::verify_local_copy()
{
    ++verify_calls;
    // The flag is set by any call on the main thread and is never reset.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        verified_on_ui_thread = true;
    verify_gate.pass();
    std::lock_guard<std::mutex> lock(mutex_);
    return verify_answer;
}

QVariantMap ScriptedHistoryPresenter::get_vendors_filters_list()
{
    ++filter_calls;
    filters_gate.pass();
    if (filters_fail) {
        // filter_returns rises either here on failure or in get_all_projects_list(), so it counts
        // the filter requests that reached an end either way.
        ++filter_returns;
        throw NetworkError(QStringLiteral("scripted filter failure"));
    }
    const std::lock_guard lock(mutex_);
    return vendors_filters_;
}

QList<ProjectData> ScriptedHistoryPresenter::get_all_projects_list()
{
    const std::lock_guard lock(mutex_);
    ++filter_returns;
    return projects_;
}

void RecordingHistoryWindow::set_filters_applied_callback(FiltersAppliedCallback applied)
{
    calls << QStringLiteral("set_filters_applied_callback");
    callback = std::move(applied);
}

void RecordingHistoryWindow::set_filter_options(const QStringList &ides, const QStringList &vendors,
                                                const QStringList &ide_ids, const QStringList &vendor_ids)
{
    calls << QStringLiteral("set_filter_options %1 %2").arg(ides.size()).arg(vendors.size());
    last_ides = ides;
    last_vendors = vendors;
    last_ide_ids = ide_ids;
    last_vendor_ids = vendor_ids;
}

void RecordingHistoryWindow::set_filter_projects(const QVariantList &projects)
{
    calls << QStringLiteral("set_filter_projects %1").arg(projects.size());
    last_projects = projects;
}

void RecordingHistoryWindow::apply_sync_policy(const QVariantMap &policy)
{
    calls << QStringLiteral("apply_sync_policy");
    last_policy = policy;
}

void RecordingHistoryWindow::set_history(const QList<HistoryEntry> &entries)
{
    calls << QStringLiteral("set_history %1").arg(entries.size());
    last_history = entries;
}

void RecordingHistoryWindow::add_newer_history(const QList<HistoryEntry> &entries)
{
    calls << QStringLiteral("add_newer_history %1").arg(entries.size());
    // Newer entries go in front of those already kept.
    last_history = entries + last_history;
}

void RecordingHistoryWindow::set_history_listing(std::shared_ptr<HistoryListing> listing)
{
    // Records the listing's total version count; listing is dereferenced, so it must not be null.
    calls << QStringLiteral("set_history_listing %1").arg(HistoryListing::total_versions(listing->project_counts()));
}

void RecordingHistoryWindow::refresh_history_listing()
{
    calls << QStringLiteral("refresh_history_listing");
}

void RecordingHistoryWindow::show()
{
    calls << QStringLiteral("show");
    visible = true;
}

QStringList RecordingHistoryWindow::call_names() const
{
    QStringList names;
    for (const QString &call : calls)
        names << call.section(QLatin1Char(' '), 0, 0);
    return names;
}

AppLogFile::AppLogFile()
{
    // Throws when there is no temporary folder, since the log would have nowhere to go.
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the log");
    log_ = std::make_unique<LoggingManager>(QStringLiteral("nolvar_sync"), dir_.path(), LogLevel::Info);
}

QStringList AppLogFile::records() const
{
    // Parsing starts at mark_, so only bytes written after the last mark() are read; 0 reads the
    // whole file.
    return test::read_log_records(path(), mark_);
}

QStringList AppLogFile::messages() const
{
    QStringList messages;
    for (const QString &line : records())
        messages.append(test::message_of_record(line));
    return messages;
}

int AppLogFile::count(const QString &message) const
{
    // Counts whole messages that equal the text, not substrings.
    return static_cast<int>(messages().count(message));
}

bool AppLogFile::contains_text(const QString &text) const
{
    // The records are joined with line breaks, so the text may span several records.
    return records().join(u'\n').contains(text);
}

void AppLogFile::mark()
{
    // The current size of the file in bytes becomes where later reads start.
    mark_ = QFile(path()).size();
}

} // namespace nolvar::test

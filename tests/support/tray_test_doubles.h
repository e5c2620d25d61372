#pragma once

// Doubles for the tray and the History window controller: a presenter whose calls can be held
// open and made to fail, a History window that records what it is asked, and the application
// log of a test program.

#include "helpers/logger.h"
#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/view/qt/desktop_notifier.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_contract.h"

#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace nolvar::test {

// A door a background call waits at until the test opens it.
class Gate {
public:
    // Closed gates hold every caller until open(); open gates let everyone through.
    explicit Gate(bool open = true) : open_(open) {}

    void close();
    void open();
    // Called by the held call: counts the arrival, then waits until the gate opens.
    void pass();
    int arrivals() const;
    // True once `count` callers have arrived, within the timeout.
    bool wait_for_arrivals(int count, int timeout_ms = 5000) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_;
    int arrivals_ = 0;
};

// The controller's presenter with scripted answers. Safe to call from any thread.
class ScriptedHistoryPresenter : public HistoryPresenter {
public:
    ScriptedHistoryPresenter() : HistoryPresenter(nullptr) {}

    Gate sync_gate;
    Gate filters_gate;
    std::atomic<bool> sync_fails{false};
    std::atomic<bool> filters_fail{false};
    std::atomic<int> sync_calls{0};
    // Syncs asked to try every version set aside at once (retry_not_stored() at their start).
    std::atomic<int> retrying_syncs{0};
    // Syncs asked to repair the local copy (repair_local_copy_requested() at their start).
    std::atomic<int> repairing_syncs{0};
    // What verify_local_copy() answers, and the threads it was asked on.
    Gate verify_gate;
    LocalCopyReport verify_answer;
    std::atomic<int> verify_calls{0};
    std::atomic<bool> verified_on_ui_thread{false};
    std::atomic<int> filter_calls{0};
    std::atomic<int> filter_returns{0};
    std::shared_ptr<HistoryListing> listing;

    void set_history(const QList<HistoryEntry> &entries);
    void set_filter_answer(const QVariantMap &vendors_filters, const QList<ProjectData> &projects);

    QList<HistoryEntry> list_history() override;
    // The listing set here, when one is (UI thread only).
    std::shared_ptr<HistoryListing> history_listing() override { return listing; }
    HistoryEntry sync_now() override;
    LocalCopyReport verify_local_copy() override;
    QVariantMap get_vendors_filters_list() override;
    QList<ProjectData> get_all_projects_list() override;

private:
    mutable std::mutex mutex_;
    QList<HistoryEntry> history_;
    QVariantMap vendors_filters_;
    QList<ProjectData> projects_;
};

// A History window that records every call as one line ("set_history 2", "show", ...) and keeps
// the last arguments.
class RecordingHistoryWindow : public HistoryWindowContract {
public:
    QStringList calls;
    bool visible = false;
    FiltersAppliedCallback callback;
    QStringList last_ides, last_vendors, last_ide_ids, last_vendor_ids;
    QVariantList last_projects;
    QVariantMap last_policy;
    QList<HistoryEntry> last_history;

    void set_filters_applied_callback(FiltersAppliedCallback applied) override;
    void set_filter_options(const QStringList &ides, const QStringList &vendors, const QStringList &ide_ids,
                            const QStringList &vendor_ids) override;
    void set_filter_projects(const QVariantList &projects) override;
    void apply_sync_policy(const QVariantMap &policy) override;
    void set_history(const QList<HistoryEntry> &entries) override;
    void add_newer_history(const QList<HistoryEntry> &entries) override;
    void set_history_listing(std::shared_ptr<HistoryListing> listing) override;
    void refresh_history_listing() override;
    void show() override;
    bool isVisible() const override { return visible; }

    // The call names only, in order ("set_history 2" gives "set_history").
    QStringList call_names() const;
};

// Keeps the notifications the tray would show. UI thread, like the tray.
class RecordingNotifier : public DesktopNotifier {
public:
    explicit RecordingNotifier(QList<Notification> &shown) : shown_(shown) {}
    void notify(const Notification &notification) override { shown_.append(notification); }

private:
    QList<Notification> &shown_;
};

// The process-wide "nolvar_sync" log written into a temporary folder, read back as messages.
// One per test program: the log attaches to the first folder it is given.
class AppLogFile {
public:
    AppLogFile();

    QString path() const { return log_->get_log_file_path(); }
    // "LEVEL | message" for each record written since the last mark(), or since the start.
    QStringList records() const;
    // The messages of records() without their level.
    QStringList messages() const;
    int count(const QString &message) const;
    bool contains_text(const QString &text) const;
    void mark();

private:
    QTemporaryDir dir_;
    std::unique_ptr<LoggingManager> log_;
    qint64 mark_ = 0;
};

} // namespace nolvar::test

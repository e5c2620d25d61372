#pragma once

#include <QStringList>
#include <memory>

namespace nolvar {
class SyncEngine;
class SyncLock;
struct SyncProgressEvent;
struct SyncReport;
struct SyncSettings;
} // namespace nolvar

namespace nolvar::cli {

class CommandContext;
class ProgressLine;

// nolvar-sync sync-once: one sync exactly as a timed sync runs it (settings and policy reloaded,
// the same log), with a line per stored or failed version and a summary; on a terminal, unless
// --quiet, one line of progress rewritten in place while it runs. Never reports a sync
// with failures as a success. Waits while another sync of the same user runs.
class SyncOnceCommand {
public:
    static constexpr const char *kName = "sync-once";
    static constexpr int kDefaultWaitSeconds = 600;
    static constexpr int kMaxWaitSeconds = 24 * 60 * 60;

    explicit SyncOnceCommand(CommandContext &context);
    ~SyncOnceCommand();
    int run(const QStringList &arguments);

private:
    // Waits for another sync of this user with a message; false (and a message) when it lasts
    // longer than `wait_seconds`.
    bool take_sync_lock(SyncLock &lock, int wait_seconds);
    bool report_unusable_lock(const SyncLock &lock);
    void print_progress(const SyncProgressEvent &event);
    void print_event(const SyncProgressEvent &event);
    void print_summary(const SyncReport &report);
    // Lists the versions set aside that wait to be tried again, from the history database; returns
    // how many (the report's count when the database cannot be read).
    int print_not_stored(const SyncReport &report);
    // False, with the reason said, when the history database cannot be opened.
    bool history_database_usable();
    int report_not_ready(const SyncEngine &engine);
    int report_not_configured(const QStringList &missing);
    static QStringList missing_settings(const SyncSettings &settings);

    CommandContext &context_;
    // On a terminal, unless --quiet: the one line of progress while the sync runs.
    std::unique_ptr<ProgressLine> progress_line_;
    // A listing or a download was refused with HTTP 401 or 403: the sign-in is worth checking.
    bool refused_as_unauthorized_ = false;
};

} // namespace nolvar::cli

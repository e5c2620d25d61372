#pragma once

#include <QStringList>

namespace nolvar {
class SyncEngine;
struct SyncProgressEvent;
struct SyncReport;
struct SyncSettings;
} // namespace nolvar

namespace nolvar::cli {

class CommandContext;

// nolvar-sync sync-once: one sync exactly as a timed sync runs it (settings and policy reloaded,
// the same log), with a line per stored or failed version and a summary. Never reports a sync
// with failures as a success.
class SyncOnceCommand {
public:
    static constexpr const char *kName = "sync-once";

    explicit SyncOnceCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    void print_progress(const SyncProgressEvent &event);
    void print_summary(const SyncReport &report);
    int report_not_ready(const SyncEngine &engine);
    int report_not_configured(const QStringList &missing);
    static QStringList missing_settings(const SyncSettings &settings);

    CommandContext &context_;
};

} // namespace nolvar::cli

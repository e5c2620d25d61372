#pragma once

#include <QString>
#include <QStringList>

namespace nolvar {
class SyncLock;
struct LocalCopyReport;
struct LocalCopyRepairResult;
} // namespace nolvar

namespace nolvar::cli {

class CommandContext;

// nolvar-sync verify: checks every recorded version's file (there, the recorded size, the recorded
// checksum) and lists the files of the storage folder that no version names; one line per problem
// and a summary, a progress line on a terminal. Waits for a running sync (the sync lock), so that a
// file moved into place before its batch is recorded is not taken for an unnamed one. Writes
// nothing, neither the history database nor the storage folder, and opens no log. `--record`
// records the checksums that rows lack, from the files as they are; `--repair` fetches every
// missing or changed version again, moving a changed file aside first.
class VerifyCommand {
public:
    static constexpr const char *kName = "verify";
    static constexpr int kWaitSeconds = 600;

    explicit VerifyCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    bool take_sync_lock(SyncLock &lock);
    LocalCopyReport check(const QString &storage_folder, const QString &project);
    int report(const LocalCopyReport &report, bool as_json);
    int record(const LocalCopyReport &report);
    int repair(const QString &storage_folder, const QString &project);
    void print_problems(const LocalCopyReport &report);
    void print_json(const LocalCopyReport &report);
    void show_progress(const QString &text);
    void clear_progress();

    CommandContext &context_;
    bool progress_shown_ = false;
};

} // namespace nolvar::cli

#pragma once

#include "local_copy_check.h"
#include "refetch_request.h"
#include "sync_report.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace nolvar {

// What a repair of the local copy came to.
struct LocalCopyRepairResult {
    LocalCopyReport found;          // the check before the repair
    QStringList moved_aside;        // where the changed files went ("<name>.changed-<date>")
    QStringList not_moved;          // changed files left in place, each with why
    QList<CopyFinding> repaired;    // fetched again and whole, as recorded with their new checksum
    QList<CopyFinding> unrepaired;  // still missing or changed after the sync, as found then
    std::optional<SyncReport> sync; // the sync that fetched them; none when nothing was to fetch

    bool complete() const { return unrepaired.isEmpty() && not_moved.isEmpty(); }
};

// Fetches every missing or changed recorded version again through the ordinary download path: a
// changed file is first moved aside (it may be the user's own edit), then one sync lists the
// versions' projects whole for fresh download addresses and fetches them, recording their new
// checksums; finally each one is checked again. Files that no version names are left alone. The
// caller holds the sync lock for the whole run.
class LocalCopyRepair {
public:
    // Runs one sync that also fetches `versions` again; returns its report.
    using RunSync = std::function<SyncReport(const QList<RefetchVersion> &versions)>;

    LocalCopyRepair(LocalCopyCheck check, QString storage_folder, RunSync run_sync);

    // `today`: the date in the names of the files moved aside.
    LocalCopyRepairResult run(const QDate &today, const LocalCopyCheck::ProgressHandler &on_progress = {});

private:
    LocalCopyCheck check_;
    QString storage_folder_;
    RunSync run_sync_;
};

} // namespace nolvar

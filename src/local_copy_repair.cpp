/*
 * Checks the local copy, moves each changed file aside, hands every repairable version to one
 * sync, then checks each one again against the database as read afterwards. A missing file is
 * fetched without any move. A changed file that cannot be moved aside is left in place and not
 * fetched, and its error is kept in not_moved.
 */
#include "local_copy_repair.h"

#include "changed_copy.h"
#include "helpers/sync_errors.h"

#include <QHash>
#include <utility>

namespace nolvar {

LocalCopyRepair::LocalCopyRepair(LocalCopyCheck check, QString storage_folder, RunSync run_sync)
    : check_(std::move(check)), storage_folder_(std::move(storage_folder)), run_sync_(std::move(run_sync))
{
}

LocalCopyRepairResult LocalCopyRepair::run(const QDate &today, const LocalCopyCheck::ProgressHandler &on_progress)
{
    LocalCopyRepairResult result;
    // The check reads the database and the files before anything is moved.
    result.found = check_.run(on_progress);
    QList<RefetchVersion> refetch;
    for (const CopyFinding &finding : std::as_const(result.found.findings)) {
        if (!finding.repairable())
            continue;
        if (finding.changed()) {
            try {
                result.moved_aside.append(ChangedCopy::move_aside(storage_folder_, finding.copy.location, today));
            } catch (const SyncError &error) {
                result.not_moved.append(error.message());
                // Skipped from the refetch list, so the file left in place is not fetched again.
                continue;
            }
        }
        refetch.append(RefetchVersion{finding.copy.version_id, finding.copy.project_id, finding.copy.project_name});
    }
    // When nothing is to be fetched, no sync runs and result.sync stays empty.
    if (refetch.isEmpty())
        return result;
    result.sync = run_sync_(refetch);

    // As recorded now: a version fetched again has its new row and checksum.
    QHash<QString, RecordedCopy> recorded;
    for (const RecordedCopy &copy : check_.recorded())
        recorded.insert(copy.version_id, copy);
    for (const RefetchVersion &version : std::as_const(refetch)) {
        const auto found = recorded.constFind(version.version_id);
        if (found == recorded.constEnd()) {
            // Deleted by the newest-N clean-up of the same sync: nothing is left to repair.
            continue;
        }
        // Checked without progress. Only Intact counts as repaired, so a refetched file whose row
        // has no checksum ends up in unrepaired as NoChecksum.
        const CopyFinding after = LocalCopyCheck::check(*found);
        if (after.state == CopyFinding::State::Intact)
            result.repaired.append(after);
        else
            result.unrepaired.append(after);
    }
    return result;
}

} // namespace nolvar

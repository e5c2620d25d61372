#include "project_scheduler.h"

#include "helpers/deferred_log_records.h"
#include "sync_limits.h"

#include <algorithm>
#include <utility>

namespace nolvar {

ProjectScheduler::ProjectScheduler(CycleWork &work, const QList<ProjectData> &projects, Steps &steps)
    : work_(work), projects_(projects), steps_(steps)
{
}

// Listings in project order and a few at a time; once a listing is there, the versions to download
// and the lines of the block before its downloads, in project order again; and their downloads,
// while fewer than SyncLimits::downloads_out are out. Downloads ahead wait until the cycle has
// recorded a version: a history database that cannot be written ends the cycle in the first project
// with new versions, before anything of the next one is fetched.
void ProjectScheduler::work_ahead()
{
    if (steps_.winding_down() || work_.lookahead == 0)
        return;
    const int total = static_cast<int>(projects_.size());
    const int last = std::min(total - 1, work_.current + work_.lookahead);
    for (int j = work_.current + 1; j <= last; ++j) {
        ProjectWork &next = work_.project(j);
        if (next.reached(ProjectStage::ListingAsked))
            continue;
        if (work_.listing_threw || work_.downloads_out > SyncLimits::downloads_out ||
            work_.listings_out >= work_.listing_width() || !may_work_ahead_on(j))
            break;
        do_ahead(next.start_logs, next, [&] { steps_.start_project(j); });
        if (next.ahead_error)
            break;
        ask_listing(j);
    }
    bool may_queue = work_.version_recorded;
    for (int j = work_.current + 1; j <= last; ++j) {
        ProjectWork &next = work_.project(j);
        if (!next.reached(ProjectStage::Planned)) {
            const bool usable = next.listing && next.listing->listing && !next.listing->listing->failed;
            if (!usable || next.ahead_error)
                break;
            do_ahead(next.plan_logs, next, [&] { steps_.plan_project(j); });
        }
        may_queue = may_queue && !next.ahead_error && work_.downloads_out < SyncLimits::downloads_out;
        if (may_queue && !next.reached(ProjectStage::Queued))
            do_ahead(next.plan_logs, next, [&] {
                if (!steps_.location_conflicts(j))
                    steps_.queue_downloads(j);
            });
        may_queue = may_queue && next.reached(ProjectStage::Queued) && !next.ahead_error;
    }
}

// Asks for a later project's listing on a listing thread. A listing that throws stops the ones
// still waiting: its project's turn ends the cycle, so their answers would never be used.
void ProjectScheduler::ask_listing(int index)
{
    ProjectWork &own = work_.project(index);
    own.stage = ProjectStage::ListingAsked;
    ++work_.listings_out;
    work_.pool.submit(
        [this, project = projects_[index], index, full = own.asks_whole_listing()] {
            WorkDone done;
            done.project = index;
            if (work_.listing_threw)
                return done;
            DeferredLogRecords::Capture capture(done.logs);
            try {
                done.listing = steps_.list_versions(project, full);
            } catch (...) {
                done.listing_error = std::current_exception();
                work_.listing_threw = true;
            }
            return done;
        },
        CycleWork::listing_lane, index);
}

// The history database is read for a project before the projects ahead of it have recorded
// anything; that holds only while none of them is the same project (a listing may name one twice).
bool ProjectScheduler::may_work_ahead_on(int index) const
{
    const QString &id = projects_[index].id;
    for (int k = work_.current; k < index; ++k)
        if (projects_[k].id == id)
            return false;
    return true;
}

// A step of a project's work done ahead of its turn: its log lines wait for the turn, and so
// does what it throws.
void ProjectScheduler::do_ahead(DeferredLogRecords &logs, ProjectWork &own, const std::function<void()> &step)
{
    DeferredLogRecords::Capture capture(logs);
    try {
        step();
    } catch (...) {
        own.ahead_error = std::current_exception();
    }
}

// Works ahead only between batches: a batch whose recording fails must end the cycle before
// anything more is asked for.
bool ProjectScheduler::take_finished_work()
{
    std::optional<WorkDone> finished = work_.pool.take_ready();
    if (!finished)
        return false;
    file_finished(std::move(*finished));
    return true;
}

bool ProjectScheduler::take_work_before(std::chrono::steady_clock::time_point deadline)
{
    work_ahead();
    std::optional<WorkDone> finished = work_.pool.take_next_until(deadline);
    if (!finished)
        return false;
    file_finished(std::move(*finished));
    return true;
}

void ProjectScheduler::file_finished(WorkDone finished)
{
    ProjectWork &owner = work_.project(finished.project);
    if (finished.version == 0) {
        --work_.listings_out;
        if (finished.listing && !finished.listing->failed)
            ++work_.listings_ahead_answered;
        owner.listing.emplace(std::move(finished));
    } else {
        --work_.downloads_out;
        owner.finished.push_back(std::move(finished));
    }
}

} // namespace nolvar

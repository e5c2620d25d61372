#pragma once

#include "project_types.h"
#include "sync_cycle_work.h"

#include <QList>
#include <chrono>
#include <functional>

namespace nolvar {

class DeferredLogRecords;

// When each project's work is done within one cycle. A project passes through these stages
// (ProjectStage), each at most once and always in this order:
//
//   Waiting --start--> Started --ask listing--> ListingAsked --plan--> Planned --queue--> Queued
//                         |                                              ^
//                         +------- in its turn: list on the cycle's -----+
//                                  thread, then plan
//
// In its turn (SyncCycle::sync_project) a project is taken through whatever stages remain, then its
// downloads are recorded as they end. While it waits for them, work_ahead takes the next projects
// (at most the lookahead) as far as they may go ahead of their turn: started and their listings asked
// for on a listing thread, in project order; planned once their listing is back, in project order;
// their downloads queued while few enough are out and once the cycle has recorded a version. A step
// done ahead logs into records the project's turn writes, and what it throws waits for the turn too.
//
// The scheduler decides only when; what each step does is the cycle's (Steps). Everything here runs
// on the cycle's thread, except the listings asked ahead, which run on the listing threads.
class ProjectScheduler {
public:
    // The steps of a project's work, as the cycle does them.
    class Steps {
    public:
        virtual void start_project(int index) = 0;
        virtual void plan_project(int index) = 0;
        virtual void queue_downloads(int index) = 0;
        // Whether the project must queue its downloads in its turn (see SyncCycle).
        virtual bool location_conflicts(int index) = 0;
        virtual bool winding_down() = 0;
        // Called on a listing thread.
        virtual Listing<ProjectVersion> list_versions(const ProjectData &project, bool full_listing) const = 0;

    protected:
        ~Steps() = default;
    };

    ProjectScheduler(CycleWork &work, const QList<ProjectData> &projects, Steps &steps);

    // Work for the projects after the one in its turn, as far as it may go now.
    void work_ahead();
    // Takes what the worker threads finish, filing it with its project, until `done` holds; works
    // ahead while it waits.
    template <typename Done> void take_work_until(Done done)
    {
        while (!done()) {
            work_ahead();
            file_finished(work_.pool.take_next());
        }
    }
    // Files what the worker threads have finished by now, without waiting; false when nothing had.
    bool take_finished_work();
    // Works ahead, then files the next thing the worker threads finish, waiting for it until
    // `deadline` at the latest; false when nothing finished by then.
    bool take_work_before(std::chrono::steady_clock::time_point deadline);

private:
    void ask_listing(int index);
    bool may_work_ahead_on(int index) const;
    static void do_ahead(DeferredLogRecords &logs, ProjectWork &own, const std::function<void()> &step);
    void file_finished(WorkDone finished);

    CycleWork &work_;
    const QList<ProjectData> &projects_;
    Steps &steps_;
};

} // namespace nolvar

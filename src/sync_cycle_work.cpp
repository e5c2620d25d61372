/*
 * Builds the cycle's shared work state, with one ProjectWork for each project and a completion
 * pool with a download lane and a listing lane, and drops unstarted work when it ends.
 */
#include "sync_cycle_work.h"

#include "sync_limits.h"

#include <algorithm>

namespace nolvar {

CycleWork::CycleWork(int project_count, int projects_ahead)
    : projects(static_cast<std::size_t>(project_count)), lookahead(std::max(0, projects_ahead)),
      pool(std::vector<int>{SyncLimits::download_workers, std::max(1, lookahead)})
{
}

CycleWork::~CycleWork()
{
    // Drops every waiting listing and every waiting task tagged with a project other than current,
    // so only the current project's queued downloads still run.
    pool.discard_waiting([this](std::size_t lane, int tag) { return lane == listing_lane || tag != current; });
}

} // namespace nolvar

#pragma once

#include "helpers/completion_pool.h"
#include "helpers/deferred_log_records.h"
#include "project_types.h"
#include "version_download.h"

#include <QList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <vector>

namespace nolvar {

// A version listing or a download that ended on one of the cycle's worker threads, with the log
// records it made there.
struct WorkDone {
    int project = 0; // index in the cycle's project list
    int version = 0; // 1-based; 0 for the project's version listing
    std::optional<Listing<ProjectVersion>> listing;
    std::exception_ptr listing_error; // what asking for the listing threw
    DownloadResult download;
    bool dropped = false; // a download never started, because the user paused syncing
    DeferredLogRecords logs;
};

// How far one project's work has come; each stage follows the one before (see project_scheduler.h).
enum class ProjectStage {
    Waiting,      // nothing done yet
    Started,      // its first line written, whether it is listed whole settled
    ListingAsked, // its version listing asked for on a listing thread, ahead of its turn
    Planned,      // what to download settled from its listing (nothing when the listing failed)
    Queued,       // its downloads queued (or dropped, when the user paused syncing)
};

// What has been done for one project, in its turn or ahead of it. Work ahead of the turn logs into
// records the turn writes: each project's lines stay together and in project order.
struct ProjectWork {
    using Clock = std::chrono::steady_clock;

    ProjectStage stage = ProjectStage::Waiting;
    bool reached(ProjectStage s) const { return stage >= s; }

    Clock::time_point started_at;
    bool full_listing = false;
    double db_seconds = 0.0;                          // before its downloads
    std::optional<WorkDone> listing;                  // arrived, not yet planned with
    std::optional<QList<ProjectVersion>> to_download; // nothing when the listing failed
    // Listed whole because it has versions set aside that are due again.
    bool retry_listing = false;
    // Its listing failed once too often in a row: set aside, it no longer holds the checkpoint.
    bool listing_set_aside = false;

    // Whether its version listing is asked for whole, whatever the checkpoint.
    bool asks_whole_listing() const { return full_listing || retry_listing; }
    Clock::time_point queued_at;
    int dropped = 0;                // downloads not queued because the user paused syncing
    std::deque<WorkDone> finished;  // downloads ended, not yet recorded
    DeferredLogRecords start_logs;  // made ahead of the turn, before the project's records
    DeferredLogRecords plan_logs;   // made ahead of the turn, after them
    std::exception_ptr ahead_error; // what work ahead of the turn threw; the turn throws it
};

// The worker threads of one cycle and each project's work. One set of threads serves the whole
// cycle: while the project in its turn downloads, the next projects' listings are asked for, what
// to download from them is settled, and their downloads are queued to fill the threads it leaves free.
struct CycleWork {
    // The cycle's worker threads: downloads and version listings wait in queues of their own.
    static constexpr std::size_t download_lane = 0;
    static constexpr std::size_t listing_lane = 1;

    CycleWork(int project_count, int projects_ahead);
    // A cycle that ends early, by an error, leaves unstarted what was asked for ahead; the
    // downloads of the project in its turn still run out, as they would without work ahead.
    ~CycleWork();

    CycleWork(const CycleWork &) = delete;
    CycleWork &operator=(const CycleWork &) = delete;

    ProjectWork &project(int index) { return projects[static_cast<std::size_t>(index)]; }
    // Listings in flight at once: one until a listing asked ahead has come back, so that a
    // failing service or an expired sign-in meets one request at a time.
    int listing_width() const { return std::min(lookahead, 1 + listings_ahead_answered); }

    std::vector<ProjectWork> projects;
    const int lookahead;
    int current = 0;
    int downloads_out = 0; // queued or running
    int listings_out = 0;
    int listings_ahead_answered = 0;
    bool version_recorded = false; // the history database has taken a version in this cycle
    // Set by a listing that threw: the cycle ends at that project, so nothing more is asked.
    std::atomic<bool> listing_threw{false};
    CompletionPool<WorkDone> pool; // last: its threads end before the rest goes
};

} // namespace nolvar

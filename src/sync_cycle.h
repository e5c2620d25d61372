#pragma once

#include "download_intents.h"
#include "full_listing_marks.h"
#include "project_scheduler.h"
#include "project_types.h"
#include "refetch_request.h"
#include "set_aside.h"
#include "sync_cycle_log.h"
#include "sync_dependencies.h"
#include "sync_log.h"
#include "sync_report.h"
#include "version_selection.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nolvar {

class DeferredLogRecords;
class LoggingManager;
class RateBudget;
struct CycleWork;
struct DownloadResult;
struct ProjectWork;
struct WorkDone;

// One sync cycle: lists the projects changed since the checkpoint, and for each its versions,
// selects what to fetch, downloads it on the cycle's worker threads, records every stored
// version, applies retention and moves the checkpoint. Made for one run and then gone.
//
// Threads: everything that touches the history database happens on the thread that calls run(),
// one call at a time; the worker threads only list versions and download them.
class SyncCycle : private ProjectScheduler::Steps {
public:
    // The arguments of one cycle, cleaned.
    struct Arguments {
        QStringList selected_ids;
        QString version_policy;
        int last_n_versions = 3;
        bool delete_older_versions = false;
        QString updated_after_time_utc;
        // Every project listed whole this cycle, whatever the schedule says.
        bool force_full_reconciliation = false;
        // Every version set aside after it failed is tried, whatever its backoff says (the user
        // asked: Sync Now, `sync-once --retry` or `--full`).
        bool retry_not_stored_now = false;
        // How often a cycle lists every project whole on its own; 0: only when forced.
        int full_reconciliation_hours = 0;
        // Recorded versions to fetch again (a repair of the local copy); their projects are listed whole.
        QList<RefetchVersion> refetch;

        bool selection_active() const { return !selected_ids.isEmpty(); }
    };

    // `deps` must be ready; `project_lookahead`: how many projects after the one in its turn may
    // be worked on ahead of it (0: strictly one project at a time).
    SyncCycle(SyncDependencies deps, Arguments args, int project_lookahead, LoggingManager *logger);
    ~SyncCycle();

    SyncCycle(const SyncCycle &) = delete;
    SyncCycle &operator=(const SyncCycle &) = delete;

    SyncReport run();

private:
    using Clock = std::chrono::steady_clock;

    struct DownloadPhaseResult {
        int saved_versions = 0;
        int failed_versions = 0;    // set aside or not
        int set_aside_versions = 0; // of the failed ones, set aside (and not holding the checkpoint)
        int newly_set_aside = 0;    // of those, set aside for the first time
        int dropped_versions = 0;
        double db_seconds = 0.0;
        double download_seconds = 0.0;
    };

    struct ProjectResult {
        int saved_versions_delta = 0;
        int failed_versions = 0; // that hold the checkpoint
        int newly_set_aside = 0;
        bool listing_failed = false;
        QString newest_timestamp;
    };

    SyncReport run_projects();
    SyncReport storage_folder_missing();
    void require_storage_folder() const;
    std::optional<QList<ProjectData>> discover_projects();
    void add_projects_due_again();
    bool listed_whole(const ProjectWork &own) const;
    QList<ProjectVersion> first_of_each_version(const ProjectData &project, const QList<ProjectVersion> &listed);
    QList<ProjectVersion> leave_out_waiting(const QList<ProjectVersion> &versions) const;
    QList<ProjectVersion> with_refetched(const QList<ProjectVersion> &listed, QList<ProjectVersion> to_download) const;
    bool refetches_in(const QString &project_id) const;
    ProjectResult sync_project(int index);
    void start_project(int index) override;
    void record_project_start(int index);
    bool wants_full_listing(const ProjectData &project);
    Listing<ProjectVersion> list_versions(const ProjectData &project, bool full_listing) const override;
    bool starts_full_reconciliation();
    QString policy_text() const;
    void finish_full_reconciliation(const SyncReport &report);
    void plan_project(int index) override;
    std::optional<QList<ProjectVersion>> plan_downloads(const ProjectData &project, int project_index,
                                                        const Listing<ProjectVersion> &listing);
    void count_chosen(int index);
    void queue_downloads(int index) override;
    DownloadPhaseResult run_download_phase(int index, QString &newest_timestamp);
    std::vector<WorkDone> take_finished_batch(ProjectWork &own, int count, int &handled);
    void make_finished_durable(const ProjectWork &own, int count, int handled);
    std::vector<WorkDone *> staged_downloads(int limit);
    void publish(const std::vector<WorkDone *> &staged);
    void record_batch(const ProjectData &project, const QList<ProjectVersion> &versions, std::vector<WorkDone> &batch,
                      int project_index, DownloadPhaseResult &phase, QString &newest_timestamp);
    void report_download_result(const ProjectData &project, const ProjectVersion &version, const DownloadResult &result,
                                int version_index, int version_count, int project_index, DownloadPhaseResult &phase,
                                QString &newest_timestamp);
    bool winding_down() override;
    bool location_conflicts(int index) override;
    void set_aside(const ProjectData &project, const ProjectVersion &version, const QString &cause,
                   DownloadPhaseResult &phase, QString &newest_timestamp);
    void finish(SyncReport &report);
    void checkpoint_history_file() const;

    const SyncDependencies deps_;
    const Arguments args_;
    const int project_lookahead_;
    // Why each refused listing was refused, for callers that tell the user the cause.
    QStringList listing_errors_;
    const SyncLog log_;
    const SyncCycleLog cycle_log_;
    VersionSelection selection_;
    FullListingMarks full_listing_;
    const std::shared_ptr<SyncProgress> progress_;
    DownloadIntents intents_;
    SetAside set_aside_;

    Clock::time_point started_;
    QString checkpoint_;
    // Every project and all its versions are listed, whatever their time.
    bool full_reconciliation_ = false;
    QList<ProjectData> projects_;
    // Projects not in the project listing, added to try their versions set aside again: known by
    // their id and name only, so their records are left as they are.
    QSet<QString> added_for_retry_;
    // Projects whose version listing came back this cycle: only their unfinished downloads of
    // earlier runs can be known to be unwanted.
    QSet<QString> listed_projects_;
    QString first_set_aside_cause_;
    QString held_back_reason_;
    int total_projects_ = 0;
    int recorded_versions_ = 0;
    // The greatest project update time the project listing showed: the checkpoint never
    // passes it, so a version that lands while the cycle runs is listed by the next one.
    QString project_time_ceiling_;
    // The cycle's download limit, shared by all its downloads; null: unlimited.
    const std::shared_ptr<RateBudget> rate_budget_;
    bool winding_down_ = false;
    int versions_dropped_ = 0; // queued downloads dropped because the user paused syncing
    std::unique_ptr<ProjectScheduler> scheduler_;
    std::unique_ptr<CycleWork> work_; // last: its threads end before the rest goes
};

} // namespace nolvar

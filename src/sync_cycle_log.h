#pragma once

#include "project_types.h"
#include "sync_log.h"
#include "sync_report.h"

#include <QString>
#include <chrono>

namespace nolvar {

// How the cycle names a project and a version in its log lines and progress events.
QString project_display_name(const ProjectData &project);
QString version_display_name(const ProjectVersion &version);

// The lines that frame a cycle and each project's block in the log.
class SyncCycleLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit SyncCycleLog(SyncLog log) : log_(log) {}

    void cycle_started(const QString &checkpoint) const;
    void project_header(int project_index, int total_projects, const QString &display_name, int version_count) const;
    // Closes the project's block: where its time went, and the cycle's time so far.
    void project_timing(int project_index, int total_projects, Clock::time_point project_started,
                        Clock::time_point cycle_started, double download_seconds, double db_seconds) const;
    void cycle_finished(const SyncReport &report) const;

private:
    SyncLog log_;
};

} // namespace nolvar

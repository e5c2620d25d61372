/*
 * Writes the framing lines of a cycle's log through SyncLog: a ruled start and finish block for
 * the cycle, a header for each project giving the download limits in force, and a timing line that
 * closes each project's block. Every line goes through log_, so when no logger was given nothing
 * is written. The display-name helpers fall back from name to id to a fixed placeholder, so a log
 * line never shows an empty name.
 */
#include "sync_cycle_log.h"

#include "helpers/elapsed_seconds.h"
#include "sync_limits.h"

#include <algorithm>

namespace nolvar {

namespace {

// A line of 60 '=' characters that opens and closes each block.
const QString kRule(60, u'=');

} // namespace

QString project_display_name(const ProjectData &project)
{
    // Name first, then id: a project with an empty name and id "p1" is shown as "p1".
    if (!project.name.isEmpty())
        return project.name;
    if (!project.id.isEmpty())
        return project.id;
    return QStringLiteral("Unknown Project");
}

QString version_display_name(const ProjectVersion &version)
{
    if (!version.version.isEmpty())
        return version.version;
    if (!version.id.isEmpty())
        return version.id;
    return QStringLiteral("unknown_version");
}

void SyncCycleLog::cycle_started(const QString &checkpoint) const
{
    log_.info(kRule);
    log_.info(QStringLiteral("PROJECT SYNC STARTED"));
    log_.info(QStringLiteral("last_sync_timestamp=%s"), checkpoint);
}

void SyncCycleLog::project_header(int project_index, int total_projects, const QString &display_name,
                                  int version_count) const
{
    // SyncLimits gives no overall limit, so this reads "none"; a limit of 30 would read "30s".
    const QString overall_timeout = SyncLimits::download_timeout_seconds
                                        ? QString::number(*SyncLimits::download_timeout_seconds) + u's'
                                        : QStringLiteral("none");
    log_.info(kRule);
    // The worker count shown is the number a project can really use: with 8 workers and 3 versions
    // it logs 3, and with 0 versions it logs 1.
    log_.info(QStringLiteral("project %s of %s | %s | versions=%s | download_workers=%s | download_idle_timeout=%ss | "
                             "download_timeout=%s | download_retries=%s"),
              project_index, total_projects, display_name, version_count,
              std::min(SyncLimits::download_workers, std::max(1, version_count)),
              SyncLimits::download_idle_timeout_seconds, overall_timeout, SyncLimits::download_retry_count);
}

void SyncCycleLog::project_timing(int project_index, int total_projects, Clock::time_point project_started,
                                  Clock::time_point cycle_started, double download_seconds, double db_seconds) const
{
    const double total = seconds_since(project_started);
    // Whatever is neither download nor database time, clamped at zero so it never shows negative:
    // total 10s, download 7s and db 2s leave other=1s (10%).
    const double other = std::max(0.0, total - download_seconds - db_seconds);
    // A total of zero gives 0% for every part instead of dividing by zero.
    const auto share = [total](double part) { return total > 0.0 ? part / total * 100.0 : 0.0; };
    log_.info(QStringLiteral("project %s of %s timing | total=%.2fs | download=%.2fs (%.1f%%) | db=%.2fs (%.1f%%) | "
                             "other=%.2fs (%.1f%%)"),
              project_index, total_projects, total, download_seconds, share(download_seconds), db_seconds,
              share(db_seconds), other, share(other));
    log_.info(QStringLiteral("elapsed sync time after project %s of %s | %.2fs"), project_index, total_projects,
              seconds_since(cycle_started));
    log_.info(kRule);
}

void SyncCycleLog::cycle_finished(const SyncReport &report) const
{
    log_.info(kRule);
    log_.info(QStringLiteral("PROJECT SYNC FINISHED"));
    log_.info(QStringLiteral("saved_versions=%s"), report.saved_versions);
    log_.info(QStringLiteral("had_failures=%s"), report.had_failures());
    log_.info(QStringLiteral("new_last_sync_timestamp=%s"), report.new_last_sync_timestamp);
    log_.info(kRule);
}

} // namespace nolvar

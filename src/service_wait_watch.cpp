/*
 * Ties the cloud client's busy-service waits to one sync: the hooks set in the constructor report
 * each wait and its end to the progress and log, let a wind-down request interrupt the wait, and
 * the destructor clears them again.
 */
#include "service_wait_watch.h"

#include "api_manager.h"
#include "sync_progress.h"
#include "sync_wind_down.h"

#include <QDateTime>

namespace nolvar {

ServiceWaitWatch::ServiceWaitWatch(std::shared_ptr<APIManager> api, std::shared_ptr<SyncProgress> progress,
                                   std::shared_ptr<const SyncWindDown> wind_down, SyncLog log)
    : api_(std::move(api))
{
    ServiceWaitHooks hooks;
    hooks.interrupted = [wind_down] { return wind_down && wind_down->requested(); };
    hooks.waiting_until = [progress](const QDateTime &until_utc) {
        if (progress)
            progress->service_waiting_until(until_utc);
    };
    hooks.resumed = [progress, log] {
        if (progress)
            progress->service_resumed();
        log.info(QStringLiteral("The cloud answers again; continuing"));
    };
    api_->set_service_wait_hooks(std::move(hooks));
}

ServiceWaitWatch::~ServiceWaitWatch()
{
    // Empty hooks drop the hooks' copies of progress and wind-down, so later waits report to
    // neither and no request interrupts them.
    api_->set_service_wait_hooks({});
}

QString ServiceWaitWatch::busy_until_utc() const
{
    const QDateTime until = api_->service_busy_until();
    return until.isValid() ? until.toUTC().toString(Qt::ISODate) : QString();
}

} // namespace nolvar

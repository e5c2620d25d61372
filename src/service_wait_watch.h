#pragma once

#include "sync_log.h"

#include <QString>
#include <memory>

namespace nolvar {

class APIManager;
class SyncProgress;
class SyncWindDown;

// For the length of one sync: the waits a busy cloud (429, 503) brings show in the sync's progress
// and its log, and a pause ends them. Afterwards it tells until when the cloud asked not to be
// asked again, when that was longer than a sync waits.
class ServiceWaitWatch {
public:
    ServiceWaitWatch(std::shared_ptr<APIManager> api, std::shared_ptr<SyncProgress> progress,
                     std::shared_ptr<const SyncWindDown> wind_down, SyncLog log);
    ~ServiceWaitWatch();
    ServiceWaitWatch(const ServiceWaitWatch &) = delete;
    ServiceWaitWatch &operator=(const ServiceWaitWatch &) = delete;

    // ISO 8601 UTC; empty when the cloud asked for no such wait.
    QString busy_until_utc() const;

private:
    const std::shared_ptr<APIManager> api_;
};

} // namespace nolvar

#pragma once

#include "helpers/service_gate.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace nolvar {

// The gates of one HTTP client, one per host (scheme, host and port), made on first use, and the
// hooks that the running sync set for their waits. Safe from any thread.
class ServiceGates {
public:
    ServiceGates(ServiceWaitPolicy policy, ServiceGate::Random random);

    ServiceGate &gate_for(const QString &url);
    void set_hooks(ServiceWaitHooks hooks);
    // A copy: the sync may set others while a request waits.
    ServiceWaitHooks hooks() const;
    // The latest busy_until of the gates; invalid when none is busy.
    QDateTime busy_until() const;
    const ServiceWaitPolicy &policy() const { return policy_; }

private:
    const ServiceWaitPolicy policy_;
    const ServiceGate::Random random_;
    mutable std::mutex mutex_;
    std::map<QString, std::unique_ptr<ServiceGate>> gates_;
    ServiceWaitHooks hooks_;
};

} // namespace nolvar

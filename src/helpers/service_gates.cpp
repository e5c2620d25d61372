/*
 * Maps each URL to the gate of its scheme, host and port, making gates on first use under one
 * mutex. Every gate shares the same policy and random source. It also keeps the running sync's
 * hooks and hands them out by copy.
 */
#include "helpers/service_gates.h"

#include <QUrl>
#include <random>

namespace nolvar {

namespace {

QString host_key(const QString &url)
{
    const QUrl parsed(url);
    const int default_port = parsed.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return parsed.scheme().toLower() + QStringLiteral("://") + parsed.host().toLower() + u':' +
           QString::number(parsed.port(default_port));
}

ServiceGate::Random default_random()
{
    // One generator per client, seeded apart: clients started together must draw apart.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    // The one engine is shared by every gate and drawn from on many threads, hence the lock.
    auto mutex = std::make_shared<std::mutex>();
    return [engine, mutex] {
        std::lock_guard lock(*mutex);
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
}

} // namespace

ServiceGates::ServiceGates(ServiceWaitPolicy policy, ServiceGate::Random random)
    : policy_(policy), random_(random ? std::move(random) : default_random())
{
}

ServiceGate &ServiceGates::gate_for(const QString &url)
{
    const QString key = host_key(url);
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty pointer for a new host. Gates are never removed, so the returned
    // reference stays valid for the life of the ServiceGates.
    std::unique_ptr<ServiceGate> &gate = gates_[key];
    if (!gate)
        gate = std::make_unique<ServiceGate>(policy_, random_);
    return *gate;
}

QDateTime ServiceGates::busy_until() const
{
    std::lock_guard lock(mutex_);
    QDateTime latest;
    for (const auto &[key, gate] : gates_) {
        const QDateTime until = gate->busy_until();
        // Keeps the latest valid time; gates that are not busy return an invalid one and are
        // skipped.
        if (until.isValid() && (!latest.isValid() || until > latest))
            latest = until;
    }
    return latest;
}

void ServiceGates::set_hooks(ServiceWaitHooks hooks)
{
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
}

ServiceWaitHooks ServiceGates::hooks() const
{
    std::lock_guard lock(mutex_);
    return hooks_;
}

} // namespace nolvar

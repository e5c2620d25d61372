/*
 * Holds at most one kept password behind one mutex, so find, keep, forget, doubt and set_clock may
 * be called from any thread. The clock stamps an entry when it is kept and ages it on find.
 */
#include "ui/client_mvp/presenter/data_sources/password_cache.h"

#include <utility>

namespace nolvar {

namespace {

std::chrono::steady_clock::time_point steady_now()
{
    return std::chrono::steady_clock::now();
}

} // namespace

PasswordCache::PasswordCache() : clock_(&steady_now)
{
}

std::optional<QString> PasswordCache::find(const QString &username, const QString &stamp) const
{
    const std::lock_guard lock(mutex_);
    // A different username or stamp misses just as no entry does. keep replaces the single entry,
    // so a second account pushes out the first.
    if (!entry_ || entry_->username != username || entry_->stamp != stamp)
        return std::nullopt;
    const std::chrono::minutes lifetime = entry_->doubted ? kDoubtedLifetime : kLifetime;
    // An age at or over the lifetime misses: a doubted entry kept at minute 0 still answers at
    // 4:59 and not at 5:00.
    if (clock_() - entry_->taken >= lifetime)
        return std::nullopt;
    return entry_->password;
}

void PasswordCache::keep(const QString &username, const QString &stamp, const QString &password)
{
    const std::lock_guard lock(mutex_);
    entry_ = Entry{username, stamp, password, clock_()};
}

void PasswordCache::forget()
{
    const std::lock_guard lock(mutex_);
    entry_.reset();
}

void PasswordCache::doubt()
{
    const std::lock_guard lock(mutex_);
    if (entry_)
        entry_->doubted = true;
}

void PasswordCache::set_clock(Clock clock)
{
    const std::lock_guard lock(mutex_);
    // An empty clock puts the steady clock back, so clock_ is never empty when find or keep call
    // it.
    clock_ = clock ? std::move(clock) : Clock(&steady_now);
}

} // namespace nolvar

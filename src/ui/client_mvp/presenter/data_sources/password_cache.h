#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace nolvar {

// The password the credential store last gave for an account, kept for a while so that a tray
// that syncs every minute does not ask the store once a sync. Each question is a round trip to
// the desktop's keyring (D-Bus on Linux), and the Secret Service client library keeps about a
// kilobyte of every exchange for good: months of syncs would add up to tens of megabytes.
//
// An entry holds only while it is younger than kLifetime and was taken under the same settings
// stamp (the settings file as last written: `configure` rewrites it with a new password); the
// owner forgets it whenever it writes a password. A failed sync may mean a password changed
// elsewhere, so it puts the entry in doubt: then it holds only while younger than kDoubtedLifetime.
// Not less: a service that fails for hours would otherwise have the store asked at every sync.
// A password changed in the keyring thus costs a few minutes of failed syncs at most.
// Safe to use from several threads.
class PasswordCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::minutes kLifetime{60};
    static constexpr std::chrono::minutes kDoubtedLifetime{5};

    PasswordCache();

    // The kept password of `username` taken under `stamp`, if it is still good.
    std::optional<QString> find(const QString &username, const QString &stamp) const;
    void keep(const QString &username, const QString &stamp, const QString &password);
    void forget();
    // The kept password may be stale (a sync failed): it holds only until kDoubtedLifetime old.
    void doubt();

    // Replaces the monotonic clock that ages the entry.
    void set_clock(Clock clock);

private:
    struct Entry {
        QString username;
        QString stamp;
        QString password;
        std::chrono::steady_clock::time_point taken;
        bool doubted = false;
    };

    mutable std::mutex mutex_;
    std::optional<Entry> entry_;
    Clock clock_;
};

} // namespace nolvar

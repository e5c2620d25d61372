#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

namespace nolvar {

// Decides which status text a window shows when the outcome of a user's action ("Exported logs
// to: ...", "Failed to export logs") meets a live status that is rewritten every second: the
// outcome stays for a while so that it can be read, then the live status takes over again. A
// later action replaces the outcome at once. The clock is injectable so that the hold can be
// tested without waiting.
class ActionStatusHold {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kHoldMs = 5000;

    explicit ActionStatusHold(Clock clock = {});

    // The outcome of a user's action: shown now and held for kHoldMs.
    QString action_outcome(const QString &text);
    // A live status; answers what to show: the held outcome while it lasts, else this text.
    QString live_status(const QString &text);

    void set_clock(Clock clock);
    bool holding() const;

private:
    Clock clock_;
    QString outcome_;
    qint64 held_until_ms_ = 0;
};

} // namespace nolvar

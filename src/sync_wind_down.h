#pragma once

#include <atomic>

namespace nolvar {

// A request that a running sync wind down: the downloads already running finish and are
// recorded, the queued ones are dropped, and the cycle stops before its next project, holding the
// checkpoint back. Unlike stopping the transfers (quitting), it cuts nothing short. Made for one
// sync; any thread may request, the cycle's thread looks.
class SyncWindDown {
public:
    void request() { requested_.store(true); }
    bool requested() const { return requested_.load(); }

private:
    std::atomic<bool> requested_{false};
};

} // namespace nolvar

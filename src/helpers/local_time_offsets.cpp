/*
 * Converts times to local time while memoising, per thread, the zone offset seen for each quarter
 * hour of epoch seconds. All of it is discarded once more than a second has passed since the last
 * clearing.
 */
#include "helpers/local_time_offsets.h"

#include <QHash>
#include <chrono>

namespace nolvar {

namespace {

constexpr qint64 kQuarterHourSeconds = 15 * 60;
constexpr auto kRememberFor = std::chrono::seconds(1);

struct RememberedOffsets {
    std::chrono::steady_clock::time_point since;
    QHash<qint64, int> by_quarter_hour;
};

qint64 quarter_hour_of(qint64 seconds)
{
    // Floor division by 900: seconds 0 to 899 form quarter 0, and -1 to -900 form quarter -1.
    return seconds >= 0 ? seconds / kQuarterHourSeconds : -((-seconds - 1) / kQuarterHourSeconds) - 1;
}

} // namespace

QDateTime to_local_time(const QDateTime &time)
{
    if (!time.isValid())
        return time.toLocalTime();
    thread_local RememberedOffsets remembered;
    const auto now = std::chrono::steady_clock::now();
    if (now - remembered.since > kRememberFor) {
        remembered.by_quarter_hour.clear();
        remembered.since = now;
    }
    const qint64 quarter = quarter_hour_of(time.toSecsSinceEpoch());
    auto found = remembered.by_quarter_hour.constFind(quarter);
    if (found == remembered.by_quarter_hour.constEnd()) {
        const QDateTime local = time.toLocalTime();
        remembered.by_quarter_hour.insert(quarter, local.offsetFromUtc());
        return local;
    }
    // Any other time in the same quarter reuses the offset of the first lookup.
    return time.toOffsetFromUtc(*found);
}

} // namespace nolvar

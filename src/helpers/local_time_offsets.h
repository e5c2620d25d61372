#pragma once

#include <QDateTime>

namespace nolvar {

// The time in the local time zone, as QDateTime::toLocalTime gives it. Asking the system for the
// zone costs a file check per call; a listing of many rows asks once per quarter hour of its times
// instead (zones change their offset on quarter hours). What was asked is forgotten after a
// second, so a change of the zone shows at once.
QDateTime to_local_time(const QDateTime &time);

} // namespace nolvar

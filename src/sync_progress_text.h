#pragma once

#include "sync_progress.h"

#include <QDateTime>
#include <QString>

namespace nolvar {

// How a running sync's progress reads: the same figures for the tray and the command line, so the
// two never disagree. Sizes and rates in decimal units, as transfer rates are usually given.

// "Syncing: 12 of 40 versions, 35 MB/s": the tray's status line and tooltip. The total counts the
// versions chosen from the listings in so far; the rate shows once bytes have arrived.
QString tray_progress_text(const SyncProgressSnapshot &progress);
// The command line's progress line: the tray's figures, the bytes, and once every listing is in,
// the bytes expected and the time left.
QString terminal_progress_text(const SyncProgressSnapshot &progress);

// "The cloud asked to wait; continuing at 14:32": while the cloud holds the sync back, in place
// of the counts. `until_utc` shows in local time.
QString service_wait_text(const QDateTime &until_utc);

// "999 B", "1.5 kB", "35 MB", "1.2 GB".
QString byte_count_text(qint64 bytes);
// "35 MB/s".
QString byte_rate_text(double bytes_per_second);
// "0:42", "12:05", "1:02:03", rounded up to the second.
QString duration_text(double seconds);

} // namespace nolvar

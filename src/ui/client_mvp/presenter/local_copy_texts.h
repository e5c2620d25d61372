#pragma once

#include "local_copy_check.h"

#include <QString>

namespace nolvar {

struct LocalCopyRepairResult;

// The texts of a check of the local copy, shared by the tray's notification and the command line,
// so that both say it the same way. Counts are written with thousands separators ("3,061").
namespace local_copy_texts {

// "All 3,061 versions are intact", or what is wrong: "2 versions changed, 1 missing", then
// ", 1 unreadable", ", 4 without a checksum yet", ", 1 file no version names".
QString summary(const LocalCopyReport &report);
// The tray's notification: the summary, and " — Repair?" when a repair can fetch something again.
QString notification(const LocalCopyReport &report);
// What a repair did: "3 versions repaired", or "2 of 3 versions repaired; 1 could not be (see the log)".
QString repair_summary(const LocalCopyRepairResult &result);

// The state as the command line's lines name it: "MISSING", "CHANGED", "UNREADABLE", "NO CHECKSUM", "OK".
QString state_label(CopyFinding::State state);
// The state in --json: "missing", "size_changed", "checksum_changed", "unreadable", "no_checksum", "intact".
QString state_key(CopyFinding::State state);
// Why a finding is what it is, in a few words: "size 120 bytes, recorded 100 bytes".
QString detail(const CopyFinding &finding);

} // namespace local_copy_texts

} // namespace nolvar

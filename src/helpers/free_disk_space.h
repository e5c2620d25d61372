#pragma once

#include <QString>
#include <optional>

namespace nolvar {

// The bytes this user may still write on the file system that holds `folder` (what the system keeps
// for the administrator not counted); nothing when the folder's file system cannot be asked.
std::optional<qint64> free_disk_bytes(const QString &folder);

} // namespace nolvar

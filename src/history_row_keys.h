#pragma once

#include <QString>

namespace nolvar {

// The keys of a history row: the map the history database gives for each stored version
// (get_history gives every key; the per-project and location queries a subset).
namespace history_row {
inline const QString kProjectId = QStringLiteral("project_id");
inline const QString kProjectName = QStringLiteral("project_name");
inline const QString kIdeType = QStringLiteral("ide_type");       // the project's vendor identifier
inline const QString kIdeVersion = QStringLiteral("ide_version"); // the project's IDE configuration identifier
inline const QString kVersionId = QStringLiteral("version_id");
inline const QString kVersion = QStringLiteral("version");
inline const QString kCommitMessage = QStringLiteral("commit_message");
inline const QString kFileName = QStringLiteral("file_name");
inline const QString kFileSize = QStringLiteral("file_size");       // bytes, an integer
inline const QString kUpdatedTime = QStringLiteral("updated_time"); // ISO 8601 as the service wrote it
inline const QString kLocation = QStringLiteral("location");        // where the version file is stored
// The SHA-256 of the stored file as 64 hex digits, recorded when it was written; empty for a version
// recorded before checksums were (until `verify --record`).
inline const QString kSha256 = QStringLiteral("sha256");
} // namespace history_row

} // namespace nolvar

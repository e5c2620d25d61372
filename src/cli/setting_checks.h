#pragma once

#include <QString>
#include <optional>

namespace nolvar::cli {

// Why a text cannot serve as the cloud service's base address, or nothing when it can. An empty
// text is fine: the program then uses its default endpoint.
std::optional<QString> api_url_problem(const QString &text);

// Why an absolute folder path cannot receive the version files, or nothing when it can: it exists
// as a folder, or the nearest existing folder above it allows creating it. Touches nothing.
std::optional<QString> storage_folder_problem(const QString &absolute_path);

} // namespace nolvar::cli

#pragma once

#include <QString>
#include <QStringConverter>
#include <optional>

namespace nolvar {

// The path made absolute with links resolved; for a path that does not exist (nothing to
// resolve), the cleaned absolute path.
QString resolved_absolute_path(const QString &path);

// The whole file decoded as UTF-8, or nothing when it cannot be read or its bytes are not UTF-8.
// For small files the program reads whole (notices, markers); `flags` as for QStringDecoder.
std::optional<QString> read_whole_utf8_file(const QString &path,
                                            QStringConverter::Flags flags = QStringConverter::Flag::Stateless);

} // namespace nolvar

#pragma once

#include <QStringList>

namespace nolvar::cli {

// The position of the first argument that is not one of Qt's own options for the tray
// application (with its value), or -1 when every argument is one.
qsizetype first_non_tray_argument(const QStringList &arguments);

} // namespace nolvar::cli

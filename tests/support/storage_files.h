#pragma once

#include <QString>

namespace nolvar::test {

// Version files below a storage folder, leaving out downloads still under a temporary name.
int stored_files(const QString &folder);

} // namespace nolvar::test

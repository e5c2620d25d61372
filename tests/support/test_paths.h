#pragma once

#include <QString>

namespace nolvar::test {

// The source and build trees, for tests that read installed data files or start programs.
QString source_dir();
QString binary_dir();

} // namespace nolvar::test

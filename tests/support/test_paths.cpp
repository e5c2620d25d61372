/*
 * Returns the source and build tree paths given as compile-time macros.
 */
#include "support/test_paths.h"

namespace nolvar::test {

QString source_dir()
{
    return QStringLiteral(NOLVAR_SOURCE_DIR);
}

QString binary_dir()
{
    return QStringLiteral(NOLVAR_BINARY_DIR);
}

} // namespace nolvar::test

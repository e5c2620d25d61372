/*
 * Returns the version stamped into the build, trimmed, or a development placeholder when no stamp
 * or only a blank one was given.
 */
#include "helpers/application_version.h"

namespace nolvar {

QString application_version()
{
#ifdef NOLVAR_SYNC_VERSION
    const QString stamped = QStringLiteral(NOLVAR_SYNC_VERSION).trimmed();
    if (!stamped.isEmpty())
        return stamped;
#endif
    return QStringLiteral("0.0.0+dev");
}

} // namespace nolvar

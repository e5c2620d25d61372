#include "helpers/location_key.h"

#include <QDir>

namespace nolvar {

QString location_key(const QString &location)
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(location.trimmed()));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return cleaned.toCaseFolded();
#else
    return cleaned;
#endif
}

} // namespace nolvar

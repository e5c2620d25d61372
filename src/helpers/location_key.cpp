#include "helpers/location_key.h"

#include <QDir>
#include <QStringList>

namespace nolvar {

namespace {

// Windows, exFAT and FAT drop a name's trailing dots and blanks: "1." and "1" are one folder.
// A component of nothing else ("..." on a file system that keeps it) stays as it is.
QString without_trailing_dots_and_blanks(const QString &component)
{
    qsizetype end = component.size();
    while (end > 0 && (component[end - 1] == u'.' || component[end - 1] == u' '))
        --end;
    return end == 0 ? component : component.first(end);
}

} // namespace

QString location_key(const QString &location)
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(location.trimmed()));
    QStringList components = cleaned.split(u'/');
    for (QString &component : components)
        component = without_trailing_dots_and_blanks(component);
    return components.join(u'/').normalized(QString::NormalizationForm_C).toCaseFolded();
}

} // namespace nolvar

/*
 * Keeps each trimmed text only the first time it appears, with a set beside the list so that a
 * repeat is found without scanning the list.
 */
#include "helpers/text_lists.h"

#include <QSet>

namespace nolvar {

QStringList cleaned_text_list(const QStringList &texts)
{
    QStringList cleaned;
    QSet<QString> seen;
    for (const QString &text : texts) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        cleaned.append(trimmed);
    }
    return cleaned;
}

} // namespace nolvar

/*
 * Reads a log file from a byte offset and turns each stamped line into "LEVEL | message", dropping
 * the time stamp and the spaces that pad the level; message_of_record() then cuts such a record
 * back to its message.
 */
#include "support/log_records.h"

#include <QFile>
#include <QRegularExpression>

namespace nolvar::test {

QStringList read_log_records(const QString &path, qint64 offset)
{
    static const QRegularExpression record(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \| (\w+) *\| (.*)$)"));
    QFile file(path);
    // When the file cannot be opened or the seek fails, the result is an empty list.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    QStringList records;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = record.match(raw);
        // Lines that do not match the stamped form, such as continuation lines, are kept whole.
        records.append(match.hasMatch() ? match.captured(1) + QStringLiteral(" | ") + match.captured(2) : raw);
    }
    return records;
}

QString message_of_record(const QString &record)
{
    // Everything after the first " | " is kept, so a message that itself contains " | " stays
    // intact.
    return record.section(QStringLiteral(" | "), 1);
}

} // namespace nolvar::test

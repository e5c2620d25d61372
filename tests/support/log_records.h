#pragma once

#include <QString>
#include <QStringList>

namespace nolvar::test {

// The records of a log file from byte `offset` on, each as "LEVEL | message" without the time
// stamp; continuation lines of exception records stay as they are.
QStringList read_log_records(const QString &path, qint64 offset = 0);

// The message part of a "LEVEL | message" record.
QString message_of_record(const QString &record);

} // namespace nolvar::test

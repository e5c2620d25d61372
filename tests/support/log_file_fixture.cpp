/*
 * Writes a log file inside its own temporary folder, truncating or appending through one helper
 * whose QtTest checks record failures.
 */
#include "support/log_file_fixture.h"

#include <QFile>
#include <QTest>

namespace nolvar::test {

LogFileFixture::LogFileFixture() : path_(dir_.filePath(QStringLiteral("nolvar_sync.log")))
{
}

void LogFileFixture::write(const QByteArray &bytes) const
{
    put(bytes, QIODevice::WriteOnly | QIODevice::Truncate);
}

void LogFileFixture::append(const QByteArray &bytes) const
{
    put(bytes, QIODevice::WriteOnly | QIODevice::Append);
}

void LogFileFixture::remove() const
{
    QVERIFY(QFile::remove(path_));
}

// A failed check returns from this helper only, so the calling test keeps running after the
// failure is recorded.
void LogFileFixture::put(const QByteArray &bytes, QIODevice::OpenMode mode) const
{
    QFile file(path_);
    QVERIFY(file.open(mode));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace nolvar::test

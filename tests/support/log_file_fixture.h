#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace nolvar::test {

// A log file in a folder of its own, written the way the logger writes: appends. Failures are
// reported through QtTest in the running test function.
class LogFileFixture {
public:
    LogFileFixture();

    QString path() const { return path_; }
    QString other_path(const QString &name) const { return dir_.filePath(name); }

    void write(const QByteArray &bytes) const;
    void append(const QByteArray &bytes) const;
    void remove() const;

private:
    void put(const QByteArray &bytes, QIODevice::OpenMode mode) const;

    QTemporaryDir dir_;
    QString path_;
};

} // namespace nolvar::test

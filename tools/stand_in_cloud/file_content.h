#pragma once

#include <QByteArray>
#include <QString>

namespace nolvar::standin {

// The bytes the stand-in serves for a version: a function of the version id
// and the offset only, so that a client can check what it received without the
// file being stored anywhere.
void fill_content(const QString &version_id, qint64 offset, char *out, qint64 length);
QByteArray file_content(const QString &version_id, qint64 size);
QByteArray content_range(const QString &version_id, qint64 offset, qint64 length);

// Checks a download piece by piece, in arrival order.
class ContentVerifier {
public:
    explicit ContentVerifier(QString version_id) : version_id_(std::move(version_id)) {}

    // False once any byte differed.
    bool feed(const QByteArray &chunk);
    qint64 bytes_seen() const { return offset_; }
    bool intact() const { return intact_; }

private:
    QString version_id_;
    qint64 offset_ = 0;
    bool intact_ = true;
};

} // namespace nolvar::standin

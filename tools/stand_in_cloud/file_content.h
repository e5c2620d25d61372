#pragma once

#include <QByteArray>
#include <QString>

namespace nolvar::standin {

// What a version's bytes look like. Random bytes do not compress; compressible ones are zeros
// but for one pseudo-random word at the start of every 4 KiB, so that gzip shrinks them about
// 300 times and every block still tells where it belongs.
enum class ContentKind { Random, Compressible };

// The bytes the stand-in serves for a version: a function of the version id,
// the offset and the kind only, so that a client can check what it received
// without the file being stored anywhere.
void fill_content(const QString &version_id, qint64 offset, char *out, qint64 length,
                  ContentKind kind = ContentKind::Random);
QByteArray file_content(const QString &version_id, qint64 size, ContentKind kind = ContentKind::Random);
QByteArray content_range(const QString &version_id, qint64 offset, qint64 length,
                         ContentKind kind = ContentKind::Random);

// Checks a download piece by piece, in arrival order.
class ContentVerifier {
public:
    explicit ContentVerifier(QString version_id, ContentKind kind = ContentKind::Random)
        : version_id_(std::move(version_id)), kind_(kind)
    {
    }

    // False once any byte differed.
    bool feed(const QByteArray &chunk);
    qint64 bytes_seen() const { return offset_; }
    bool intact() const { return intact_; }

private:
    QString version_id_;
    ContentKind kind_;
    qint64 offset_ = 0;
    bool intact_ = true;
};

} // namespace nolvar::standin

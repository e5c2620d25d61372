#pragma once

#include <QString>
#include <QtGlobal>

namespace nolvar {

// Text read from the end of the log, with the byte range it came from.
struct LogTail {
    QString text;
    qint64 start = 0; // offset where the read began
    qint64 end = 0;   // offset just past the last byte read
};

// Text read from an offset to the end of the log.
struct LogChunk {
    QString text;
    qint64 end = 0; // offset just past the last byte read
};

// Reads and copies the application log by byte offsets. The log rotates under us, so
// the file is opened anew for every call and no handle is kept. Bytes are decoded as
// UTF-8 with U+FFFD for invalid or cut sequences: a read that begins inside a
// multi-byte character is normal here, not an error. File-system failures throw
// StorageError.
class FileLogRepository {
public:
    explicit FileLogRepository(const QString &file_path);

    QString file_path() const { return file_path_; }
    bool exists() const;
    qint64 get_size() const;
    LogTail read_tail(qint64 max_bytes) const;
    LogChunk read_since(qint64 offset) const;
    // Copies the log byte for byte, creating or overwriting the destination.
    void export_to(const QString &destination_path) const;

private:
    QString file_path_;
};

} // namespace nolvar

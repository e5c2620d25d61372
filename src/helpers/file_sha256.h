#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace nolvar {

// The SHA-256 of a file's bytes, read front to back in large blocks. Reading never follows a link
// at the file's own name (on Linux and macOS): a file swapped for a link is reported, not read
// through.
class FileSha256 {
public:
    // What reading the file came to: the digest and the bytes read, or why it could not be read.
    struct Result {
        std::optional<QString> sha256; // 64 hex digits; empty when the file could not be read
        qint64 bytes = 0;
        bool missing = false; // nothing at the path
        QString error;        // why it could not be read
    };

    // `on_bytes` hears of every block read (its size), for progress; any thread.
    static Result of(const QString &path, const std::function<void(qint64 bytes)> &on_bytes = {});
};

} // namespace nolvar

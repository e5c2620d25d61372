/*
 * Hashes a file with SHA-256 by reading it in one-megabyte blocks into one reused buffer, feeding
 * each block to Sha256Digest and reporting its size to an optional callback. On Windows, links are
 * refused by inspecting the path before opening; elsewhere the open call itself refuses a symlink
 * at the final name. A failure fills error and sometimes missing, and leaves sha256 empty.
 */
#include "helpers/file_sha256.h"

#include "helpers/sha256_digest.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nolvar {

namespace {

// Large enough that a read costs little next to hashing it, small enough to stay in the CPU's cache.
constexpr qint64 kBlockBytes = 1024 * 1024;

#ifndef _WIN32
// Closes the descriptor when it goes.
class FileDescriptor {
public:
    // Owns a POSIX descriptor so that every early return closes it; a negative value owns nothing.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
#endif

} // namespace

FileSha256::Result FileSha256::of(const QString &path, const std::function<void(qint64 bytes)> &on_bytes)
{
    Result result;
    Sha256Digest digest;
    // Allocated once without zeroing; only the first `got` bytes of each read are hashed.
    QByteArray buffer(kBlockBytes, Qt::Uninitialized);
#ifdef _WIN32
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction()) {
        result.error = QStringLiteral("it is a link");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // Checked only after the open fails, so a file that exists but cannot be read is not
        // reported as missing.
        result.missing = !QFileInfo::exists(path);
        result.error = file.errorString();
        return result;
    }
    for (;;) {
        const qint64 got = file.read(buffer.data(), kBlockBytes);
        if (got < 0) {
            result.error = file.errorString();
            return result;
        }
        if (got == 0)
            break;
        digest.add(buffer.constData(), got);
        result.bytes += got;
        if (on_bytes)
            on_bytes(got);
    }
#else
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        result.missing = error == ENOENT;
        // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symlink.
        result.error = error == ELOOP ? QStringLiteral("it is a link") : QString::fromLocal8Bit(std::strerror(error));
        return result;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    // Read ahead further: a file is read once, front to back.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), static_cast<size_t>(kBlockBytes));
        if (got < 0) {
            // A read interrupted by a signal is retried rather than reported as an error.
            if (errno == EINTR)
                continue;
            result.error = QString::fromLocal8Bit(std::strerror(errno));
            return result;
        }
        if (got == 0)
            break;
        digest.add(buffer.constData(), got);
        result.bytes += got;
        if (on_bytes)
            on_bytes(got);
    }
#endif
    // Reached only once a zero-length read marks the end of the file; bytes then holds the full
    // size.
    result.sha256 = digest.hex();
    return result;
}

} // namespace nolvar

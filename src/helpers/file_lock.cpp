#include "helpers/file_lock.h"

#include "helpers/private_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nolvar {

namespace {

// How often a waiting acquire() tries again.
constexpr int kRetryMs = 50;
// Enough for any process id in decimal.
constexpr int kMaxPidText = 32;

} // namespace

FileLock::FileLock(const QString &path) : path_(path)
{
}

FileLock::~FileLock()
{
    release();
}

bool FileLock::is_held() const
{
    return held_;
}

FileLock::Result FileLock::acquire(std::chrono::milliseconds wait)
{
    if (held_)
        return Result::Acquired;
    const QDeadlineTimer deadline(wait.count());
    while (true) {
        const Result result = try_once();
        if (result != Result::Held || deadline.hasExpired())
            return result;
        QThread::msleep(
            static_cast<unsigned long>(std::min<qint64>(kRetryMs, std::max<qint64>(deadline.remainingTime(), 1))));
    }
}

#ifdef _WIN32

FileLock::Result FileLock::try_once()
{
    error_.clear();
    if (!private_files::make_folder(QFileInfo(path_).absolutePath())) {
        error_ = QStringLiteral("cannot create the folder %1")
                     .arg(QDir::toNativeSeparators(QFileInfo(path_).absolutePath()));
        return Result::CannotCreate;
    }
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path_).utf16()),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = QStringLiteral("cannot open %1 (Windows error %2)")
                     .arg(QDir::toNativeSeparators(path_))
                     .arg(GetLastError());
        return Result::CannotCreate;
    }
    // The lock covers a byte far beyond any content, so that the process id stays readable.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFF0u;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            return Result::Held;
        error_ = QStringLiteral("cannot lock %1 (Windows error %2)").arg(QDir::toNativeSeparators(path_)).arg(code);
        return Result::CannotCreate;
    }
    char previous[kMaxPidText] = {};
    DWORD read = 0;
    ReadFile(handle, previous, sizeof previous - 1, &read, nullptr);
    unreleased_before_ = read > 0;
    const QByteArray pid = QByteArray::number(static_cast<qint64>(GetCurrentProcessId())) + '\n';
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(handle, pid.constData(), static_cast<DWORD>(pid.size()), &written, nullptr);
    SetEndOfFile(handle);
    handle_ = handle;
    held_ = true;
    return Result::Acquired;
}

void FileLock::close_handle()
{
    if (handle_) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

void FileLock::release()
{
    if (!held_)
        return;
    HANDLE handle = static_cast<HANDLE>(handle_);
    // An empty file tells the next holder that this one ended properly.
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFF0u;
    UnlockFileEx(handle, 0, 1, 0, &where);
    close_handle();
    held_ = false;
}

#else

FileLock::Result FileLock::try_once()
{
    error_.clear();
    const QString folder = QFileInfo(path_).absolutePath();
    if (!private_files::make_folder(folder)) {
        error_ = QStringLiteral("cannot create the folder %1").arg(folder);
        return Result::CannotCreate;
    }
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("cannot open %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::CannotCreate;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK || code == EINTR)
            return Result::Held;
        error_ = QStringLiteral("cannot lock %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(code)));
        return Result::CannotCreate;
    }
    // A file made by an earlier version of the program, or with the umask's mode, is tightened.
    ::fchmod(fd, 0600);
    char previous[kMaxPidText] = {};
    unreleased_before_ = ::pread(fd, previous, sizeof previous - 1, 0) > 0;
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0) < 0) {
        // The lock is held all the same; only the informative process id is missing.
    }
    fd_ = fd;
    held_ = true;
    return Result::Acquired;
}

void FileLock::close_handle()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FileLock::release()
{
    if (!held_)
        return;
    // An empty file tells the next holder that this one ended properly. The file stays: removing
    // it would let a waiter lock a file that a newcomer no longer sees.
    if (::ftruncate(fd_, 0) != 0) {
        // Only the next holder's "ended without releasing" note depends on it.
    }
    ::flock(fd_, LOCK_UN);
    close_handle();
    held_ = false;
}

#endif

qint64 FileLock::holder_pid() const
{
    if (held_)
        return QCoreApplication::applicationPid();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.read(kMaxPidText).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

} // namespace nolvar

#pragma once

#include <QString>
#include <chrono>

namespace nolvar {

// An exclusive lock that the operating system holds for the process that opened it and drops
// when that process ends, however it ends (flock on Linux and macOS, LockFileEx on Windows). No
// process id decides anything: a lock file left by a killed process, or one whose recorded id
// now belongs to another program, is simply free. The file itself stays; its content (the
// holder's process id, for messages) is informative only.
//
// Not recursive: a second FileLock on the same path in the same process waits like any other.
class FileLock {
public:
    enum class Result {
        Acquired,
        Held,         // another holder has it
        CannotCreate, // the file or its folder cannot be created or opened: see error()
    };

    explicit FileLock(const QString &path);
    ~FileLock();

    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock, trying for at most `wait`. Its folder is created (private) when missing.
    Result acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    void release();
    bool is_held() const;
    // When the last acquire() took the lock: whether the file named a holder, that is, the last
    // holder ended without releasing it.
    bool previous_holder_ended_without_release() const { return unreleased_before_; }
    // The process id that the current holder wrote, when another holds it; 0 when unknown.
    qint64 holder_pid() const;
    // Why the last acquire() gave CannotCreate.
    QString error() const { return error_; }
    QString path() const { return path_; }

private:
    Result try_once();
    void close_handle();

    QString path_;
    QString error_;
    bool unreleased_before_ = false;
#ifdef _WIN32
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

} // namespace nolvar

#include "logger.h"

#include "deferred_log_records.h"
#include "helpers/control_characters.h"
#include "helpers/private_files.h"
#include "helpers/sync_errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <typeinfo>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace nolvar {

namespace {

#ifdef Q_OS_WIN
constexpr char kLineEnding[] = "\r\n";
#else
constexpr char kLineEnding[] = "\n";
#endif

const char *level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG  ";
    case LogLevel::Info:
        return "INFO   ";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR  ";
    }
    return "INFO   ";
}

// The record's local time, "yyyy-MM-dd HH:mm:ss,zzz". The part up to the seconds is worked out
// once per second and thread: turning a time into local time is the dearest step of a record.
QByteArray local_time_stamp()
{
    struct Second {
        qint64 epoch_second = -1;
        QByteArray text;
    };
    thread_local Second cached;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000;
    if (second != cached.epoch_second) {
        cached.text =
            QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        cached.epoch_second = second;
    }
    const int millis = static_cast<int>(now % 1000);
    QByteArray stamp;
    stamp.reserve(cached.text.size() + 4);
    stamp.append(cached.text);
    stamp.append(',');
    stamp.append(static_cast<char>('0' + millis / 100));
    stamp.append(static_cast<char>('0' + millis / 10 % 10));
    stamp.append(static_cast<char>('0' + millis % 10));
    return stamp;
}

QString demangle(const char *name)
{
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString result = QString::fromUtf8(readable);
        std::free(readable);
        return result;
    }
#endif
    return QString::fromUtf8(name);
}

// The source path from the project's "src" folder on, so that records do not carry the build
// machine's folders; the bare file name when the path has no such folder.
QString source_path_for_log(const char *file_name)
{
    const QString path = QDir::fromNativeSeparators(QString::fromUtf8(file_name));
    const qsizetype source_folder = path.lastIndexOf(QStringLiteral("/src/"));
    if (source_folder >= 0)
        return path.mid(source_folder + 1);
    return QFileInfo(path).fileName();
}

[[noreturn]] void refuse_log_file(const QString &path, const QString &reason)
{
    throw LogFileError(QStringLiteral("Cannot open log file %1: %2").arg(path, reason).toStdString());
}

// Opens the log file for appending, creating it (for the user alone) when missing. A link at its
// path is refused rather than followed, so that nobody can point the log at another file, and so
// is anything but a regular file: a FIFO would hold the program until someone read it, a device
// would take records nobody can see. The check and the opening are one step where the system
// allows it, so that nothing can be put in place between them.
void open_log_file(QFile &file, const QString &path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(path.utf16()));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        refuse_log_file(path, QStringLiteral("it is a link, which the log never follows"));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        refuse_log_file(path, QStringLiteral("it is a folder, not a file"));
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        refuse_log_file(path, file.errorString());
#else
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a reader.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            refuse_log_file(path, QStringLiteral("it is a symbolic link, which the log never follows"));
        if (error == ENXIO)
            refuse_log_file(path, QStringLiteral("it is not a regular file"));
        refuse_log_file(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse_log_file(path, QStringLiteral("it is not a regular file"));
    }
    // Writes to a regular file do not block in the sense O_NONBLOCK means; cleared all the same so
    // that the descriptor behaves as any file opened for appending.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        refuse_log_file(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse_log_file(path, file.errorString());
    }
#endif
}

// Rotation moves and removes directory entries only, never opening a rotated file: a link among
// them is moved or removed as the link it is, and nothing is written through it. A failure is
// left as it is; the current file then grows on.
void remove_entry(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path.toStdU16String()), ignored);
}

void move_entry(const QString &from, const QString &to)
{
    std::error_code ignored;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            ignored);
}

bool entry_exists(const QString &path)
{
    std::error_code ignored;
    return std::filesystem::exists(
        std::filesystem::symlink_status(std::filesystem::path(path.toStdU16String()), ignored));
}

} // namespace

QString LogArg::as_text() const
{
    switch (kind_) {
    case Kind::Text:
        return text_;
    case Kind::Integer:
        return QString::number(integer_);
    case Kind::Real:
        return QString::number(real_, 'g', 17);
    }
    return text_;
}

double LogArg::as_real() const
{
    switch (kind_) {
    case Kind::Integer:
        return static_cast<double>(integer_);
    case Kind::Real:
        return real_;
    case Kind::Text:
        return text_.toDouble();
    }
    return 0.0;
}

QString format_log_message(const QString &message, const std::vector<LogArg> &args)
{
    QString out;
    out.reserve(message.size() + 32);
    std::size_t next_arg = 0;
    const qsizetype n = message.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = message.at(i);
        if (c != u'%' || i + 1 >= n) {
            out.append(c);
            continue;
        }
        const QChar conversion = message.at(i + 1);
        if (conversion == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        if ((conversion == u's' || conversion == u'd') && next_arg < args.size()) {
            out.append(args[next_arg++].as_text());
            ++i;
            continue;
        }
        // %.Nf with a single precision digit
        if (conversion == u'.' && i + 3 < n && message.at(i + 2).isDigit() && message.at(i + 3) == u'f' &&
            next_arg < args.size()) {
            const int precision = message.at(i + 2).digitValue();
            out.append(QString::number(args[next_arg++].as_real(), 'f', precision));
            i += 3;
            continue;
        }
        out.append(c);
    }
    return out;
}

QString describe_current_exception()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return QStringLiteral("NoException: no exception was being handled");
    try {
        std::rethrow_exception(current);
    } catch (const SyncError &error) {
        return QStringLiteral("%1: %2\n  raised at %3:%4 in %5")
            .arg(demangle(typeid(error).name()), escape_control_characters(error.message()),
                 source_path_for_log(error.where().file_name()))
            .arg(error.where().line())
            .arg(QString::fromUtf8(error.where().function_name()));
    } catch (const std::exception &error) {
        return QStringLiteral("%1: %2").arg(demangle(typeid(error).name()),
                                            escape_control_characters(QString::fromUtf8(error.what())));
    } catch (...) {
        return QStringLiteral("UnknownException: an exception of unknown type");
    }
}

// The file behind a log: appends whole records and rotates by size. Records are written one by
// one as they come, or, while writes are buffered, gathered and written together; either way the
// rotation falls between the same records.
class RotatingFileOutput {
public:
    RotatingFileOutput(const QString &path, qint64 max_bytes, int backup_count)
        : path_(path), max_bytes_(max_bytes), backup_count_(backup_count)
    {
        open();
    }

    ~RotatingFileOutput()
    {
        stop_flusher();
        std::lock_guard<std::mutex> lock(mutex_);
        write_pending();
    }

    RotatingFileOutput(const RotatingFileOutput &) = delete;
    RotatingFileOutput &operator=(const RotatingFileOutput &) = delete;

    QString path() const { return path_; }

    // `urgent`: the record and everything before it reach the file before this returns.
    void write(const QByteArray &record, bool urgent)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            if (buffering_ == 0) {
                write_now(record);
                return;
            }
            if (!file_.isOpen())
                open();
            if (should_rotate(record.size())) {
                write_pending();
                rotate();
            }
            pending_.append(record);
            if (urgent)
                write_pending();
        } catch (...) {
            // A failed record is dropped; the next one tries again on a fresh handle.
            file_.close();
        }
    }

    void flush()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        write_pending();
    }

    void begin_buffering()
    {
        std::lock_guard<std::mutex> control(control_mutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (buffering_++ > 0)
                return;
            stopping_ = false;
        }
        try {
            flusher_ = std::thread([this] { flush_regularly(); });
        } catch (...) {
            // Without the thread, records are written one by one as before.
            std::lock_guard<std::mutex> lock(mutex_);
            buffering_ = 0;
        }
    }

    void end_buffering()
    {
        std::lock_guard<std::mutex> control(control_mutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (buffering_ == 0 || --buffering_ > 0)
                return;
            write_pending();
        }
        stop_flusher();
    }

private:
    static constexpr std::chrono::milliseconds kFlushInterval{100};

    void flush_regularly()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, kFlushInterval, [this] { return stopping_; });
            write_pending();
        }
    }

    // Called with control_mutex_ held, or from the destructor.
    void stop_flusher()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (flusher_.joinable())
            flusher_.join();
    }

    // Called with mutex_ held.
    void write_now(const QByteArray &record)
    {
        try {
            reopen_if_gone();
            if (should_rotate(record.size()))
                rotate();
            append_to_file(record);
        } catch (...) {
            file_.close();
        }
    }

    // Called with mutex_ held. What cannot be written is dropped, as a single record would be.
    void write_pending()
    {
        if (pending_.isEmpty())
            return;
        const QByteArray records = std::move(pending_);
        pending_.clear();
        try {
            reopen_if_gone();
            append_to_file(records);
        } catch (...) {
            file_.close();
        }
    }

    // A log file deleted (or moved away) while the program runs is created afresh, so that
    // records never go into a file nobody can see and rotation goes on.
    void reopen_if_gone()
    {
        if (file_.isOpen() && !QFileInfo::exists(path_))
            file_.close();
        if (!file_.isOpen())
            open();
    }

    void append_to_file(const QByteArray &bytes)
    {
        if (file_.write(bytes) != bytes.size())
            throw std::runtime_error("short write");
        if (!file_.flush())
            throw std::runtime_error("flush failed");
        size_ += bytes.size();
    }

    void open()
    {
        open_log_file(file_, path_);
        size_ = file_.size();
        // A path that is no regular file (a device) is never rotated; asked once per opening.
        regular_file_ = QFileInfo(path_).isFile();
        // The log names the user's projects, folders and account: it is the user's alone.
        private_files::restrict_file(path_);
    }

    bool should_rotate(qint64 record_size) const
    {
        const qint64 size = size_ + pending_.size();
        if (max_bytes_ <= 0 || size == 0 || !regular_file_)
            return false;
        return size + record_size >= max_bytes_;
    }

    QString rotated(int index) const { return path_ + u'.' + QString::number(index); }

    void rotate()
    {
        file_.close();
        if (backup_count_ > 0) {
            for (int i = backup_count_ - 1; i >= 1; --i) {
                if (entry_exists(rotated(i))) {
                    remove_entry(rotated(i + 1));
                    move_entry(rotated(i), rotated(i + 1));
                }
            }
            remove_entry(rotated(1));
            move_entry(path_, rotated(1));
        } else {
            remove_entry(path_);
        }
        open();
    }

    std::mutex mutex_;
    QString path_;
    qint64 max_bytes_;
    int backup_count_;
    QFile file_;
    qint64 size_ = 0; // bytes in the file, not counting pending_
    bool regular_file_ = true;
    QByteArray pending_; // whole records not yet written, in order
    int buffering_ = 0;  // BufferedLogWrites alive
    bool stopping_ = false;
    std::condition_variable wake_;
    // Starts and stops the flusher: held while joining it, which mutex_ must not be.
    std::mutex control_mutex_;
    std::thread flusher_;
};

std::shared_ptr<Logger> Logger::named(const QString &name)
{
    static std::mutex registry_mutex;
    static QHash<QString, std::shared_ptr<Logger>> registry;
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto found = registry.find(name);
    if (found != registry.end())
        return found.value();
    auto logger = std::make_shared<Logger>(name);
    registry.insert(name, logger);
    return logger;
}

Logger::Logger(const QString &name) : name_(name)
{
}

Logger::~Logger() = default;

LogLevel Logger::level() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

bool Logger::has_output() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_ != nullptr;
}

QString Logger::output_path() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_ ? output_->path() : QString();
}

bool Logger::attach(LogLevel level, std::unique_ptr<RotatingFileOutput> output)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (output_)
            return false;
        level_ = level;
        output_ = std::move(output);
        // Written under the lock, so that no new record comes before the held ones.
        for (const auto &[record_level, record] : held_)
            if (static_cast<int>(record_level) >= static_cast<int>(level))
                output_->write(record, false);
        held_.clear();
        hold_limit_ = 0;
    }
    return true;
}

void Logger::hold_records_until_output(std::size_t max_records)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!output_)
        hold_limit_ = std::max(hold_limit_, max_records);
}

void Logger::log(LogLevel level, const QString &message, const std::vector<LogArg> &args)
{
    try {
        write_record(level, args.empty() ? message : format_log_message(message, args), QString());
    } catch (...) {
    }
}

void Logger::log_exception(const QString &message, const std::vector<LogArg> &args)
{
    try {
        write_record(LogLevel::Error, args.empty() ? message : format_log_message(message, args),
                     describe_current_exception());
    } catch (...) {
    }
}

QByteArray Logger::format_record(LogLevel level, const QString &message, const QString &trailer)
{
    QByteArray record = local_time_stamp();
    record.append(" | ");
    record.append(level_name(level));
    record.append(" | ");
    // One record is one line: a name from the service with a line break in it must not be able to
    // write a line that looks like a record of its own.
    record.append(escape_control_characters(message).toUtf8());
    record.append(kLineEnding);
    if (!trailer.isEmpty()) {
        // The failure description's own line breaks are its layout; what it quotes was escaped.
        for (const QString &extra : trailer.split(u'\n')) {
            record.append(escape_control_characters(extra).toUtf8());
            record.append(kLineEnding);
        }
    }
    return record;
}

void Logger::write_record(LogLevel level, const QString &message, const QString &trailer)
{
    if (DeferredLogRecords::divert(*this, level, message, trailer))
        return;
    std::shared_ptr<RotatingFileOutput> output;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!output_) {
            if (held_.size() < hold_limit_)
                held_.emplace_back(level, format_record(level, message, trailer));
            return;
        }
        if (static_cast<int>(level) < static_cast<int>(level_))
            return;
        output = output_;
    }
    output->write(format_record(level, message, trailer),
                  static_cast<int>(level) >= static_cast<int>(LogLevel::Warning));
}

std::shared_ptr<RotatingFileOutput> Logger::output() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

void Logger::flush()
{
    if (const std::shared_ptr<RotatingFileOutput> file = output())
        file->flush();
}

BufferedLogWrites::BufferedLogWrites(LoggingManager *logger) : output_(logger ? logger->logger().output() : nullptr)
{
    if (output_)
        output_->begin_buffering();
}

BufferedLogWrites::~BufferedLogWrites()
{
    if (output_)
        output_->end_buffering();
}

LoggingManager::LoggingManager(const QString &app_name, const QString &log_dir_path, LogLevel level, int max_mbs,
                               int backup_count)
    : LoggingManager(app_name, log_dir_path, level, ByteLimit{static_cast<qint64>(max_mbs) * 1024 * 1024}, backup_count)
{
}

LoggingManager::LoggingManager(const QString &app_name, const QString &log_dir_path, LogLevel level, ByteLimit limit,
                               int backup_count)
    : _logger(Logger::named(app_name))
{
    if (!private_files::make_folder(log_dir_path))
        throw LogFileError(QStringLiteral("Cannot create log folder %1").arg(log_dir_path).toStdString());
    _log_file_path = QDir(log_dir_path).filePath(app_name + QStringLiteral(".log"));

    if (_logger->has_output()) {
        const QString existing = _logger->output_path();
        if (!existing.isEmpty())
            _log_file_path = existing;
        return;
    }
    auto output = std::make_unique<RotatingFileOutput>(_log_file_path, limit.bytes, backup_count);
    if (!_logger->attach(level, std::move(output)))
        _log_file_path = _logger->output_path();
}

LoggingManager::LoggingManager(std::shared_ptr<Logger> logger, const QString &log_file_path)
    : _logger(std::move(logger)), _log_file_path(log_file_path)
{
}

LoggingManager LoggingManager::without_file(const QString &app_name, const QString &log_file_path)
{
    return LoggingManager(Logger::named(app_name), log_file_path);
}

} // namespace nolvar

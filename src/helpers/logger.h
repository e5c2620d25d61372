#pragma once

#include <QString>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace nolvar {

// The log's folder or file cannot be created or opened.
class LogFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// One argument of a printf-style log template. Texts stay as they are, whole
// numbers print in decimal, truth values as "True"/"False", errors as their message.
class LogArg {
public:
    LogArg(const QString &text) : kind_(Kind::Text), text_(text) {}
    LogArg(const char *text) : kind_(Kind::Text), text_(QString::fromUtf8(text)) {}
    LogArg(const std::string &text) : kind_(Kind::Text), text_(QString::fromStdString(text)) {}
    LogArg(const std::exception &error) : kind_(Kind::Text), text_(QString::fromUtf8(error.what())) {}
    LogArg(bool value) : kind_(Kind::Text), text_(value ? QStringLiteral("True") : QStringLiteral("False")) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LogArg(T value) : kind_(Kind::Integer), integer_(static_cast<long long>(value))
    {
    }
    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    LogArg(T value) : kind_(Kind::Real), real_(static_cast<double>(value))
    {
    }

    QString as_text() const;
    double as_real() const;

private:
    enum class Kind { Text, Integer, Real };
    Kind kind_;
    QString text_;
    long long integer_ = 0;
    double real_ = 0.0;
};

// Fills a template: %s, %d, %.Nf and %%. A placeholder without an argument stays as written.
QString format_log_message(const QString &message, const std::vector<LogArg> &args);

// Describes the exception being handled (type and message) for an exception record.
QString describe_current_exception();

class RotatingFileOutput;
class BufferedLogWrites;

// A process-wide log identified by its name. Any component finds it with
// Logger::named(); it writes nothing until a LoggingManager attaches a file.
class Logger {
public:
    static std::shared_ptr<Logger> named(const QString &name);

    QString name() const { return name_; }
    LogLevel level() const;
    bool has_output() const;
    QString output_path() const;

    void log(LogLevel level, const QString &message, const std::vector<LogArg> &args = {});
    // Until an output is attached, keeps up to `max_records` records (with the time they were
    // written) instead of dropping them, and writes those at or above the configured level
    // first thing once the output is there. For decisions made before the log can be opened.
    void hold_records_until_output(std::size_t max_records);
    // An error record followed by the description of the exception being handled.
    void log_exception(const QString &message, const std::vector<LogArg> &args = {});
    // Writes the records that a BufferedLogWrites holds back to the file now.
    void flush();

    template <typename... Args> void debug(const QString &msg, const Args &...args)
    {
        write(LogLevel::Debug, msg, args...);
    }
    template <typename... Args> void info(const QString &msg, const Args &...args)
    {
        write(LogLevel::Info, msg, args...);
    }
    template <typename... Args> void warning(const QString &msg, const Args &...args)
    {
        write(LogLevel::Warning, msg, args...);
    }
    template <typename... Args> void error(const QString &msg, const Args &...args)
    {
        write(LogLevel::Error, msg, args...);
    }
    template <typename... Args> void exception(const QString &msg, const Args &...args)
    {
        if constexpr (sizeof...(Args) == 0)
            log_exception(msg);
        else
            log_exception(msg, std::vector<LogArg>{LogArg(args)...});
    }

    explicit Logger(const QString &name);
    ~Logger();

private:
    friend class LoggingManager;
    friend class DeferredLogRecords;
    friend class BufferedLogWrites;
    template <typename... Args> void write(LogLevel level, const QString &msg, const Args &...args)
    {
        if constexpr (sizeof...(Args) == 0)
            log(level, msg);
        else
            log(level, msg, std::vector<LogArg>{LogArg(args)...});
    }
    void write_record(LogLevel level, const QString &message, const QString &trailer);
    static QByteArray format_record(LogLevel level, const QString &message, const QString &trailer);
    // Attaches the file output unless one is attached; true when this call attached it.
    bool attach(LogLevel level, std::unique_ptr<RotatingFileOutput> output);
    std::shared_ptr<RotatingFileOutput> output() const;

    QString name_;
    mutable std::mutex mutex_;
    LogLevel level_ = LogLevel::Warning;
    std::shared_ptr<RotatingFileOutput> output_;
    std::size_t hold_limit_ = 0;
    std::vector<std::pair<LogLevel, QByteArray>> held_;
};

// Sets the named log up once: a rotating UTF-8 file in log_dir_path.
class LoggingManager {
public:
    LoggingManager(const QString &app_name, const QString &log_dir_path, LogLevel level = LogLevel::Info,
                   int max_mbs = 100, int backup_count = 5);

    // The size limit in bytes rather than MiB, so that tests can rotate without writing 100 MiB.
    struct ByteLimit {
        qint64 bytes;
    };
    LoggingManager(const QString &app_name, const QString &log_dir_path, LogLevel level, ByteLimit limit,
                   int backup_count);

    template <typename... Args> void debug(const QString &msg, const Args &...args) const
    {
        _logger->debug(msg, args...);
    }
    template <typename... Args> void info(const QString &msg, const Args &...args) const
    {
        _logger->info(msg, args...);
    }
    template <typename... Args> void warning(const QString &msg, const Args &...args) const
    {
        _logger->warning(msg, args...);
    }
    template <typename... Args> void error(const QString &msg, const Args &...args) const
    {
        _logger->error(msg, args...);
    }
    template <typename... Args> void exception(const QString &msg, const Args &...args) const
    {
        _logger->exception(msg, args...);
    }

    // The named log without a file, for a program that goes on when its log cannot be opened:
    // records are dropped. `log_file_path` is the file that could not be used.
    static LoggingManager without_file(const QString &app_name, const QString &log_file_path);

    QString get_log_file_path() const { return _log_file_path; }
    Logger &logger() const { return *_logger; }
    void flush() const { _logger->flush(); }

private:
    LoggingManager(std::shared_ptr<Logger> logger, const QString &log_file_path);

    std::shared_ptr<Logger> _logger;
    QString _log_file_path;
};

// While one of these lives, the log's records of levels below warning are gathered in memory and
// written by a background thread at least every 100 ms, instead of one write per record: a sync
// writes several lines per file it stores. A warning or an error writes what was gathered and
// itself at once, and the last one to end writes the rest. The records' texts and order do not
// change, only when they reach the file: a crash loses at most the last 100 ms of lines.
class BufferedLogWrites {
public:
    // `logger` may be null, or not yet attached to a file: then nothing is held back.
    explicit BufferedLogWrites(LoggingManager *logger);
    ~BufferedLogWrites();

    BufferedLogWrites(const BufferedLogWrites &) = delete;
    BufferedLogWrites &operator=(const BufferedLogWrites &) = delete;

private:
    std::shared_ptr<RotatingFileOutput> output_;
};

} // namespace nolvar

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
#include <typeinfo>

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

QString level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("DEBUG  ");
    case LogLevel::Info:
        return QStringLiteral("INFO   ");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR  ");
    }
    return QStringLiteral("INFO   ");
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

// The file behind a log: appends whole records and rotates by size.
class RotatingFileOutput {
public:
    RotatingFileOutput(const QString &path, qint64 max_bytes, int backup_count)
        : path_(path), max_bytes_(max_bytes), backup_count_(backup_count)
    {
        open();
    }

    QString path() const { return path_; }

    void write(const QByteArray &record)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            // A log file deleted (or moved away) while the program runs is created afresh, so that
            // records never go into a file nobody can see and rotation goes on.
            if (file_.isOpen() && !QFileInfo::exists(path_))
                file_.close();
            if (!file_.isOpen())
                open();
            if (should_rotate(record.size()))
                rotate();
            if (file_.write(record) != record.size())
                throw std::runtime_error("short write");
            file_.flush();
            size_ += record.size();
        } catch (...) {
            // A failed record is dropped; the next one tries again on a fresh handle.
            file_.close();
        }
    }

private:
    void open()
    {
        file_.setFileName(path_);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append))
            throw LogFileError(
                QStringLiteral("Cannot open log file %1: %2").arg(path_, file_.errorString()).toStdString());
        size_ = file_.size();
        // The log names the user's projects, folders and account: it is the user's alone.
        private_files::restrict_file(path_);
    }

    bool should_rotate(qint64 record_size) const
    {
        if (max_bytes_ <= 0 || size_ == 0)
            return false;
        if (!QFileInfo(path_).isFile())
            return false;
        return size_ + record_size >= max_bytes_;
    }

    QString rotated(int index) const { return path_ + u'.' + QString::number(index); }

    void rotate()
    {
        file_.close();
        if (backup_count_ > 0) {
            for (int i = backup_count_ - 1; i >= 1; --i) {
                if (QFile::exists(rotated(i))) {
                    QFile::remove(rotated(i + 1));
                    QFile::rename(rotated(i), rotated(i + 1));
                }
            }
            QFile::remove(rotated(1));
            QFile::rename(path_, rotated(1));
        } else {
            QFile::remove(path_);
        }
        open();
    }

    std::mutex mutex_;
    QString path_;
    qint64 max_bytes_;
    int backup_count_;
    QFile file_;
    qint64 size_ = 0;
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
                output_->write(record);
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
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    // One record is one line: a name from the service with a line break in it must not be able to
    // write a line that looks like a record of its own.
    QString line =
        stamp + QStringLiteral(" | ") + level_name(level) + QStringLiteral(" | ") + escape_control_characters(message);
    QByteArray record = line.toUtf8();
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
    output->write(format_record(level, message, trailer));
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

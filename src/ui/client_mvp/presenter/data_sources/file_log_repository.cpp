#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"

#include "project_types.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace nolvar {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw StorageError(what % QStringLiteral(" '") % path % QStringLiteral("': ") % reason);
}

void open_for_reading(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open log file"), file.fileName(), file.errorString());
}

// Reads from `start` to the end through the already open file, so that the returned
// end is exactly what was read even while the log is being appended to.
LogChunk read_to_end(QFile &file, qint64 start)
{
    if (start >= file.size())
        return LogChunk{QString(), start};
    if (!file.seek(start))
        fail(QStringLiteral("Cannot seek in log file"), file.fileName(), file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read log file"), file.fileName(), file.errorString());
    return LogChunk{QString::fromUtf8(bytes), start + bytes.size()};
}

} // namespace

FileLogRepository::FileLogRepository(const QString &file_path) : file_path_(file_path)
{
}

bool FileLogRepository::exists() const
{
    return QFileInfo::exists(file_path_);
}

qint64 FileLogRepository::get_size() const
{
    const QFileInfo info(file_path_);
    if (!info.exists())
        fail(QStringLiteral("Cannot query the size of log file"), file_path_, QStringLiteral("no such file"));
    return info.size();
}

LogTail FileLogRepository::read_tail(qint64 max_bytes) const
{
    QFile file(file_path_);
    open_for_reading(file);
    const qint64 start = std::max<qint64>(0, file.size() - std::max<qint64>(0, max_bytes));
    const LogChunk chunk = read_to_end(file, start);
    return LogTail{chunk.text, start, chunk.end};
}

LogChunk FileLogRepository::read_since(qint64 offset) const
{
    QFile file(file_path_);
    open_for_reading(file);
    return read_to_end(file, std::max<qint64>(0, offset));
}

void FileLogRepository::export_to(const QString &destination_path) const
{
    QFile source(file_path_);
    open_for_reading(source);
    // Written under a temporary name and renamed at the end, so a failed export never
    // leaves a half copy where the user expects the log.
    QSaveFile destination(destination_path);
    if (!destination.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot write log export"), destination_path, destination.errorString());
    constexpr qint64 kChunkBytes = 1 << 20;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kChunkBytes);
        if (source.error() != QFileDevice::NoError)
            fail(QStringLiteral("Cannot read log file"), file_path_, source.errorString());
        if (destination.write(chunk) != chunk.size())
            fail(QStringLiteral("Cannot write log export"), destination_path, destination.errorString());
    }
    if (!destination.commit())
        fail(QStringLiteral("Cannot write log export"), destination_path, destination.errorString());
}

} // namespace nolvar

#pragma once

#include <QDateTime>
#include <QString>
#include <source_location>
#include <stdexcept>
#include <string>

namespace nolvar {

// Errors that cross the core's interfaces. Everything the core throws derives
// from SyncError, so that callers can tell our failures from programming errors.
// Each remembers where it was raised, so that the log can name the place.
class SyncError : public std::runtime_error {
public:
    explicit SyncError(const QString &message, std::source_location where = std::source_location::current())
        : std::runtime_error(message.toStdString()), where_(where)
    {
    }
    explicit SyncError(const std::string &message, std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    const std::source_location &where() const { return where_; }

private:
    std::source_location where_;
};

// No connection, a dropped connection, an undecodable answer and the like.
class NetworkError : public SyncError {
public:
    using SyncError::SyncError;
};

// The server made us wait too long: for the connection or for the next data.
class TimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// The service's answer grew past what the client accepts from it.
class AnswerTooLargeError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// A redirect to another origin, refused: an answer from there is not the service's.
class ForeignRedirectError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// The service asked for more time (429 or 503 with Retry-After, or refusals that kept coming) than a
// sync waits: nothing is asked of it before `until` (UTC). A failure outside any version.
class ServiceBusyError : public NetworkError {
public:
    ServiceBusyError(const QString &message, const QDateTime &until,
                     std::source_location where = std::source_location::current())
        : NetworkError(message, where), until_(until.toUTC())
    {
    }
    const QDateTime &until() const { return until_; }

private:
    QDateTime until_;
};

class DatabaseError : public SyncError {
public:
    using SyncError::SyncError;
};

class StorageError : public SyncError {
public:
    using SyncError::SyncError;
};

// The storage folder the user chose is not there (a drive or share that dropped out, a folder
// removed): the cycle stops instead of writing anywhere else.
class StorageFolderMissingError : public StorageError {
public:
    using StorageError::StorageError;
};

} // namespace nolvar

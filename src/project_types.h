#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <source_location>
#include <stdexcept>
#include <string>

namespace nolvar {

// Parameters of one file download.
struct APIRequestData {
    QString url;   // absolute when it starts with http:// or https://, else relative to host
    QString token; // empty: no Authorization header
    QString host;
    QVariantMap body; // never read by the system; kept for callers that build requests

    bool operator==(const APIRequestData &) const = default;
};

// One project as the cloud lists it. `ide` is the vendor id and `ide_version`
// the IDE configuration id: the names are historical and kept by the database.
struct ProjectData {
    QString id;
    QString name;
    QString ide;
    QString ide_version;
    QString updated_time;

    bool operator==(const ProjectData &) const = default;
};

// One version of a project and its file. Times are ISO 8601 text in UTC.
struct ProjectVersion {
    QString id;
    QString version;
    QString file_name;
    qint64 file_size = 0;
    QString download_url;
    QString updated_time; // the version's creation time in the cloud
    QString file_extension;
    QString commitMessage; // stored in the column commit_message

    bool operator==(const ProjectVersion &) const = default;
};

// One project with the versions that belong to it, in arrival order.
struct ProjectVersionsBatch {
    ProjectData project;
    QList<ProjectVersion> versions;

    bool operator==(const ProjectVersionsBatch &) const = default;
};

// The answer of a cloud listing. A listing the service refused (failure
// status, answer without data, no sign-in) is `failed`, which the sync cycle
// must not mistake for "nothing new": it holds the checkpoint back.
template <typename T> struct Listing {
    QList<T> items;
    bool failed = false;
    QString error;

    static Listing failure(const QString &message)
    {
        Listing result;
        result.failed = true;
        result.error = message;
        return result;
    }
};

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

class DatabaseError : public SyncError {
public:
    using SyncError::SyncError;
};

class StorageError : public SyncError {
public:
    using SyncError::SyncError;
};

// The version text of this build; "0.0.0+dev" when the build stamped none.
QString application_version();

} // namespace nolvar

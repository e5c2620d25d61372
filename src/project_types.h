#pragma once

#include "helpers/application_version.h"
#include "helpers/sync_errors.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace nolvar {

class RateBudget;

// Parameters of one file download.
struct APIRequestData {
    QString url;   // absolute when it starts with http:// or https://, else relative to host
    QString token; // empty: no Authorization header
    QString host;
    QVariantMap body; // never read by the system; kept for callers that build requests
    // The download limit of the sync this download belongs to; null: unlimited.
    std::shared_ptr<RateBudget> rate_budget;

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

} // namespace nolvar

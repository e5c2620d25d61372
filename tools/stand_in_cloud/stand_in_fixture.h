#pragma once

#include "stand_in_cloud/file_content.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <mutex>
#include <optional>

namespace nolvar::standin {

// Text of a JSON member as the service compares it: texts unchanged, numbers in decimal, else empty.
QString fixture_text(const QJsonValue &value);

// What the stand-in serves at a version's download address.
struct ServedFile {
    qint64 size = 0;
    ContentKind kind = ContentKind::Random;
    QString created; // the version's creationTimestamp
};

// The data the stand-in serves, in the JSON form of a fixture file:
//
//   { "users":    [ {"username": "...", "password": "..."} ],
//     "vendors":  [ {"vendorId": "...", "name": "...", "ides": [ {"ideConfigId": "...", "name": "..."} ]} ],
//     "projects": [ {"projectId": "...", "name": "...", "vendorId": "...", "ideConfigId": "...",
//                    "projectType": "...", "groupId": "...", "description": "...",
//                    "updateTimestamp": "...",            (optional)
//                    "versions": [ {"versionId": "...", "versionNumber": "...", "commitMessage": "...",
//                                   "projectFile": {"fileName": "...", "fileExtension": "...", "fileSize": 123},
//                                   "creationTimestamp": "2024-01-01T10:00:00Z",
//                                   "downloadUrl": "...", (optional: else <download base>/files/<versionId>)
//                                   "contentSize": 123,   (optional: bytes served; else fileSize)
//                                   "contentKind": "compressible" (optional: else random bytes) } ] } ] }
//
// Members are served as written, so a fixture may hold nulls or numbers where
// the service would send text. A project's served updateTimestamp is the
// latest of its own text value and its versions' creationTimestamp, so that
// adding a version makes the project "updated" as on the real service.
// Safe to use from the server's threads and the test's thread at once.
class StandInFixture {
public:
    explicit StandInFixture(const QJsonObject &fixture);

    static QJsonObject default_fixture();
    // P projects x V versions of S bytes each, with increasing creation times.
    static QJsonObject generated(int projects, int versions, qint64 size, ContentKind kind = ContentKind::Random);
    // A version object with the usual members.
    static QJsonObject make_version(const QString &version_id, const QString &number, const QString &created,
                                    qint64 size, const QString &file_name = {});

    void replace(const QJsonObject &fixture);
    QJsonObject snapshot() const;
    void add_project(const QJsonObject &project);
    // False when no project has that id.
    bool add_version(const QString &project_id, const QJsonObject &version);
    // Deletes the version from the project, as a user deleting it on the service; its address
    // then answers 404. False when the project has no such version.
    bool remove_version(const QString &project_id, const QString &version_id);
    void set_user(const QString &username, const QString &password);

    bool accepts(const QString &username, const QString &password) const;
    QJsonArray vendors() const;
    QJsonArray projects(const std::optional<QString> &updated_after) const;
    QJsonArray versions(const QString &project_id, const std::optional<QString> &created_after,
                        const QString &download_base) const;
    QJsonArray versions_created_after(const QString &created_after, const QString &download_base) const;
    // Bytes served for a version; nothing for an unknown version.
    std::optional<qint64> content_size(const QString &version_id) const;
    std::optional<ServedFile> served_file(const QString &version_id) const;
    // Every version id with what is served for it.
    QList<QPair<QString, ServedFile>> files() const;

private:
    void reindex();
    QJsonObject served_version(const QJsonObject &version, const QString &download_base) const;
    QJsonObject served_project(const QJsonObject &project) const;

    mutable std::mutex mutex_;
    QJsonObject fixture_;
    QHash<QString, ServedFile> files_;
    // Rows of the projects array by project id, in fixture order (an id may repeat): a version
    // listing then costs the same whatever the number of projects.
    QHash<QString, QList<qsizetype>> project_rows_;
};

} // namespace nolvar::standin

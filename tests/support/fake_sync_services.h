#pragma once

// In-memory doubles of the cloud client, the version store and the history
// database, a factory that hands them to the sync manager, and a capture of
// the sync log. The doubles are safe to call from several threads and record
// what was asked of them, and from which thread.

#include "api_manager.h"
#include "helpers/logger.h"
#include "project_database.h"
#include "project_manager.h"
#include "service_factory.h"
#include "storage_strategy.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace nolvar::test {

// A project and a version as the fake cloud lists them. The version's name is
// its id and its download address is download_url_for(id).
ProjectData make_project(const QString &id, const QString &name, const QString &updated_time);
ProjectVersion make_version(const QString &id, const QString &updated_time, qint64 file_size = 0);
QString download_url_for(const QString &version_id);
// A list of texts written as UTF-8 literals.
QStringList strings(std::initializer_list<const char *> items);

// The log of one test, under a name of its own, with its records split into level and message.
class SyncLogCapture {
public:
    SyncLogCapture();
    ~SyncLogCapture();

    LoggingManager *logger() const { return log_.get(); }
    // "LEVEL | message" per record; lines that continue a record come as they are.
    QStringList lines() const;
    QStringList messages() const;
    int count_containing(const QString &text) const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<LoggingManager> log_;
};

// What one attempt at a download meets.
enum class DownloadFault { None, Refuse, NetworkError, Timeout, BrokenStream };

struct FakeDownload {
    QByteArray content = QByteArrayLiteral("version file content");
    // The fault of attempt 1, 2, ...; attempts beyond the list succeed.
    QList<DownloadFault> faults;
};

class FakeApiManager : public APIManager {
public:
    FakeApiManager();
    ~FakeApiManager() override;

    // Set up before the manager runs.
    Listing<ProjectData> projects;
    QHash<QString, Listing<ProjectVersion>> versions_by_project;
    QHash<QString, FakeDownload> downloads_by_url; // an unknown address is refused
    QVariantMap filters;
    std::function<void()> before_project_listing;                          // may throw
    std::function<void(const QString &project_id)> before_version_listing; // may throw
    std::function<void()> before_filters;                                  // may throw
    std::function<void(const QString &url)> before_download;               // runs on a pool thread
    // Downloads wait until this many are in progress at once (at most a few
    // seconds), which makes the pool's width observable.
    int hold_until_concurrent = 0;

    void add_project(const ProjectData &project, const QList<ProjectVersion> &versions);

    // What was asked.
    QList<std::optional<QString>> project_listing_since() const;
    QList<std::optional<QString>> version_listing_since(const QString &project_id) const;
    QStringList version_listing_order() const;
    QList<APIRequestData> download_requests() const;
    int download_attempts(const QString &url) const;
    int max_concurrent_downloads() const;
    std::set<std::thread::id> download_threads() const;

    bool authenticate() override { return true; }
    Listing<ProjectData> get_all_projects(const std::optional<QString> &updated_timestamp) override;
    Listing<ProjectVersion> get_all_versions(const QString &project_id,
                                             const std::optional<QString> &updated_timestamp) override;
    std::optional<QByteArray> download_content(const APIRequestData &api_data) override;
    std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData &api_data) override;
    bool download_file(const APIRequestData &api_data, const QString &download_path) override;
    QString get_access_token() override { return QStringLiteral("fake-token"); }
    QString access_token() const override { return QStringLiteral("fake-token"); }
    QString last_error() const override { return QString(); }
    Listing<ProjectVersionsBatch> get_all_versions_after(const QString &creation_timestamp) override;
    QVariantMap get_vendors_filters_list() override;

private:
    class Stream;
    void download_started();
    void download_ended();

    mutable std::mutex mutex_;
    std::condition_variable concurrency_changed_;
    bool hold_released_ = false;
    QList<std::optional<QString>> project_listing_since_;
    QList<QPair<QString, std::optional<QString>>> version_listings_;
    QList<APIRequestData> download_requests_;
    int active_downloads_ = 0;
    int max_concurrent_downloads_ = 0;
    std::set<std::thread::id> download_threads_;
};

// Writes each version to <root>/<project>/<version>/<file> on disk, so that
// the manager's checks of recorded files and its retention meet real files.
class FakeStorage : public StorageStrategy {
public:
    explicit FakeStorage(const QString &root);

    const QString root;
    std::function<void(const ProjectVersion &version)> before_save; // runs on a pool thread; may throw or block

    // Version ids in the order in which their files were written.
    QStringList saved_version_ids() const;

    QString save_version_file(const ProjectData &project, const ProjectVersion &version,
                              const QByteArray &content) override;
    QString save_version_stream(const ProjectData &project, const ProjectVersion &version,
                                ByteChunkStream &content_stream) override;
    QString get_version_location(const ProjectData &project, const ProjectVersion &version) const override;
    // "<version> [<id>]" or "<version> [<id>] <variant>" as the version folder.
    QString get_alternative_version_location(const ProjectData &project, const ProjectVersion &version,
                                             int variant) const override;
    QString save_version_stream_at(const ProjectData &project, const ProjectVersion &version, const QString &location,
                                   ByteChunkStream &content_stream, QString *sha256 = nullptr) override;

private:
    QString write_file(const ProjectVersion &version, const QString &location, const QByteArray &content);

    mutable std::mutex mutex_;
    QStringList saved_version_ids_;
};

class FakeProjectDatabase : public ProjectDatabase {
public:
    struct Row {
        QString project_id;
        ProjectVersion version;
        QString location;
    };

    // Called with the operation's name before each operation; may throw.
    std::function<void(const QString &operation)> before_call;
    QList<QVariantMap> history;

    void set_checkpoint(const QString &timestamp);
    // A project that earlier cycles recorded, without counting as saved by this one.
    void add_known_project(const QString &project_id);
    void add_row(const QString &project_id, const QString &version_id, const QString &updated_time,
                 const QString &location);

    QString checkpoint() const;
    QStringList checkpoint_writes() const;
    QList<ProjectData> saved_projects() const;
    QList<Row> rows() const;
    QStringList version_ids(const QString &project_id) const;
    QStringList deleted_version_ids() const;
    int call_count() const;
    std::set<std::thread::id> calling_threads() const;

    void save_project(const ProjectData &project) override;
    void save_version(const QString &project_id, const ProjectVersion &version, const QString &location) override;
    QString get_last_sync_timestamp() override;
    void set_last_sync_timestamp(const QString &timestamp) override;
    QList<QVariantMap> get_history() override;
    QList<QVariantMap> get_versions_for_project(const QString &project_id) override;
    void delete_version(const QString &version_id) override;
    QList<QVariantMap> get_recorded_locations() override;
    QStringList get_project_ids() override;
    QString get_sync_value(const QString &key) override;
    void set_sync_value(const QString &key, const QString &value) override;
    bool checkpoint_write_ahead_log() override;

    int write_ahead_log_checkpoints() const;

private:
    void enter(const QString &operation);

    mutable std::mutex mutex_;
    QString checkpoint_;
    QStringList checkpoint_writes_;
    QList<ProjectData> saved_projects_;
    QStringList known_project_ids_;
    QList<Row> rows_;
    QStringList deleted_version_ids_;
    QHash<QString, QString> sync_values_;
    int write_ahead_log_checkpoints_ = 0;
    int call_count_ = 0;
    std::set<std::thread::id> calling_threads_;
};

// Hands out the doubles set on it, or fresh ones, and records every request.
class FakeServiceFactory : public ServiceFactory {
public:
    struct ClientRequest {
        QString username;
        QString password;
        QString api_url;
        int download_idle_timeout_seconds = 0;
        LoggingManager *logger = nullptr;
    };

    // Handed out when set; otherwise each request builds a new double.
    std::shared_ptr<FakeApiManager> api;
    std::shared_ptr<FakeProjectDatabase> database;
    bool fail_client = false;
    bool fail_storage = false;
    bool no_database = false;

    QList<ClientRequest> client_requests;
    QStringList storage_requests;
    QStringList database_requests;
    std::shared_ptr<FakeApiManager> last_api;
    std::shared_ptr<FakeStorage> last_storage;

    std::shared_ptr<APIManager> make_api_manager(const QString &username, const QString &password,
                                                 const QString &api_url, int download_idle_timeout_seconds,
                                                 LoggingManager *logger) override;
    std::shared_ptr<StorageStrategy> make_storage(const QString &storage_path, LoggingManager *logger) override;
    std::shared_ptr<ProjectDatabase> make_database(const QString &db_path, LoggingManager *logger) override;
};

// A configured manager over the doubles, with its home, storage folder and log.
struct ProjectManagerFixture {
    ProjectManagerFixture();

    std::shared_ptr<FakeStorage> storage() const { return factory->last_storage; }
    QString storage_path() const { return storage_dir.path(); }

    QTemporaryDir home;
    QTemporaryDir storage_dir;
    SyncLogCapture log;
    std::shared_ptr<FakeApiManager> api = std::make_shared<FakeApiManager>();
    std::shared_ptr<FakeProjectDatabase> database = std::make_shared<FakeProjectDatabase>();
    std::shared_ptr<FakeServiceFactory> factory = std::make_shared<FakeServiceFactory>();
    std::unique_ptr<ProjectManager> manager;
};

} // namespace nolvar::test

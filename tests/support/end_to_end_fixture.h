#pragma once

// A whole sync set-up with the application's real pieces: the stand-in cloud
// over loopback, the GraphQL client, the local version store and the SQLite
// history database in a temporary home and storage folder. The helpers read
// what a user would look at afterwards: the files on disk, the rows in the
// database, the checkpoint and what went over the wire.

#include "default_service_factory.h"
#include "helpers/http_client.h"
#include "helpers/logger.h"
#include "project_manager.h"
#include "stand_in_cloud/stand_in_cloud.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>

namespace nolvar::test {

// A version of the stand-in's fixture whose file is "<version id>.bin", so that
// a file on disk names the version whose bytes it must hold.
QJsonObject e2e_version(const QString &version_id, const QString &number, const QString &created, qint64 size);
QJsonObject e2e_project(const QString &project_id, const QString &name, const QJsonArray &versions);
// The stand-in's default account and vendors with these projects.
QJsonObject e2e_fixture(const QJsonArray &projects);
// Alpha ("proj-alpha": a1 of 1,000 bytes, a2 of 50,000) and Beta ("proj-beta": b1 of 3,000 bytes),
// the newest created at 2024-02-01T10:00:00Z: what a first cycle stores in many tests.
QJsonObject e2e_alpha_and_beta();

// The application's own services, with a download idle time-out short enough
// for stall tests, and a look at every version file the store has written.
class EndToEndServiceFactory : public DefaultServiceFactory {
public:
    explicit EndToEndServiceFactory(int download_idle_timeout_seconds, HttpClientOptions http_options = {});

    // Runs on the download worker right after the store wrote a version's file;
    // set it before the cycle starts.
    void set_after_save(std::function<void(const ProjectVersion &version)> hook);
    // How the stores find the free bytes of the storage folder's disk, from their next check on;
    // unset: the real file system.
    void set_free_space_probe(DiskSpaceBudget::FreeSpaceProbe probe);

    std::shared_ptr<APIManager> make_api_manager(const QString &username, const QString &password,
                                                 const QString &api_url, int download_idle_timeout_seconds,
                                                 LoggingManager *logger) override;
    // The manager asks for this one: without it the default factory's would build a client without
    // the test's options (waits, certificates).
    std::shared_ptr<APIManager> make_api_manager(const QString &username, const QString &password,
                                                 const QString &api_url, int download_idle_timeout_seconds,
                                                 const NetworkOptions &network, LoggingManager *logger) override;
    std::shared_ptr<StorageStrategy> make_storage(const QString &storage_path, LoggingManager *logger) override;

private:
    class ObservedStorage;

    void after_save(const ProjectVersion &version) const;

    const int download_idle_timeout_seconds_;
    const HttpClientOptions http_options_;
    mutable std::mutex mutex_;
    std::function<void(const ProjectVersion &version)> after_save_;
    DiskSpaceBudget::FreeSpaceProbe free_space_probe_;
};

// The cloud, the manager and their folders for one test:
// <root>/home (the history database), <root>/box/storage (the versions) and
// <root>/logs. Nothing but the storage folder should ever appear in <root>/box.
class EndToEndSync {
public:
    // A short idle time-out makes stall tests quick; the default leaves a busy machine room.
    // `http_options` lets a test shorten the minimum-speed rule.
    explicit EndToEndSync(const QJsonObject &fixture, int download_idle_timeout_seconds = 5,
                          HttpClientOptions http_options = {});
    ~EndToEndSync();

    EndToEndSync(const EndToEndSync &) = delete;
    EndToEndSync &operator=(const EndToEndSync &) = delete;

    SyncReport sync(const QStringList &selected_project_ids = {}, const QString &version_policy = QStringLiteral("all"),
                    int last_n_versions = 3, bool delete_older_versions = false);

    standin::StandInCloud &cloud() { return *cloud_; }
    ProjectManager &manager() { return *manager_; }
    EndToEndServiceFactory &factory() { return *factory_; }
    QString home_path() const;
    QString box_path() const;
    QString storage_path() const;
    QString database_path() const;
    QString log_path() const;

    // The served fixture, changed in place.
    void add_version(const QString &project_id, const QString &version_id, const QString &number,
                     const QString &created, qint64 size);
    void set_version_time(const QString &version_id, const QString &created);
    // The service deletes the version; its file is no longer served.
    void remove_version(const QString &version_id);
    void set_project_name(const QString &project_id, const QString &name);

    // Paths relative to the storage folder, sorted; hidden files included.
    QStringList files() const;
    QStringList folders() const;
    // Files of writers that never finished (" .<name>.<writer>.part").
    QStringList temporary_files() const;
    // Whether the file holds exactly the bytes the stand-in serves for the version.
    bool holds_version(const QString &relative_path, const QString &version_id) const;

    // Rows of the history database, read with a connection of the test's own.
    QMap<QString, QString> version_rows() const;  // version id -> location relative to the storage folder
    QMap<QString, QString> version_times() const; // version id -> recorded creation time
    QStringList project_rows() const;
    QString checkpoint() const;

    // What went wrong on disk: a file under a final name that is not a whole
    // version, a row whose file is missing or not whole. Empty when all is sound.
    QStringList damage() const;

    // The stand-in's request log: version ids downloaded, in order, and the
    // GraphQL operations called, in order.
    QStringList downloads() const;
    QStringList operations() const;

    QStringList log_lines() const;
    int log_count(const QString &text) const;

    QString relative(const QString &location) const;

private:
    // Applies `edit` to the first served object for which `matches` holds: a project, or a version
    // (then `project` is its project). False when none matched.
    bool edit_fixture(const std::function<bool(const QJsonObject &project, const QJsonObject &version)> &matches,
                      const std::function<void(QJsonObject &project, QJsonObject &version)> &edit);

    QTemporaryDir root_;
    std::unique_ptr<standin::StandInCloud> cloud_;
    std::unique_ptr<LoggingManager> log_;
    std::shared_ptr<EndToEndServiceFactory> factory_;
    std::unique_ptr<ProjectManager> manager_;
};

} // namespace nolvar::test

#include "support/end_to_end_fixture.h"

#include "graphql_api_manager.h"
#include "helpers/free_disk_space.h"
#include "local_storage_strategy.h"
#include "storage_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>

namespace nolvar::test {

namespace {

using standin::StandInCloud;
using standin::StandInFixture;

// Block size for holds_version, which feeds a file to the verifier in 256 KiB pieces instead of
// reading a large version whole.
constexpr qint64 kReadBlock = 256 * 1024;

// Walks root recursively and returns each matching entry as a path relative to root, sorted so
// that tests compare lists independent of iteration order.
QStringList entries_below(const QString &root, QDir::Filters kind)
{
    QStringList found;
    QDirIterator it(root, kind | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The marker of the chosen folder is the user's choice, not something a sync stored.
    const QString marker = StorageFolder::marker_name();
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        // Only a marker directly in root equals this relative path; a file of the same name in a
        // subfolder is still listed.
        if (relative != marker)
            found.append(relative);
    }
    found.sort();
    return found;
}

// Looks only at the last path component: it must start with a space followed by a dot and end in
// ".part", so "p/ .a1.bin.w.part" matches but ".a1.bin.part" does not.
bool is_temporary_name(const QString &relative_path)
{
    const QString name = QFileInfo(relative_path).fileName();
    return name.startsWith(QStringLiteral(" .")) && name.endsWith(QStringLiteral(".part"));
}

// A read-only connection of the test's own, closed when it goes.
class ReadConnection {
public:
    explicit ReadConnection(const QString &path)
    {
        // Opened read-only, so the checks can never change the database the manager writes.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("cannot open the history database: ") + sqlite3_errmsg(db_));
        // Another connection may hold a lock while writing; this waits up to 5 seconds for it
        // instead of failing at once.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~ReadConnection() { sqlite3_close(db_); }
    ReadConnection(const ReadConnection &) = delete;
    ReadConnection &operator=(const ReadConnection &) = delete;

    // Every row of a query without parameters, its columns as text.
    QList<QStringList> rows(const char *sql) const
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("cannot read the history database: ") + sqlite3_errmsg(db_));
        QList<QStringList> result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column))));
            result.append(row);
        }
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3 *db_ = nullptr;
};

QString unique_log_name()
{
    // The process id separates concurrent test processes and the counter separates fixtures within
    // one, e.g. pid 4242, third fixture gives "end_to_end_4242_2".
    static std::atomic<int> counter{0};
    return QStringLiteral("end_to_end_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
}

} // namespace

QJsonObject e2e_version(const QString &version_id, const QString &number, const QString &created, qint64 size)
{
    // The served file name is the version id plus ".bin", e.g. "a1" gives "a1.bin"; damage()
    // relies on this to tell from a file's name which version it must hold.
    return StandInFixture::make_version(version_id, number, created, size, version_id + QStringLiteral(".bin"));
}

QJsonObject e2e_project(const QString &project_id, const QString &name, const QJsonArray &versions)
{
    // Every project gets the same vendor, IDE configuration, type and group, and its description
    // repeats its name.
    return QJsonObject{{QStringLiteral("projectId"), project_id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("vendorId"), QStringLiteral("vendor-acme")},
                       {QStringLiteral("ideConfigId"), QStringLiteral("ide-acme-studio")},
                       {QStringLiteral("projectType"), QStringLiteral("automation")},
                       {QStringLiteral("groupId"), QStringLiteral("group-1")},
                       {QStringLiteral("description"), name},
                       {QStringLiteral("versions"), versions}};
}

QJsonObject e2e_fixture(const QJsonArray &projects)
{
    QJsonObject fixture = StandInFixture::default_fixture();
    // Replaces the default fixture's project list whole; everything else in the default stays.
    fixture.insert(QStringLiteral("projects"), projects);
    return fixture;
}

QJsonObject e2e_alpha_and_beta()
{
    return e2e_fixture(QJsonArray{
        e2e_project(
            QStringLiteral("proj-alpha"), QStringLiteral("Alpha"),
            QJsonArray{
                e2e_version(QStringLiteral("a1"), QStringLiteral("1"), QStringLiteral("2024-01-01T10:00:00Z"), 1000),
                e2e_version(QStringLiteral("a2"), QStringLiteral("2"), QStringLiteral("2024-02-01T10:00:00Z"), 50000)}),
        e2e_project(QStringLiteral("proj-beta"), QStringLiteral("Beta"),
                    QJsonArray{e2e_version(QStringLiteral("b1"), QStringLiteral("1"),
                                           QStringLiteral("2024-01-15T08:30:00Z"), 3000)}),
    });
}

// ---------------------------------------------------------------------------

// The real store, telling the factory about every file it wrote.
class EndToEndServiceFactory::ObservedStorage : public StorageStrategy {
public:
    // Keeps a reference to the factory, so the factory must outlive every store it made;
    // make_storage passes *this.
    ObservedStorage(std::shared_ptr<StorageStrategy> store, const EndToEndServiceFactory &owner)
        : store_(std::move(store)), owner_(owner)
    {
    }

    QString save_version_file(const ProjectData &project, const ProjectVersion &version,
                              const QByteArray &content) override
    {
        // The hook runs only after the inner store has returned: if the store throws, the hook is
        // skipped, and if the hook throws, the file is already written when the exception reaches
        // the caller.
        const QString location = store_->save_version_file(project, version, content);
        owner_.after_save(version);
        return location;
    }
    QString save_version_stream(const ProjectData &project, const ProjectVersion &version,
                                ByteChunkStream &content_stream) override
    {
        const QString location = store_->save_version_stream(project, version, content_stream);
        owner_.after_save(version);
        return location;
    }
    QString get_version_location(const ProjectData &project, const ProjectVersion &version) const override
    {
        // Queries and location lookups pass straight through and never trigger the hook.
        return store_->get_version_location(project, version);
    }
    QString get_alternative_version_location(const ProjectData &project, const ProjectVersion &version,
                                             int variant) const override
    {
        return store_->get_alternative_version_location(project, version, variant);
    }
    QString save_version_stream_at(const ProjectData &project, const ProjectVersion &version, const QString &location,
                                   ByteChunkStream &content_stream, QString *sha256 = nullptr) override
    {
        const QString saved = store_->save_version_stream_at(project, version, location, content_stream, sha256);
        owner_.after_save(version);
        return saved;
    }
    QString part_file_path(const QString &location) const override { return store_->part_file_path(location); }
    qint64 part_file_size(const QString &location) const override { return store_->part_file_size(location); }
    QString continue_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                       const QString &location, ByteChunkStream &content_stream, qint64 offset,
                                       QString *sha256 = nullptr) override
    {
        const QString saved =
            store_->continue_version_stream_at(project, version, location, content_stream, offset, sha256);
        owner_.after_save(version);
        return saved;
    }
    std::unique_ptr<StagedFile> stage_version_stream_at(const ProjectData &project, const ProjectVersion &version,
                                                        const QString &location, ByteChunkStream &content_stream,
                                                        qint64 offset) override
    {
        // publish_staged receives only StagedFile pointers, so the version is remembered here by
        // the staged file's address until then.
        std::unique_ptr<StagedFile> staged =
            store_->stage_version_stream_at(project, version, location, content_stream, offset);
        // The map is shared between staging and publishing calls, so each access holds mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        staged_versions_.insert(staged.get(), version);
        return staged;
    }
    // The hook sees each file once it is in place; what it throws fails that file's download, as
    // an end of the process between the move and the record would leave it.
    void publish_staged(const std::vector<StagedFile *> &files) override
    {
        // The inner store publishes the whole batch first; hooks run only afterwards, one file at
        // a time.
        store_->publish_staged(files);
        for (StagedFile *file : files) {
            ProjectVersion version;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // take() removes the entry even for a file that was not published, so the map
                // holds nothing after its batch; an unknown pointer yields a default
                // ProjectVersion.
                version = staged_versions_.take(file);
            }
            if (!file->published())
                continue;
            try {
                owner_.after_save(version);
            } catch (const std::exception &error) {
                // A hook's exception fails only this file; the remaining files of the batch still
                // get their hooks.
                file->mark_failed(QString::fromUtf8(error.what()));
            }
        }
    }
    void discard_part_file(const QString &location) override { store_->discard_part_file(location); }
    std::optional<qint64> stored_file_size(const QString &location) const override
    {
        return store_->stored_file_size(location);
    }
    std::unique_ptr<DiskSpaceBudget::Claim> claim_space(qint64 bytes, qint64 keep_free, QString *refusal) override
    {
        return store_->claim_space(bytes, keep_free, refusal);
    }

private:
    std::shared_ptr<StorageStrategy> store_;
    const EndToEndServiceFactory &owner_;
    std::mutex mutex_;
    // Holds one entry per staged file, from stage_version_stream_at until its publish_staged.
    QHash<const StagedFile *, ProjectVersion> staged_versions_;
};

EndToEndServiceFactory::EndToEndServiceFactory(int download_idle_timeout_seconds, HttpClientOptions http_options)
    : download_idle_timeout_seconds_(download_idle_timeout_seconds), http_options_(std::move(http_options))
{
}

void EndToEndServiceFactory::set_after_save(std::function<void(const ProjectVersion &)> hook)
{
    // The hook is read by the stores during a cycle while a test may set it, so both sides take
    // mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    after_save_ = std::move(hook);
}

void EndToEndServiceFactory::set_free_space_probe(DiskSpaceBudget::FreeSpaceProbe probe)
{
    std::lock_guard<std::mutex> lock(mutex_);
    free_space_probe_ = std::move(probe);
}

// Copies the hook under the lock and calls it outside, so a slow hook does not block
// set_after_save and a hook that calls it cannot deadlock on mutex_.
void EndToEndServiceFactory::after_save(const ProjectVersion &version) const
{
    std::function<void(const ProjectVersion &)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = after_save_;
    }
    if (hook)
        hook(version);
}

std::shared_ptr<APIManager> EndToEndServiceFactory::make_api_manager(const QString &username, const QString &password,
                                                                     const QString &api_url,
                                                                     int /*download_idle_timeout_seconds*/,
                                                                     LoggingManager *logger)
{
    // The timeout the manager passes is ignored; the factory's own value is applied, so stall
    // tests get their short wait.
    auto client = std::make_shared<GraphQLManager>(username, password, QString(), api_url, logger, http_options_);
    client->set_download_idle_timeout_seconds(download_idle_timeout_seconds_);
    return client;
}

std::shared_ptr<APIManager> EndToEndServiceFactory::make_api_manager(const QString &username, const QString &password,
                                                                     const QString &api_url,
                                                                     int /*download_idle_timeout_seconds*/,
                                                                     const NetworkOptions &network,
                                                                     LoggingManager *logger)
{
    HttpClientOptions options = http_options_;
    // A test that set network options of its own keeps them; the settings' go on the rest.
    if (options.network == NetworkOptions{})
        options.network = network;
    auto client = std::make_shared<GraphQLManager>(username, password, QString(), api_url, logger, options);
    client->set_download_idle_timeout_seconds(download_idle_timeout_seconds_);
    return client;
}

std::shared_ptr<StorageStrategy> EndToEndServiceFactory::make_storage(const QString &storage_path,
                                                                      LoggingManager *logger)
{
    // Asked at each check, so that a test may change what the disk holds between cycles.
    const auto probe = [this](const QString &folder) {
        DiskSpaceBudget::FreeSpaceProbe current;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current = free_space_probe_;
        }
        // With no probe set, the real free bytes of the folder's disk are reported.
        return current ? current(folder) : free_disk_bytes(folder);
    };
    // The real local store does the work; the wrapper only adds the after-save hook.
    return std::make_shared<ObservedStorage>(std::make_shared<LocalStorageStrategy>(storage_path, logger, probe),
                                             *this);
}

// ---------------------------------------------------------------------------

EndToEndSync::EndToEndSync(const QJsonObject &fixture, int download_idle_timeout_seconds,
                           HttpClientOptions http_options)
{
    // root_ is built before the body runs; a temporary folder that could not be created ends
    // construction here.
    if (!root_.isValid())
        throw std::runtime_error("no temporary folder");
    // Chosen as the user chooses it: created and marked before any sync.
    QDir(root_.path()).mkpath(QStringLiteral("box/storage"));
    // The folder exists and carries its marker before the manager is built, as if the user had
    // chosen it.
    StorageFolder(storage_path()).mark();
    cloud_ = std::make_unique<StandInCloud>(fixture);
    // Started before the manager is built, which takes the cloud's URL.
    cloud_->start();
    // Built before the manager, which keeps this raw pointer; declared before it, so it is also
    // destroyed after it.
    log_ = std::make_unique<LoggingManager>(unique_log_name(), root_.filePath(QStringLiteral("logs")), LogLevel::Debug);
    factory_ = std::make_shared<EndToEndServiceFactory>(download_idle_timeout_seconds, std::move(http_options));
    manager_ = std::make_unique<ProjectManager>(
        factory_, home_path(), cloud_->url(), QString::fromLatin1(StandInCloud::kUsername),
        QString::fromLatin1(StandInCloud::kPassword), storage_path(), log_.get());
}

EndToEndSync::~EndToEndSync()
{
    // Stalled downloads end before the server stops, so that no server thread waits for its release.
    cloud_->release_stalls();
    // Destroying the manager ends its cycle and downloads while the server still answers.
    manager_.reset();
    // After the body, the remaining members go in reverse order of declaration, so the temporary
    // folder is removed last.
    cloud_->stop();
}

SyncReport EndToEndSync::sync(const QStringList &selected_project_ids, const QString &version_policy,
                              int last_n_versions, bool delete_older_versions)
{
    return manager_->sync_now_report(selected_project_ids, version_policy, last_n_versions, delete_older_versions);
}

QString EndToEndSync::home_path() const
{
    return root_.filePath(QStringLiteral("home"));
}

QString EndToEndSync::box_path() const
{
    return root_.filePath(QStringLiteral("box"));
}

QString EndToEndSync::storage_path() const
{
    return root_.filePath(QStringLiteral("box/storage"));
}

QString EndToEndSync::database_path() const
{
    // The database lives under the home folder, at the path the manager itself derives.
    return ProjectManager::history_database_path(home_path());
}

QString EndToEndSync::log_path() const
{
    return log_->get_log_file_path();
}

void EndToEndSync::add_version(const QString &project_id, const QString &version_id, const QString &number,
                               const QString &created, qint64 size)
{
    // The version is added with the same ".bin" naming as e2e_version; an unknown project id
    // throws.
    if (!cloud_->fixture().add_version(project_id, e2e_version(version_id, number, created, size)))
        throw std::runtime_error("no such project in the fixture");
}

void EndToEndSync::set_version_time(const QString &version_id, const QString &created)
{
    // Only the first version with this id is changed; versions that share it later in the fixture
    // keep their time.
    const bool found = edit_fixture(
        [&](const QJsonObject &, const QJsonObject &version) {
            return version.value(QStringLiteral("versionId")).toString() == version_id;
        },
        [&](QJsonObject &, QJsonObject &version) { version.insert(QStringLiteral("creationTimestamp"), created); });
    if (!found)
        throw std::runtime_error("no such version in the fixture");
}

void EndToEndSync::remove_version(const QString &version_id)
{
    // Works on a copy of the served fixture and replaces it whole once the first version with this
    // id has been removed.
    QJsonObject fixture = cloud_->fixture().snapshot();
    QJsonArray projects = fixture.value(QStringLiteral("projects")).toArray();
    for (qsizetype p = 0; p < projects.size(); ++p) {
        QJsonObject project = projects[p].toObject();
        QJsonArray versions = project.value(QStringLiteral("versions")).toArray();
        for (qsizetype v = 0; v < versions.size(); ++v) {
            if (versions[v].toObject().value(QStringLiteral("versionId")).toString() != version_id)
                continue;
            versions.removeAt(v);
            project.insert(QStringLiteral("versions"), versions);
            projects.replace(p, project);
            fixture.insert(QStringLiteral("projects"), projects);
            cloud_->fixture().replace(fixture);
            return;
        }
    }
    throw std::runtime_error("no such version in the fixture");
}

void EndToEndSync::set_project_name(const QString &project_id, const QString &name)
{
    const bool found = edit_fixture(
        [&](const QJsonObject &project, const QJsonObject &) {
            return project.value(QStringLiteral("projectId")).toString() == project_id;
        },
        [&](QJsonObject &project, QJsonObject &) { project.insert(QStringLiteral("name"), name); });
    if (!found)
        throw std::runtime_error("no such project in the fixture");
}

bool EndToEndSync::edit_fixture(
    const std::function<bool(const QJsonObject &project, const QJsonObject &version)> &matches,
    const std::function<void(QJsonObject &project, QJsonObject &version)> &edit)
{
    // Each call replaces the whole served fixture with an edited snapshot, and only the first
    // match is changed.
    QJsonObject fixture = cloud_->fixture().snapshot();
    QJsonArray projects = fixture.value(QStringLiteral("projects")).toArray();
    for (qsizetype p = 0; p < projects.size(); ++p) {
        QJsonObject project = projects[p].toObject();
        QJsonArray versions = project.value(QStringLiteral("versions")).toArray();
        // The project itself, then each of its versions.
        for (qsizetype v = -1; v < versions.size(); ++v) {
            QJsonObject version = v < 0 ? QJsonObject() : versions[v].toObject();
            if (!matches(project, version))
                continue;
            edit(project, version);
            // At the project stage the empty version object is discarded, so edits to it have no
            // effect.
            if (v >= 0)
                versions.replace(v, version);
            project.insert(QStringLiteral("versions"), versions);
            projects.replace(p, project);
            fixture.insert(QStringLiteral("projects"), projects);
            cloud_->fixture().replace(fixture);
            return true;
        }
    }
    return false;
}

QStringList EndToEndSync::files() const
{
    return entries_below(storage_path(), QDir::Files);
}

QStringList EndToEndSync::folders() const
{
    return entries_below(storage_path(), QDir::Dirs);
}

QStringList EndToEndSync::temporary_files() const
{
    QStringList found;
    // Filters the sorted file list, so the result stays sorted.
    for (const QString &path : files())
        if (is_temporary_name(path))
            found.append(path);
    return found;
}

bool EndToEndSync::holds_version(const QString &relative_path, const QString &version_id) const
{
    // An unknown version id, a file that cannot be opened, or a size other than the served one
    // fails at once, before any bytes are read.
    const std::optional<qint64> size = cloud_->fixture().content_size(version_id);
    QFile file(QDir(storage_path()).filePath(relative_path));
    if (!size || !file.open(QIODevice::ReadOnly) || file.size() != *size)
        return false;
    standin::ContentVerifier verifier(version_id);
    while (!file.atEnd()) {
        // The verifier checks each block against the bytes served for this version and stops at
        // the first mismatch.
        if (!verifier.feed(file.read(kReadBlock)))
            return false;
    }
    // Guards against a file that grew or shrank while it was being read.
    return verifier.bytes_seen() == *size;
}

QMap<QString, QString> EndToEndSync::version_rows() const
{
    QMap<QString, QString> rows;
    for (const QStringList &row : ReadConnection(database_path()).rows("SELECT version_id, location FROM versions"))
        rows.insert(row[0], relative(row[1]));
    return rows;
}

QMap<QString, QString> EndToEndSync::version_times() const
{
    QMap<QString, QString> rows;
    // Times are returned as the database stores them, without parsing.
    for (const QStringList &row : ReadConnection(database_path()).rows("SELECT version_id, updated_time FROM versions"))
        rows.insert(row[0], row[1]);
    return rows;
}

QStringList EndToEndSync::project_rows() const
{
    QStringList ids;
    for (const QStringList &row :
         ReadConnection(database_path()).rows("SELECT project_id FROM projects ORDER BY project_id"))
        ids.append(row[0]);
    return ids;
}

QString EndToEndSync::checkpoint() const
{
    const QList<QStringList> rows =
        ReadConnection(database_path()).rows("SELECT value FROM sync_state WHERE key = 'last_sync_timestamp'");
    return rows.isEmpty() ? QString() : rows[0][0];
}

QStringList EndToEndSync::damage() const
{
    // The inverse map names the version each recorded location belongs to; if two rows share a
    // location, only one of them is kept.
    const QMap<QString, QString> rows = version_rows();
    QMap<QString, QString> version_at; // location -> version id
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
        version_at.insert(it.value(), it.key());

    QStringList problems;
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        if (!holds_version(it.value(), it.key()))
            problems.append(QStringLiteral("row %1 without its whole file at %2").arg(it.key(), it.value()));
    }
    for (const QString &path : files()) {
        if (is_temporary_name(path) || version_at.contains(path))
            continue;
        // A file no row names must still be a whole version: "<version id>.bin".
        const QString version_id = QFileInfo(path).completeBaseName();
        if (!holds_version(path, version_id))
            problems.append(QStringLiteral("partial or unknown file %1").arg(path));
    }
    return problems;
}

QStringList EndToEndSync::downloads() const
{
    const QString prefix = QStringLiteral("/files/");
    QStringList ids;
    for (const standin::RecordedRequest &request : cloud_->requests())
        if (request.path.startsWith(prefix))
            ids.append(request.path.mid(prefix.size()));
    return ids;
}

QStringList EndToEndSync::operations() const
{
    QStringList names;
    for (const standin::RecordedRequest &request : cloud_->requests())
        if (!request.operation.isEmpty())
            names.append(request.operation);
    return names;
}

QStringList EndToEndSync::log_lines() const
{
    QFile file(log_path());
    // A log that does not exist yet reads as no lines.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are dropped, so a trailing newline adds no line.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

int EndToEndSync::log_count(const QString &text) const
{
    int count = 0;
    // Counts lines that contain the text, not occurrences: a line holding it twice counts once.
    for (const QString &line : log_lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

QString EndToEndSync::relative(const QString &location) const
{
    // Native separators become forward slashes first, so a stored Windows path compares with
    // files(); a location outside the storage folder comes out starting with "..".
    return QDir(storage_path()).relativeFilePath(QDir::fromNativeSeparators(location));
}

} // namespace nolvar::test

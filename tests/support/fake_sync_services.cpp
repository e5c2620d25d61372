/*
 * Test doubles for the sync manager's cloud client, version store and history database, plus a
 * factory that hands them out and a per-test log capture. Each double records what was asked of
 * it, and from which thread, under its own mutex. Tests fill the public fields and hooks before
 * the manager runs. The hooks are called outside the locks, so they may throw, block or call the
 * recording accessors. Downloads flow from FakeApiManager::download_stream through a chunked
 * Stream into FakeStorage, which writes real files under its root, while FakeProjectDatabase keeps
 * its rows in memory and ProjectManagerFixture wires all of them into one ProjectManager.
 */
#include "support/fake_sync_services.h"

#include "helpers/sha256_digest.h"
#include "storage_folder.h"
#include "support/log_records.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>

namespace nolvar::test {

ProjectData make_project(const QString &id, const QString &name, const QString &updated_time)
{
    ProjectData project;
    project.id = id;
    project.name = name;
    project.ide = QStringLiteral("vendor-1");
    project.ide_version = QStringLiteral("ide-1");
    project.updated_time = updated_time;
    return project;
}

QString download_url_for(const QString &version_id)
{
    return QStringLiteral("https://files.cloud.test/") + version_id;
}

QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// Derives every field from the id: id "v7" gives version "v7", file name "v7.zip", extension "zip"
// and the download address from download_url_for, so a test only picks an id, a time and
// optionally a size.
ProjectVersion make_version(const QString &id, const QString &updated_time, qint64 file_size)
{
    ProjectVersion version;
    version.id = id;
    version.version = id;
    version.file_name = id + QStringLiteral(".zip");
    version.file_size = file_size;
    version.download_url = download_url_for(id);
    version.updated_time = updated_time;
    version.file_extension = QStringLiteral("zip");
    return version;
}

// ---------------------------------------------------------------------------

SyncLogCapture::SyncLogCapture()
{
    // Shared by all captures in the process; the increment is atomic, so captures built on
    // different threads still get distinct log names.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("sync_test_log_%1").arg(counter++);
    // Relies on dir_ being declared before log_, so the temporary folder already exists when its
    // path is handed to the logger.
    log_ = std::make_unique<LoggingManager>(name, dir_.path(), LogLevel::Info);
}

// Members are destroyed in reverse order, so the logger goes before its temporary folder is
// removed.
SyncLogCapture::~SyncLogCapture() = default;

QStringList SyncLogCapture::lines() const
{
    // Reads the log file anew on each call, so the result reflects every record written up to now.
    return test::read_log_records(log_->get_log_file_path());
}

QStringList SyncLogCapture::messages() const
{
    QStringList messages;
    for (const QString &line : lines())
        messages.append(test::message_of_record(line));
    return messages;
}

int SyncLogCapture::count_containing(const QString &text) const
{
    // Matches against the whole line, level included, and counts a line once however often the
    // text occurs in it.
    const QStringList all = lines();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const QString &line) { return line.contains(text); }));
}

// ---------------------------------------------------------------------------

// Serves the content in small chunks, or breaks off after the first one.
class FakeApiManager::Stream : public ByteChunkStream {
public:
    Stream(FakeApiManager &owner, QByteArray content, bool breaks)
        : owner_(owner), content_(std::move(content)), breaks_(breaks)
    {
    }
    // Each stream ends the download that download_stream started for it, so active_downloads_
    // drops when the manager releases the stream, not when it reads the last chunk.
    ~Stream() override { owner_.download_ended(); }

    std::optional<QByteArray> next() override
    {
        // A breaking stream hands out its first chunk and throws on the next call; with empty
        // content it returns the end instead, since offset_ is still 0.
        if (offset_ > 0 && breaks_)
            throw NetworkError(QStringLiteral("connection reset while reading"));
        if (offset_ >= content_.size())
            return std::nullopt;
        // Chunks are at most 8 bytes: the default 20-byte content comes as 8, 8 and 4 bytes, then
        // nullopt.
        const QByteArray chunk = content_.mid(offset_, 8);
        offset_ += chunk.size();
        return chunk;
    }

private:
    FakeApiManager &owner_;
    QByteArray content_;
    bool breaks_;
    qsizetype offset_ = 0;
};

FakeApiManager::FakeApiManager() = default;
FakeApiManager::~FakeApiManager() = default;

// Registers each version's download address with a default FakeDownload (default content, no
// faults), replacing any entry already set for that address or project. Call it before setting
// faults and before the manager runs, since these public containers are not guarded by mutex_.
void FakeApiManager::add_project(const ProjectData &project, const QList<ProjectVersion> &versions)
{
    projects.items.append(project);
    versions_by_project.insert(project.id, Listing<ProjectVersion>{versions});
    for (const ProjectVersion &version : versions)
        downloads_by_url.insert(version.download_url, FakeDownload{});
}

QList<std::optional<QString>> FakeApiManager::project_listing_since() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return project_listing_since_;
}

QList<std::optional<QString>> FakeApiManager::version_listing_since(const QString &project_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<std::optional<QString>> since;
    // version_listings_ holds every listing in call order, so this yields that project's since
    // values in the order they were asked.
    for (const auto &[id, value] : version_listings_)
        if (id == project_id)
            since.append(value);
    return since;
}

QStringList FakeApiManager::version_listing_order() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList order;
    // A project listed twice appears twice.
    for (const auto &listing : version_listings_)
        order.append(listing.first);
    return order;
}

QList<APIRequestData> FakeApiManager::download_requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return download_requests_;
}

int FakeApiManager::download_attempts(const QString &url) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(download_requests_.begin(), download_requests_.end(),
                                          [&](const APIRequestData &request) { return request.url == url; }));
}

int FakeApiManager::max_concurrent_downloads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return max_concurrent_downloads_;
}

std::set<std::thread::id> FakeApiManager::download_threads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return download_threads_;
}

Listing<ProjectData> FakeApiManager::get_all_projects(const std::optional<QString> &updated_timestamp)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the hook runs, so a listing that the hook makes fail still counts as
        // asked.
        project_listing_since_.append(updated_timestamp);
    }
    if (before_project_listing)
        before_project_listing();
    // The since value does not filter: the full listing is returned every time.
    return projects;
}

Listing<ProjectVersion> FakeApiManager::get_all_versions(const QString &project_id,
                                                         const std::optional<QString> &updated_timestamp)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        version_listings_.append({project_id, updated_timestamp});
    }
    if (before_version_listing)
        before_version_listing(project_id);
    // An unknown project yields an empty listing.
    return versions_by_project.value(project_id);
}

std::optional<QByteArray> FakeApiManager::download_content(const APIRequestData &api_data)
{
    // Unlike download_stream, this neither records the request nor applies faults.
    const auto found = downloads_by_url.constFind(api_data.url);
    if (found == downloads_by_url.constEnd())
        return std::nullopt;
    return found->content;
}

void FakeApiManager::download_started()
{
    // unique_lock rather than lock_guard, because wait_for must release and reacquire it.
    std::unique_lock<std::mutex> lock(mutex_);
    ++active_downloads_;
    // This peak is what max_concurrent_downloads() reports about the pool's width.
    max_concurrent_downloads_ = std::max(max_concurrent_downloads_, active_downloads_);
    download_threads_.insert(std::this_thread::get_id());
    // Wakes downloads already waiting, since this one may have raised the count to the threshold.
    concurrency_changed_.notify_all();
    if (hold_until_concurrent <= 0)
        return;
    // Waits up to 5 seconds until the threshold is reached or another download has released the
    // hold; with hold_until_concurrent 3, the first two wait and the third releases them all.
    concurrency_changed_.wait_for(lock, std::chrono::seconds(5),
                                  [this] { return hold_released_ || active_downloads_ >= hold_until_concurrent; });
    // Once any download gets past the wait, even by timing out, the hold is off for good, so
    // downloads still waiting and later ones no longer block.
    hold_released_ = true;
    concurrency_changed_.notify_all();
}

void FakeApiManager::download_ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    --active_downloads_;
}

std::unique_ptr<ByteChunkStream> FakeApiManager::download_stream(const APIRequestData &api_data)
{
    int attempt = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        download_requests_.append(api_data);
        // The count includes this request, so attempt is 1-based and selects faults[attempt - 1].
        attempt = static_cast<int>(std::count_if(download_requests_.begin(), download_requests_.end(),
                                                 [&](const APIRequestData &r) { return r.url == api_data.url; }));
    }
    // Counted as active before the hook runs, so a blocking before_download keeps this download in
    // the concurrency count.
    download_started();
    if (before_download)
        before_download(api_data.url);

    const auto found = downloads_by_url.constFind(api_data.url);
    // An unregistered address is refused, and attempts beyond the faults list succeed. With faults
    // {NetworkError, BrokenStream}, attempt 1 throws, attempt 2 streams one chunk and then throws,
    // and attempt 3 serves the whole content.
    const DownloadFault fault = found == downloads_by_url.constEnd() ? DownloadFault::Refuse
                                : attempt <= found->faults.size()    ? found->faults[attempt - 1]
                                                                     : DownloadFault::None;
    if (fault == DownloadFault::None || fault == DownloadFault::BrokenStream)
        return std::make_unique<Stream>(*this, found->content, fault == DownloadFault::BrokenStream);
    // No Stream is made on these paths, so the download is ended here instead of in a Stream
    // destructor.
    download_ended();
    switch (fault) {
    case DownloadFault::NetworkError:
        throw NetworkError(QStringLiteral("connection refused by files.cloud.test"));
    case DownloadFault::Timeout:
        throw TimeoutError(QStringLiteral("no data for 20 seconds"));
    default:
        // Refuse comes back as a null stream rather than an exception.
        return nullptr;
    }
}

bool FakeApiManager::download_file(const APIRequestData &, const QString &)
{
    // Every file download reports failure; only the stream path can succeed.
    return false;
}

Listing<ProjectVersionsBatch> FakeApiManager::get_all_versions_after(const QString &)
{
    return {};
}

QVariantMap FakeApiManager::get_vendors_filters_list()
{
    // A throwing hook keeps the caller from getting any filters.
    if (before_filters)
        before_filters();
    return filters;
}

// ---------------------------------------------------------------------------

FakeStorage::FakeStorage(const QString &root) : root(root)
{
    // mkpath creates the root and any missing parents before the folder is marked.
    QDir().mkpath(root);
    StorageFolder(root).mark();
}

QStringList FakeStorage::saved_version_ids() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_version_ids_;
}

QString FakeStorage::get_version_location(const ProjectData &project, const ProjectVersion &version) const
{
    // For project "Alpha" and version "v1" this gives <root>/Alpha/v1/v1.zip.
    return QDir(root).filePath(project.name + u'/' + version.version + u'/' + version.file_name);
}

QString FakeStorage::get_alternative_version_location(const ProjectData &project, const ProjectVersion &version,
                                                      int variant) const
{
    QString folder = version.version + QStringLiteral(" [") + version.id + u']';
    // Variant 1 carries no suffix: version "v1" gives folder "v1 [v1]" for variant 1 and "v1 [v1]
    // 2" for variant 2.
    if (variant > 1)
        folder += u' ' + QString::number(variant);
    return QDir(root).filePath(project.name + u'/' + folder + u'/' + version.file_name);
}

QString FakeStorage::write_file(const ProjectVersion &version, const QString &location, const QByteArray &content)
{
    // The hook runs before any folder or file exists, so a throwing hook leaves nothing on disk
    // and nothing recorded.
    if (before_save)
        before_save(version);
    // Parent folders are created because the project and version folders may not exist yet.
    QDir().mkpath(QFileInfo(location).path());
    QFile file(location);
    // A short write counts as a failure, just as a failed open does.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw StorageError(QStringLiteral("cannot write ") + location);
    file.close();
    std::lock_guard<std::mutex> lock(mutex_);
    // Only completed writes are recorded, in the order they finished.
    saved_version_ids_.append(version.id);
    return location;
}

QString FakeStorage::save_version_file(const ProjectData &project, const ProjectVersion &version,
                                       const QByteArray &content)
{
    return write_file(version, get_version_location(project, version), content);
}

QString FakeStorage::save_version_stream(const ProjectData &project, const ProjectVersion &version,
                                         ByteChunkStream &content_stream)
{
    return save_version_stream_at(project, version, get_version_location(project, version), content_stream);
}

QString FakeStorage::save_version_stream_at(const ProjectData & /*project*/, const ProjectVersion &version,
                                            const QString &location, ByteChunkStream &content_stream, QString *sha256)
{
    QByteArray content;
    // Drains the whole stream into memory first, so a stream that throws part way propagates
    // before any file is written or recorded.
    while (const std::optional<QByteArray> chunk = content_stream.next())
        content += *chunk;
    const QString written = write_file(version, location, content);
    // The digest covers the bytes written and is computed only when the caller asks for it.
    if (sha256)
        *sha256 = Sha256Digest::of(content);
    return written;
}

// ---------------------------------------------------------------------------

void FakeProjectDatabase::enter(const QString &operation)
{
    {
        // The call is counted and its thread recorded even when the hook then throws.
        std::lock_guard<std::mutex> lock(mutex_);
        ++call_count_;
        calling_threads_.insert(std::this_thread::get_id());
    }
    // The hook runs with mutex_ released, since std::mutex is not recursive and the hook may call
    // accessors such as checkpoint().
    if (before_call)
        before_call(operation);
}

// Seeds the checkpoint without counting a call or appearing in checkpoint_writes().
void FakeProjectDatabase::set_checkpoint(const QString &timestamp)
{
    std::lock_guard<std::mutex> lock(mutex_);
    checkpoint_ = timestamp;
}

void FakeProjectDatabase::add_known_project(const QString &project_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    known_project_ids_.append(project_id);
}

void FakeProjectDatabase::add_row(const QString &project_id, const QString &version_id, const QString &updated_time,
                                  const QString &location)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Rows made here carry make_version's defaults, a file size of 0 among them, and skip the
    // replace-by-id step of save_version.
    rows_.append(Row{project_id, make_version(version_id, updated_time), location});
}

QString FakeProjectDatabase::checkpoint() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return checkpoint_;
}

QStringList FakeProjectDatabase::checkpoint_writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return checkpoint_writes_;
}

QList<ProjectData> FakeProjectDatabase::saved_projects() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_projects_;
}

QList<FakeProjectDatabase::Row> FakeProjectDatabase::rows() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

QStringList FakeProjectDatabase::version_ids(const QString &project_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList ids;
    for (const Row &row : rows_)
        if (row.project_id == project_id)
            ids.append(row.version.id);
    return ids;
}

QStringList FakeProjectDatabase::deleted_version_ids() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_version_ids_;
}

int FakeProjectDatabase::call_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return call_count_;
}

std::set<std::thread::id> FakeProjectDatabase::calling_threads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calling_threads_;
}

void FakeProjectDatabase::save_project(const ProjectData &project)
{
    enter(QStringLiteral("save_project"));
    std::lock_guard<std::mutex> lock(mutex_);
    saved_projects_.append(project);
}

void FakeProjectDatabase::save_version(const QString &project_id, const ProjectVersion &version,
                                       const QString &location)
{
    enter(QStringLiteral("save_version"));
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes any row with the same version id, whatever its project, so a resaved version keeps
    // one row, now at the end.
    rows_.erase(
        std::remove_if(rows_.begin(), rows_.end(), [&](const Row &row) { return row.version.id == version.id; }),
        rows_.end());
    rows_.append(Row{project_id, version, location});
}

QString FakeProjectDatabase::get_last_sync_timestamp()
{
    enter(QStringLiteral("get_last_sync_timestamp"));
    // enter() has released mutex_ by now, so checkpoint() can take it again.
    return checkpoint();
}

void FakeProjectDatabase::set_last_sync_timestamp(const QString &timestamp)
{
    enter(QStringLiteral("set_last_sync_timestamp"));
    std::lock_guard<std::mutex> lock(mutex_);
    checkpoint_ = timestamp;
    // Every write is kept, in order, alongside the current value.
    checkpoint_writes_.append(timestamp);
}

QList<QVariantMap> FakeProjectDatabase::get_history()
{
    enter(QStringLiteral("get_history"));
    std::lock_guard<std::mutex> lock(mutex_);
    return history;
}

QList<QVariantMap> FakeProjectDatabase::get_versions_for_project(const QString &project_id)
{
    enter(QStringLiteral("get_versions_for_project"));
    std::lock_guard<std::mutex> lock(mutex_);
    QList<Row> matching;
    for (const Row &row : rows_)
        if (row.project_id == project_id)
            matching.append(row);
    // Sorts newest first by comparing updated_time as text, which orders timestamps only when they
    // share one fixed format. Equal times fall back to id descending, so "v2" comes before "v1".
    std::stable_sort(matching.begin(), matching.end(), [](const Row &a, const Row &b) {
        if (a.version.updated_time != b.version.updated_time)
            return a.version.updated_time > b.version.updated_time;
        return a.version.id > b.version.id;
    });
    QList<QVariantMap> maps;
    for (const Row &row : matching)
        maps.append(QVariantMap{{QStringLiteral("version_id"), row.version.id},
                                {QStringLiteral("updated_time"), row.version.updated_time},
                                {QStringLiteral("location"), row.location}});
    return maps;
}

void FakeProjectDatabase::delete_version(const QString &version_id)
{
    enter(QStringLiteral("delete_version"));
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.erase(
        std::remove_if(rows_.begin(), rows_.end(), [&](const Row &row) { return row.version.id == version_id; }),
        rows_.end());
    // Recorded even when no row had that id.
    deleted_version_ids_.append(version_id);
}

QList<QVariantMap> FakeProjectDatabase::get_recorded_locations()
{
    enter(QStringLiteral("get_recorded_locations"));
    std::lock_guard<std::mutex> lock(mutex_);
    QList<QVariantMap> maps;
    for (const Row &row : rows_)
        maps.append(
            QVariantMap{{QStringLiteral("version_id"), row.version.id}, {QStringLiteral("location"), row.location}});
    return maps;
}

QStringList FakeProjectDatabase::get_project_ids()
{
    enter(QStringLiteral("get_project_ids"));
    std::lock_guard<std::mutex> lock(mutex_);
    // Known ids come first in the order added, then saved projects' ids not already listed.
    QStringList ids = known_project_ids_;
    for (const ProjectData &project : saved_projects_)
        if (!ids.contains(project.id))
            ids.append(project.id);
    return ids;
}

QString FakeProjectDatabase::get_sync_value(const QString &key)
{
    enter(QStringLiteral("get_sync_value"));
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown key yields a null QString.
    return sync_values_.value(key);
}

void FakeProjectDatabase::set_sync_value(const QString &key, const QString &value)
{
    enter(QStringLiteral("set_sync_value"));
    std::lock_guard<std::mutex> lock(mutex_);
    sync_values_.insert(key, value);
}

bool FakeProjectDatabase::checkpoint_write_ahead_log()
{
    enter(QStringLiteral("checkpoint_write_ahead_log"));
    std::lock_guard<std::mutex> lock(mutex_);
    ++write_ahead_log_checkpoints_;
    // Reports success and only counts the call.
    return true;
}

int FakeProjectDatabase::write_ahead_log_checkpoints() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return write_ahead_log_checkpoints_;
}

// ---------------------------------------------------------------------------

std::shared_ptr<APIManager> FakeServiceFactory::make_api_manager(const QString &username, const QString &password,
                                                                 const QString &api_url,
                                                                 int download_idle_timeout_seconds,
                                                                 LoggingManager *logger)
{
    // Recorded before the failure check, so a failing sign-in still shows as a request.
    client_requests.append(ClientRequest{username, password, api_url, download_idle_timeout_seconds, logger});
    if (fail_client)
        throw NetworkError(QStringLiteral("sign-in answer could not be decoded"));
    // last_api changes only when a client is actually handed out.
    last_api = api ? api : std::make_shared<FakeApiManager>();
    return last_api;
}

std::shared_ptr<StorageStrategy> FakeServiceFactory::make_storage(const QString &storage_path, LoggingManager *)
{
    storage_requests.append(storage_path);
    if (fail_storage)
        throw StorageError(QStringLiteral("cannot create folder ") + storage_path);
    // Each request builds a new FakeStorage at the requested path; none is preset.
    last_storage = std::make_shared<FakeStorage>(storage_path);
    return last_storage;
}

std::shared_ptr<ProjectDatabase> FakeServiceFactory::make_database(const QString &db_path, LoggingManager *)
{
    database_requests.append(db_path);
    // no_database produces a null database, not an exception.
    if (no_database)
        return nullptr;
    // A database built here is not kept, unlike last_api and last_storage.
    return database ? database : std::make_shared<FakeProjectDatabase>();
}

// ---------------------------------------------------------------------------

ProjectManagerFixture::ProjectManagerFixture()
{
    // The factory hands out the fixture's own api and database, so tests inspect the objects the
    // manager uses. Storage is built only when the manager asks for it, so storage() is null until
    // then.
    factory->api = api;
    factory->database = database;
    manager = std::make_unique<ProjectManager>(factory, home.path(), QStringLiteral("https://cloud.test"),
                                               QStringLiteral("engineer"), QStringLiteral("secret"), storage_dir.path(),
                                               log.logger());
}

} // namespace nolvar::test

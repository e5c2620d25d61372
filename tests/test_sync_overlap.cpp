// A cycle that works ahead on the next projects (their listings, their downloads) must leave
// exactly what a cycle handling one project at a time leaves: the same log, history rows, files
// and checkpoint. Both run here over the real store and the real history database.

#include "local_storage_strategy.h"
#include "sqlite_project_database.h"
#include "storage_folder.h"
#include "support/fake_sync_services.h"
#include "support/log_records.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace nolvar;
using namespace nolvar::test;

namespace {

constexpr int kProjects = 30;
const QString kFailingListing = QStringLiteral("p12");
const QString kFailingDownload = QStringLiteral("p17-v2");
const QString kRetriedDownload = QStringLiteral("p09-v1");
const QString kSlowProject = QStringLiteral("p05-");

QString project_id(int k)
{
    return QStringLiteral("p%1").arg(k, 2, 10, QLatin1Char('0'));
}

// The cloud is a double; the store and the history database are the real ones.
class RealStoreFactory : public ServiceFactory {
public:
    explicit RealStoreFactory(std::shared_ptr<FakeApiManager> api) : api_(std::move(api)) {}

    std::shared_ptr<APIManager> make_api_manager(const QString &, const QString &, const QString &, int,
                                                 LoggingManager *) override
    {
        return api_;
    }
    std::shared_ptr<StorageStrategy> make_storage(const QString &storage_path, LoggingManager *logger) override
    {
        return std::make_shared<LocalStorageStrategy>(storage_path, logger);
    }
    std::shared_ptr<ProjectDatabase> make_database(const QString &db_path, LoggingManager *logger) override
    {
        return std::make_shared<SQLiteProjectDatabase>(db_path, logger);
    }

private:
    std::shared_ptr<FakeApiManager> api_;
};

// Thirty projects with 0 to 6 versions each; two pairs share a folder name, so that some versions
// take their alternative location. Downloads take a little time that varies by version, so that
// they end in an order of their own.
std::shared_ptr<FakeApiManager> thirty_projects()
{
    auto api = std::make_shared<FakeApiManager>();
    for (int k = 1; k <= kProjects; ++k) {
        const QString id = project_id(k);
        const QString name = k == 21   ? QStringLiteral("Line A/B")
                             : k == 22 ? QStringLiteral("Line A_B")
                                       : QStringLiteral("Project %1").arg(k);
        QList<ProjectVersion> versions;
        for (int v = 1; v <= k % 4 + k % 3; ++v) {
            ProjectVersion version = make_version(
                id + QStringLiteral("-v%1").arg(v),
                QStringLiteral("2024-02-%1T10:00:00Z").arg(v + k % 5, 2, 10, QLatin1Char('0')), 64 + 97 * v);
            // The same number and file name in projects 21 and 22 make the same location.
            version.version = QString::number(v);
            version.file_name = QStringLiteral("plc.zip");
            versions.append(version);
        }
        api->add_project(make_project(id, name, QStringLiteral("2024-03-01T00:00:00Z")), versions);
        // Bodies of the listed sizes, set once the project has its download entries.
        for (const ProjectVersion &version : std::as_const(versions))
            api->downloads_by_url[version.download_url].content = QByteArray(version.file_size, char('a' + k % 26));
    }
    api->versions_by_project[kFailingListing] = Listing<ProjectVersion>::failure(QStringLiteral("service busy"));
    api->downloads_by_url[download_url_for(kFailingDownload)].faults = {DownloadFault::NetworkError,
                                                                        DownloadFault::NetworkError};
    api->downloads_by_url[download_url_for(kRetriedDownload)].faults = {DownloadFault::NetworkError};
    return api;
}

struct CycleOutcome {
    QList<SyncReport> reports;
    QStringList log;
    QStringList history;
    QStringList files;
    QString checkpoint;
    bool downloads_overlapped = false;
    int max_concurrent_downloads = 0;
};

// The log without what differs from run to run: folders, durations and the order of the
// lines each download adds as it ends (those are sorted within their project's block).
QStringList comparable_log(const QStringList &lines, const QStringList &folders)
{
    static const QRegularExpression number(QStringLiteral("\\d+\\.\\d+"));
    static const QRegularExpression ends(QStringLiteral("^(INFO|WARNING) \\| (stored project|download failed "
                                                        "for|retrying download|Saved project version locally|"
                                                        "download raised|version \\S+ of project '[^']*' set aside)"));
    // When a version set aside is tried next is reckoned from the moment each cycle ran.
    static const QRegularExpression next_try(QStringLiteral("(next try|again from) \\S+"));
    QStringList out;
    for (const QString &line : lines) {
        QString text = line;
        for (const QString &folder : folders)
            text.replace(folder, QStringLiteral("<folder>"));
        text.replace(next_try, QStringLiteral("\\1 <time>"));
        out.append(text.replace(number, QStringLiteral("#")));
    }
    qsizetype block_start = 0;
    for (qsizetype k = 0; k <= out.size(); ++k) {
        if (k < out.size() && !out[k].contains(QStringLiteral(" timing | ")))
            continue;
        QList<qsizetype> positions;
        QStringList texts;
        for (qsizetype j = block_start; j < k; ++j)
            if (ends.match(out[j]).hasMatch()) {
                positions.append(j);
                texts.append(out[j]);
            }
        std::sort(texts.begin(), texts.end());
        for (qsizetype j = 0; j < positions.size(); ++j)
            out[positions[j]] = texts[j];
        block_start = k + 1;
    }
    return out;
}

QStringList files_under(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        files.append(QDir(root).relativeFilePath(path) + QStringLiteral(" | ") + QString::number(qHash(content)) +
                     u' ' + QString::number(content.size()));
    }
    files.sort();
    return files;
}

// Two cycles: a cold one with a refused listing, a download that fails both attempts and one that
// succeeds on its retry; then, with the faults gone and new versions, one that keeps the newest 2
// and cleans up the rest.
CycleOutcome run_cycles(int lookahead)
{
    QTemporaryDir home;
    QTemporaryDir storage;
    StorageFolder(storage.path()).mark(); // chosen, as configure or a save chooses it
    SyncLogCapture log;
    const std::shared_ptr<FakeApiManager> api = thirty_projects();
    CycleOutcome outcome;

    // In the first cycle, project 5's downloads wait (a while at most) for the listing of project
    // 9, which only a cycle working ahead asks for before project 5 is done.
    std::atomic<bool> first_cycle{true};
    std::atomic<bool> ninth_listed{false};
    std::atomic<bool> overlapped{false};
    api->before_version_listing = [&](const QString &id) {
        if (id == project_id(9))
            ninth_listed = true;
    };
    api->before_download = [&](const QString &url) {
        if (first_cycle && url.contains(kSlowProject)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!ninth_listed && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (ninth_listed)
                overlapped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(qHash(url) % 4));
    };

    ProjectManager manager(std::make_shared<RealStoreFactory>(api), home.path(), QStringLiteral("https://cloud"),
                           QStringLiteral("engineer"), QStringLiteral("secret"), storage.path(), log.logger());
    manager._set_project_lookahead(lookahead);
    outcome.reports.append(manager.sync_now_report());
    first_cycle = false;

    api->downloads_by_url[download_url_for(kFailingDownload)].faults.clear();
    api->versions_by_project.remove(kFailingListing);
    for (int k : {3, 12, 17, 21, 22, 28}) {
        const QString id = project_id(k);
        ProjectVersion version = make_version(id + QStringLiteral("-new"), QStringLiteral("2024-03-05T00:00:00Z"), 300);
        version.version = QStringLiteral("9");
        version.file_name = QStringLiteral("plc.zip");
        api->downloads_by_url[version.download_url].content = QByteArray(300, 'n');
        QList<ProjectVersion> versions = api->versions_by_project.value(id).items;
        versions.append(version);
        api->versions_by_project[id] = Listing<ProjectVersion>{versions, false, QString()};
    }
    outcome.reports.append(manager.sync_now_report({}, QStringLiteral("last_n"), 2, true));

    outcome.log = comparable_log(log.lines(), {storage.path(), home.path()});
    for (QVariantMap row : manager.get_history()) {
        row[QStringLiteral("location")] =
            QDir(storage.path()).relativeFilePath(row.value(QStringLiteral("location")).toString());
        QStringList fields;
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            fields.append(it.key() + u'=' + it.value().toString());
        outcome.history.append(fields.join(QStringLiteral(" | ")));
    }
    outcome.history.sort();
    outcome.files = files_under(storage.path());
    outcome.checkpoint =
        SQLiteProjectDatabase(ProjectManager::history_database_path(home.path())).get_last_sync_timestamp();
    outcome.max_concurrent_downloads = api->max_concurrent_downloads();
    outcome.downloads_overlapped = overlapped;
    return outcome;
}

QString first_difference(const QStringList &expected, const QStringList &actual)
{
    for (qsizetype k = 0; k < std::max(expected.size(), actual.size()); ++k) {
        const QString want = k < expected.size() ? expected[k] : QStringLiteral("(nothing)");
        const QString got = k < actual.size() ? actual[k] : QStringLiteral("(nothing)");
        if (want != got)
            return QStringLiteral("line %1:\n  one at a time: %2\n  overlapping:   %3").arg(k + 1).arg(want, got);
    }
    return {};
}

} // namespace

class SyncOverlapTest : public QObject {
    Q_OBJECT

private slots:
    void overlapping_cycle_leaves_what_one_project_at_a_time_leaves()
    {
        const CycleOutcome sequential = run_cycles(0);
        const CycleOutcome overlapping = run_cycles(ProjectManager::project_lookahead);

        // The fixture does what it is meant to: both cycles meet their failures, the second
        // cleans up, and only the overlapping run lists later projects while one downloads.
        QCOMPARE(sequential.reports.size(), 2);
        QCOMPARE(sequential.reports[0].failed_listings, 1);
        // The download that fails both attempts is set aside: it holds nothing back.
        QCOMPARE(sequential.reports[0].failed_versions, 0);
        QCOMPARE(sequential.reports[0].set_aside_versions, 1);
        QVERIFY(!sequential.reports[1].had_failures());
        QVERIFY(sequential.log.filter(QStringLiteral("Delete older versions applied")).size() > 3);
        QVERIFY(sequential.log.filter(QStringLiteral("retrying download")).size() >= 2);
        QVERIFY(!sequential.downloads_overlapped);
        QVERIFY(overlapping.downloads_overlapped);
        QVERIFY(overlapping.max_concurrent_downloads <= ProjectManager::download_workers);

        for (int cycle = 0; cycle < 2; ++cycle) {
            const SyncReport &want = sequential.reports[cycle];
            const SyncReport &got = overlapping.reports[cycle];
            QCOMPARE(got.saved_versions, want.saved_versions);
            QCOMPARE(got.failed_versions, want.failed_versions);
            QCOMPARE(got.set_aside_versions, want.set_aside_versions);
            QCOMPARE(got.failed_listings, want.failed_listings);
            QCOMPARE(got.new_last_sync_timestamp, want.new_last_sync_timestamp);
            QCOMPARE(got.checkpoint_updated, want.checkpoint_updated);
        }
        QVERIFY2(overlapping.log == sequential.log, qPrintable(first_difference(sequential.log, overlapping.log)));
        QVERIFY2(overlapping.history == sequential.history,
                 qPrintable(first_difference(sequential.history, overlapping.history)));
        QVERIFY2(overlapping.files == sequential.files,
                 qPrintable(first_difference(sequential.files, overlapping.files)));
        QCOMPARE(overlapping.checkpoint, sequential.checkpoint);
    }
};

QTEST_GUILESS_MAIN(SyncOverlapTest)
#include "test_sync_overlap.moc"

/*
 * Saves captures of the Not Stored window in both brands from a scratch SQLite database seeded
 * with demo entries built from the fixture. The database is written and its object destroyed
 * before any presenter reads the file. Each brand then gets a fresh presenter and window. The code
 * waits for the presenter's read to finish and saves the window as read, then again after
 * set_sync_available(false).
 */
#include "not_stored_shots.h"

#include "brand_environment.h"
#include "sqlite_project_database.h"
#include "ui/client_mvp/desktop/theme_tokens.h"
#include "ui/client_mvp/presenter/not_stored_presenter.h"
#include "ui/client_mvp/view/qt/not_stored_window.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

namespace {

void let_paint(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The newest version of each of the fixture's projects, set aside for a cause of its own.
QList<nolvar::NotStoredVersion> demo_versions(const QString &fixture_path)
{
    // One cause per entry: the loop below stops at the shorter of the project list and this list,
    // so at most three projects become entries.
    const QStringList causes{
        QStringLiteral("download_stream returned no content (HTTP 404)"),
        QStringLiteral("Timeout was reached: Operation timed out after 30000 milliseconds with 0 bytes received"),
        QStringLiteral("No space left on device"),
    };
    QFile file(fixture_path);
    const QJsonArray projects = file.open(QIODevice::ReadOnly)
                                    ? QJsonDocument::fromJson(file.readAll()).object().value(u"projects").toArray()
                                    : QJsonArray();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<nolvar::NotStoredVersion> versions;
    for (qsizetype index = 0; index < projects.size() && index < causes.size(); ++index) {
        const QJsonObject project = projects.at(index).toObject();
        // The last element of the versions array stands for the project's newest version.
        const QJsonObject version = project.value(u"versions").toArray().last().toObject();
        nolvar::NotStoredVersion kept;
        kept.version_id = version.value(u"versionId").toString();
        kept.project_id = project.value(u"projectId").toString();
        kept.project_name = project.value(u"name").toString();
        kept.version_label = version.value(u"versionNumber").toString();
        kept.file_name = version.value(u"projectFile").toObject().value(u"fileName").toString();
        kept.updated_time = version.value(u"creationTimestamp").toString();
        kept.cause = causes.at(index);
        // Values grow with the index so the rows differ. For example, the entry at index 1 has 2
        // attempts, first failed 7200 seconds ago, and has its next attempt 1500*2*2 = 6000
        // seconds from now.
        kept.attempts = static_cast<int>(index) + 1;
        kept.first_failed_utc = now.addSecs(-3600 * (index + 1)).toString(Qt::ISODate);
        kept.next_attempt_utc = now.addSecs(1500 * (index + 1) * (index + 1)).toString(Qt::ISODate);
        versions.append(kept);
    }
    return versions;
}

// Polls every 20 ms, letting the event loop run in between, until the presenter has read and is no
// longer reading. It gives up after 5000 ms, and the result says whether a read completed.
bool wait_for_read(const nolvar::NotStoredPresenter &presenter)
{
    QElapsedTimer waited;
    waited.start();
    while ((!presenter.has_read() || presenter.is_reading()) && waited.elapsed() < 5000)
        let_paint(20);
    return presenter.has_read();
}

} // namespace

int save_not_stored_shots(const QString &output, const QString &fixture_path,
                          const std::function<bool(QWidget *, const QString &, const QString &)> &save)
{
    QTemporaryDir scratch;
    const QString db_path = QDir(scratch.path()).filePath(QStringLiteral("project_sync.db"));
    {
        nolvar::SQLiteProjectDatabase database(db_path);
        for (const nolvar::NotStoredVersion &version : demo_versions(fixture_path))
            database.save_not_stored_version(version);
    }

    int failures = 0;
    const BrandEnvironment brand_environment;
    for (const QString &brand : {nolvar::kDefaultBrand, nolvar::kDrelkBrand}) {
        brand_environment.use(brand);
        // A fresh presenter per brand reads the scratch database. The second argument is a
        // callable that always returns true.
        nolvar::NotStoredPresenter presenter(nolvar::NotStoredPresenter::database_reader(db_path), [] { return true; });
        nolvar::NotStoredWindow window(presenter);
        window.show();
        // A read that did not finish in time counts as one failure, but the capture below is still
        // attempted.
        if (!wait_for_read(presenter))
            ++failures;
        let_paint();
        failures += save(&window, output, QStringLiteral("not-stored-window-%1.png").arg(brand)) ? 0 : 1;

        // The same window is captured again after sync is marked unavailable, under the syncing
        // file name.
        window.set_sync_available(false);
        let_paint();
        failures += save(&window, output, QStringLiteral("not-stored-window-syncing-%1.png").arg(brand)) ? 0 : 1;
    }
    return failures;
}

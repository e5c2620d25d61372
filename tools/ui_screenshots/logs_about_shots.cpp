/*
 * Writes a sample sync trace through the program's logger into a scratch folder. Then, for each
 * brand, it opens the Logs window on that log file together with the About dialog and saves
 * captures through the caller's save function. write_sync_trace runs once before the loop, so both
 * brands show the same log. BrandOverride sets the brand environment variable for a single pass
 * and puts it back afterwards. The Logs window states build on each other in order: plain, after
 * an export, while searching, then filtered by level with another search term.
 */
#include "logs_about_shots.h"

#include "helpers/logger.h"
#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"
#include "ui/client_mvp/presenter/logs_presenter.h"
#include "ui/client_mvp/view/qt/about_dialog.h"
#include "ui/client_mvp/view/qt/logs_window.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Runs a local event loop for `ms` milliseconds so layout, painting and timers can progress before
// a grab; a blocking sleep would stop them.
void let_paint(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The trace a sync of the fixture's projects leaves, written through the real logger so that the
// lines look as they do in the program's log.
void write_sync_trace(const QString &fixture_path, const nolvar::LoggingManager &log)
{
    // An unreadable fixture gives an empty project array, so the trace holds only the start and
    // finish lines and the fixed warning and error.
    QFile fixture(fixture_path);
    const QJsonArray projects = fixture.open(QIODevice::ReadOnly)
                                    ? QJsonDocument::fromJson(fixture.readAll()).object().value(u"projects").toArray()
                                    : QJsonArray();
    log.info(QStringLiteral("PROJECT SYNC STARTED"));
    log.info(QStringLiteral("total_projects=%s"), static_cast<int>(projects.size()));
    int stored = 0;
    for (qsizetype index = 0; index < projects.size(); ++index) {
        const QJsonObject project = projects.at(index).toObject();
        const QString name = project.value(u"name").toString();
        const QJsonArray versions = project.value(u"versions").toArray();
        log.info(QStringLiteral("Project '%s' has changed since last sync, fetching the changes."), name);
        log.info(QStringLiteral("Fetched %s versions for project %s"), static_cast<int>(versions.size()),
                 project.value(u"projectId").toString());
        for (qsizetype v = 0; v < versions.size(); ++v) {
            const QJsonObject version = versions.at(v).toObject();
            const QJsonObject file = version.value(u"projectFile").toObject();
            // One line per version with 1-based positions, e.g. the second version of the first of
            // three projects reads "project 1 of 3 | version 2 of ...". fileSize is divided by
            // 1048576, so 1572864 bytes prints as 1.50 MB.
            log.info(QStringLiteral("stored project %s of %s | version %s of %s | %s %s | %s | size=%.2f MB"),
                     static_cast<int>(index + 1), static_cast<int>(projects.size()), static_cast<int>(v + 1),
                     static_cast<int>(versions.size()), name, version.value(u"versionNumber").toString(),
                     file.value(u"fileName").toString(), file.value(u"fileSize").toDouble() / (1024.0 * 1024.0));
            // Counts every version of every project for the closing saved_versions line.
            ++stored;
        }
    }
    // This warning and error are written whatever the fixture holds, so the level filter used
    // later always has lines to keep.
    log.warning(QStringLiteral("Download of 'boiler_house.zip' was slow to start; retrying once"));
    log.error(QStringLiteral("Version 2.0.0 of 'Conveyor Line PLC' could not be stored: the cloud refused the "
                             "download (HTTP 404); it is tried again later"));
    log.info(QStringLiteral("PROJECT SYNC FINISHED"));
    log.info(QStringLiteral("saved_versions=%s"), stored);
}

// Sets NOLVAR_BRAND for its lifetime. On destruction it puts back the earlier value, or removes
// the variable if it was not set before. Copying is deleted so the restore runs only once per
// override.
class BrandOverride {
public:
    explicit BrandOverride(const QString &brand)
        : had_(qEnvironmentVariableIsSet("NOLVAR_BRAND")), previous_(qgetenv("NOLVAR_BRAND"))
    {
        qputenv("NOLVAR_BRAND", brand.toUtf8());
    }
    ~BrandOverride()
    {
        if (had_)
            qputenv("NOLVAR_BRAND", previous_);
        else
            qunsetenv("NOLVAR_BRAND");
    }
    BrandOverride(const BrandOverride &) = delete;
    BrandOverride &operator=(const BrandOverride &) = delete;

private:
    bool had_;
    QByteArray previous_;
};

} // namespace

int save_logs_and_about_shots(const QString &output, const QString &fixture_path,
                              const std::function<bool(QWidget *, const QString &, const QString &)> &save)
{
    // scratch holds the log folder and the export file. It is declared first so it outlives the
    // logger and every window built in the loop.
    QTemporaryDir scratch;
    const nolvar::LoggingManager log(QStringLiteral("nolvar_sync_screenshot"), scratch.path());
    write_sync_trace(fixture_path, log);

    int failures = 0;
    for (const QString &brand : {nolvar::kDefaultBrand, nolvar::kDrelkBrand}) {
        const BrandOverride brand_override(brand);
        // The repository reads the file the logger wrote above, so the window shows the sync
        // trace.
        nolvar::LogsPresenter presenter{nolvar::FileLogRepository(log.get_log_file_path())};
        nolvar::LogsWindow logs(presenter);
        logs.show();
        nolvar::AboutDialog about;
        about.show();
        let_paint();
        failures += save(&logs, output, QStringLiteral("logs-window-%1.png").arg(brand)) ? 0 : 1;
        failures += save(&about, output, QStringLiteral("about-dialog-%1.png").arg(brand)) ? 0 : 1;

        // The outcome of an export stays over the live status; the keyboard focus on Export.
        const QString export_path = scratch.filePath(QStringLiteral("nolvar_sync_export.log"));
        // Replaces the file dialog with a lambda that returns export_path, so export_logs runs
        // without user input. The lambda holds export_path by reference, and export_path lives
        // until the end of the loop pass, as long as logs does.
        logs.set_save_file_chooser(
            [&export_path](QWidget *, const QString &, const QString &, const QString &) { return export_path; });
        logs.export_logs();
        logs.activateWindow();
        logs.export_button()->setFocus(Qt::TabFocusReason);
        // Waits longer than the other captures so that at least one live update has passed before
        // the grab.
        let_paint(1500); // a live tick or more
        failures += save(&logs, output, QStringLiteral("logs-window-exported-%1.png").arg(brand)) ? 0 : 1;

        // Searching: the second match of a project's name, the focus in the search field.
        logs.search_input()->setFocus(Qt::ShortcutFocusReason);
        logs.search_input()->setText(QStringLiteral("packaging"));
        logs.find_next();
        let_paint();
        failures += save(&logs, output, QStringLiteral("logs-window-searching-%1.png").arg(brand)) ? 0 : 1;

        // Warnings and errors only, the search still on.
        logs.level_selector()->setCurrentIndex(1);
        logs.search_input()->setText(QStringLiteral("retry"));
        let_paint();
        failures += save(&logs, output, QStringLiteral("logs-window-warnings-%1.png").arg(brand)) ? 0 : 1;
    }
    return failures;
}

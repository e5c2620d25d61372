/*
 * Renders the History window's project list and entry table from the demo fixture and saves one
 * PNG for each of two brands. demo_history turns the fixture's versions into display entries,
 * newest first. PanelsPreview builds the panels from widgets the schema renderer makes and fills
 * them through the presenter's grouping. save_preview sets NOLVAR_BRAND before building the
 * preview, grabs it, and then restores the variable.
 */
#include "history_panels_screenshots.h"

#include "ui/client_mvp/presenter/data_sources/sync_engine.h"
#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_styling.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/renderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTableWidget>
#include <QTextStream>
#include <algorithm>

namespace {

using nolvar::HistoryEntry;

// The demo fixture's versions as the History window gets them after a sync that stored them all:
// newest first, formatted for display, each under <storage folder>/<project>/<version>/<file>.
QList<HistoryEntry> demo_history(const QString &fixture_path)
{
    // A missing or unreadable fixture gives no entries, which the caller reports as an error.
    QFile file(fixture_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonArray projects =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("projects")).toArray();
    QList<std::pair<QString, HistoryEntry>> dated;
    for (const QJsonValue &project_value : projects) {
        const QJsonObject project = project_value.toObject();
        for (const QJsonValue &version_value : project.value(QStringLiteral("versions")).toArray()) {
            const QJsonObject version = version_value.toObject();
            const QJsonObject project_file = version.value(QStringLiteral("projectFile")).toObject();
            // The raw text is kept for sorting; the entry holds only the formatted form.
            const QString created = version.value(QStringLiteral("creationTimestamp")).toString();
            HistoryEntry entry;
            entry.project = project.value(QStringLiteral("name")).toString();
            entry.version = version.value(QStringLiteral("versionNumber")).toString();
            entry.commit_message = version.value(QStringLiteral("commitMessage")).toString();
            entry.timestamp = nolvar::SyncEngine::format_history_timestamp(created);
            entry.size = nolvar::SyncEngine::format_size(project_file.value(QStringLiteral("fileSize")).toInteger());
            entry.ide_type = project.value(QStringLiteral("vendorId")).toString();
            entry.ide_version = project.value(QStringLiteral("ideConfigId")).toString();
            // The path is made up for display; nothing is read from it.
            entry.path =
                QStringLiteral("/home/demo/NOLVAR/%1/%2/%3")
                    .arg(entry.project, entry.version, project_file.value(QStringLiteral("fileName")).toString());
            dated.append({created, entry});
        }
    }
    // Raw timestamp text sorted in descending order gives newest first, and versions with equal
    // times keep fixture order.
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<HistoryEntry> entries;
    for (const auto &[created, entry] : dated)
        entries.append(entry);
    return entries;
}

// The two panels side by side in a splitter, styled as the History window styles itself, the
// first project selected.
class PanelsPreview : public QWidget {
public:
    // The panels wrap widgets that the renderer makes from the history schema, looked up by name.
    explicit PanelsPreview(const QList<HistoryEntry> &entries)
    {
        using Cfg = nolvar::HistoryWindowUiConfig;
        nolvar::QtSchemaRenderer renderer;
        renderer.make_all(nolvar::history_schema());
        auto *projects = new nolvar::HistoryProjectsPanel(renderer.get_as<QLabel>(QStringLiteral("projects_label")),
                                                          renderer.get_as<QListWidget>(QStringLiteral("project_list")));
        auto *table = new nolvar::HistoryTablePanel(renderer.get_as<QLabel>(QStringLiteral("entries_label")),
                                                    renderer.get_as<QTableWidget>(QStringLiteral("history_table")));
        auto *splitter = new QSplitter(this);
        splitter->addWidget(projects);
        splitter->addWidget(table);
        splitter->setSizes({Cfg::SPLITTER_SIZES_COLLAPSED.at(0), Cfg::SPLITTER_SIZES_COLLAPSED.at(1) + 400});
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(Cfg::MAIN_MARGIN, Cfg::MAIN_MARGIN, Cfg::MAIN_MARGIN, Cfg::MAIN_MARGIN);
        layout->addWidget(splitter);

        // Grouped once and captured by value, so the lambda keeps its own copy after the
        // constructor returns.
        const nolvar::GroupedHistory grouped = nolvar::HistoryPresenter::group_by_project(entries);
        // Connected before the list is filled, so that selecting the first row fills the table. A
        // cleared selection looks up an empty name.
        connect(projects, &nolvar::HistoryProjectsPanel::project_selection_changed, table,
                [table, grouped](QListWidgetItem *current, QListWidgetItem *) {
                    const QString project = current ? current->data(Qt::UserRole).toString() : QString();
                    for (const auto &[name, project_entries] : grouped) {
                        if (name == project) {
                            table->set_entries_title_for_project(name);
                            table->populate_entries(project_entries);
                        }
                    }
                });
        projects->populate_projects(grouped);
        projects->select_first_row();
        // Styles are applied after all the widgets exist, so they reach every child.
        nolvar::apply_history_styles(this);
        setWindowTitle(QStringLiteral("History"));
        resize(Cfg::WINDOW_MIN_WIDTH + 380, Cfg::WINDOW_MIN_HEIGHT - 140);
    }
};

// Sets NOLVAR_BRAND before the preview is built and puts the earlier value back after the grab, so
// each brand's image is made under its own setting.
bool save_preview(const QList<HistoryEntry> &entries, const QString &brand, const QString &path)
{
    const QByteArray previous_brand = qgetenv("NOLVAR_BRAND");
    qputenv("NOLVAR_BRAND", brand.toUtf8());
    PanelsPreview preview(entries);
    preview.show();
    // A few event passes let layout and painting settle before grab captures the widget.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const bool saved = preview.grab().save(path);
    // An empty earlier value is removed rather than set back to empty.
    if (previous_brand.isEmpty())
        qunsetenv("NOLVAR_BRAND");
    else
        qputenv("NOLVAR_BRAND", previous_brand);
    QTextStream(stdout) << (saved ? QStringLiteral("saved ") : QStringLiteral("could not save ")) << path << Qt::endl;
    return saved;
}

} // namespace

// Returns how many of the images failed to save, or 1 when the fixture yields no versions.
int save_history_panel_screenshots(const QString &output_folder)
{
    const QList<HistoryEntry> entries =
        demo_history(QDir(QStringLiteral(NOLVAR_SOURCE_DIR)).filePath(QStringLiteral("scripts/demo-fixture.json")));
    if (entries.isEmpty()) {
        QTextStream(stderr) << "no history in the demo fixture" << Qt::endl;
        return 1;
    }
    int failures = 0;
    for (const QString &brand : {QStringLiteral("default"), QStringLiteral("drelk")}) {
        const QString name = QStringLiteral("history-panels-%1.png").arg(brand);
        failures += save_preview(entries, brand, QDir(output_folder).filePath(name)) ? 0 : 1;
    }
    return failures;
}

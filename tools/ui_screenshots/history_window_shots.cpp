// Screenshots of the History window filled from the demo fixture, with the filters panel closed
// and open, in both brands.

#include "history_window_shots.h"

#include "brand_environment.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

namespace {

// Everything fill hands to a HistoryWindow, built once per call from the fixture. The string lists
// are parallel in pairs: ides[i] goes with ide_ids[i], and vendors[i] with vendor_ids[i]. projects
// holds one map per fixture project, and entries holds one row per version.
struct DemoData {
    QStringList ides, ide_ids, vendors, vendor_ids;
    QVariantList projects;
    QList<nolvar::HistoryEntry> entries;
};

// A missing key or a non-string value gives an empty QString rather than failing, so every field
// below becomes empty on a malformed fixture.
QString text_of(const QJsonObject &object, const char *key)
{
    return object.value(QString::fromLatin1(key)).toString();
}

// Builds DemoData in one pass over vendors, then one over projects. An unreadable file returns an
// empty DemoData, and text that is not a JSON object gives an empty fixture object, so both cases
// produce windows with no rows. Vendor and IDE names go into lookup tables first because each
// project carries only the ids, while its map needs the display names.
DemoData demo_data(const QString &fixture_path)
{
    QFile file(fixture_path);
    DemoData data;
    if (!file.open(QIODevice::ReadOnly))
        return data;
    const QJsonObject fixture = QJsonDocument::fromJson(file.readAll()).object();
    QHash<QString, QString> vendor_names, ide_names;
    for (const QJsonValue &vendor_value : fixture.value(QStringLiteral("vendors")).toArray()) {
        const QJsonObject vendor = vendor_value.toObject();
        data.vendors.append(text_of(vendor, "name"));
        data.vendor_ids.append(text_of(vendor, "vendorId"));
        vendor_names.insert(text_of(vendor, "vendorId"), text_of(vendor, "name"));
        // IDEs are nested under their vendor, so ides and ide_ids are flattened in vendor order.
        // An IDE id that appears twice keeps the name from its last occurrence in ide_names.
        for (const QJsonValue &ide_value : vendor.value(QStringLiteral("ides")).toArray()) {
            data.ides.append(text_of(ide_value.toObject(), "name"));
            data.ide_ids.append(text_of(ide_value.toObject(), "ideConfigId"));
            ide_names.insert(text_of(ide_value.toObject(), "ideConfigId"), text_of(ide_value.toObject(), "name"));
        }
    }
    // A fixed storage root keeps the Path column the same on every machine. For example, project
    // "A", version "1.0" and file "a.zip" give /home/demo/NOLVAR/A/1.0/a.zip.
    const QString storage = QStringLiteral("/home/demo/NOLVAR");
    for (const QJsonValue &project_value : fixture.value(QStringLiteral("projects")).toArray()) {
        const QJsonObject project = project_value.toObject();
        QString updated;
        const QJsonArray versions = project.value(QStringLiteral("versions")).toArray();
        for (const QJsonValue &version_value : versions) {
            const QJsonObject version = version_value.toObject();
            const QJsonObject file_info = version.value(QStringLiteral("projectFile")).toObject();
            const QDateTime created =
                QDateTime::fromString(text_of(version, "creationTimestamp"), Qt::ISODate).toLocalTime();
            // Keeps the greatest timestamp string by character comparison, starting from empty. A
            // project with no versions therefore gets an empty updated_time.
            updated = std::max(updated, text_of(version, "creationTimestamp"));
            nolvar::HistoryEntry entry;
            entry.project = text_of(project, "name");
            entry.version = text_of(version, "versionNumber");
            entry.commit_message = text_of(version, "commitMessage");
            // The C locale keeps month names and AM/PM in this fixed form whatever the system
            // language is.
            entry.timestamp = QLocale::c().toString(created, QStringLiteral("MM/dd/yyyy hh:mm AP"));
            // Integer division truncates: 2047 bytes shows as 1 KB, and anything under 1024 bytes
            // shows as 0 KB.
            entry.size = QStringLiteral("%1 KB").arg(file_info.value(QStringLiteral("fileSize")).toInteger() / 1024);
            // The IDE type and version columns take the project's vendor and IDE ids, not their
            // names.
            entry.ide_type = text_of(project, "vendorId");
            entry.ide_version = text_of(project, "ideConfigId");
            entry.path = QStringList{storage, entry.project, entry.version, text_of(file_info, "fileName")}.join(
                QLatin1Char('/'));
            // Prepending across the whole outer loop also reverses the project order, so the last
            // project's last version ends up at index 0.
            data.entries.prepend(entry); // newest first, as the history database answers
        }
        // updated is read only after the inner loop has seen every version of this project.
        data.projects.append(
            QVariantMap{{QStringLiteral("id"), text_of(project, "projectId")},
                        {QStringLiteral("name"), text_of(project, "name")},
                        {QStringLiteral("vendor_id"), text_of(project, "vendorId")},
                        {QStringLiteral("ide_config_id"), text_of(project, "ideConfigId")},
                        {QStringLiteral("vendor_name"), vendor_names.value(text_of(project, "vendorId"))},
                        {QStringLiteral("ide_name"), ide_names.value(text_of(project, "ideConfigId"))},
                        {QStringLiteral("updated_time"), updated}});
    }
    return data;
}

// Spins a local event loop for `ms` milliseconds so pending layout and paint events run before a
// grab; a blocking sleep would hold them back.
void let_it_paint(int ms = 300)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Grabs the widget's current rendering into a PNG at folder/name and reports the outcome on
// stdout. Callers turn the result into 0 or 1 for their failure count.
bool save(QWidget *widget, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool saved = widget->grab().save(path);
    QTextStream(stdout) << (saved ? QStringLiteral("saved ") : QStringLiteral("could not save ")) << path << Qt::endl;
    return saved;
}

// Fills the window as a settled session. It sets the filter lists, then the project list, then a
// policy with an empty project selection that keeps the last 120 versions and deletes older ones,
// and finally the entries.
void fill(nolvar::HistoryWindow &window, const DemoData &data)
{
    using namespace nolvar::history_policy;
    window.set_filter_options(data.ides, data.vendors, data.ide_ids, data.vendor_ids);
    window.set_filter_projects(data.projects);
    window.apply_sync_policy({{kSelectedProjectIds, QStringList()},
                              {kVersionPolicy, kPolicyLastN},
                              {kLastNVersions, 120},
                              {kDeleteOlderVersions, true}});
    window.set_history(data.entries);
}

} // namespace

// For each brand, builds two windows from the same DemoData. One is filled by fill and captured
// with the filters closed, then open. The other never gets set_filter_projects but does get a
// saved selection. Neither window is resized before its first capture, so the captures show the
// size the window picks on this screen. The suffix keeps runs at different screen scales in
// separate files.
int save_history_default_size_shots(const QString &output, const QString &fixture_path, const QString &suffix)
{
    const DemoData data = demo_data(fixture_path);
    const BrandEnvironment brands;
    int failures = 0;
    for (const QString &brand : {QStringLiteral("default"), QStringLiteral("drelk")}) {
        // Switched before the windows of this pass are constructed, so each capture in the pass is
        // made under this brand.
        brands.use(brand);
        // At the size it opens at on this screen, first with the filters closed: every column.
        nolvar::HistoryWindow window;
        fill(window, data);
        window.show();
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-closed-%1%2.png").arg(brand, suffix)) ? 0 : 1;
        // The combo below is found by object name and used without a check, so the open panel must
        // contain a child with exactly that name.
        window.table_panel()->filter_toggle_button()->click();
        auto *panel = window.filters_panel();
        panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))->setCurrentIndex(1);
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-opened-%1%2.png").arg(brand, suffix)) ? 0 : 1;

        // Before the cloud's project list arrives: the saved selection is kept. At the size it
        // opens at, then at the smallest size, each scrolled down to the summary.
        nolvar::HistoryWindow waiting;
        waiting.set_filter_options(data.ides, data.vendors, data.ide_ids, data.vendor_ids);
        // A selection holding one project id, with no project list ever set, gives the state in
        // which the selection is known but the projects are not.
        waiting.apply_sync_policy({{nolvar::history_policy::kSelectedProjectIds, QStringList{QStringLiteral("p")}}});
        waiting.set_history(data.entries);
        waiting.show();
        waiting.table_panel()->filter_toggle_button()->click();
        waiting.filters_panel()->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))->setCurrentIndex(1);
        for (const QString &name : {QStringLiteral("kept"), QStringLiteral("smallest-kept")}) {
            // The first pass keeps the opening size, and the second shrinks the window to its
            // minimum before painting.
            if (name == QStringLiteral("smallest-kept"))
                waiting.resize(waiting.minimumSize());
            let_it_paint();
            // The paint before this step gives the scroll area its final geometry. If no scroll
            // area has that name, the step is skipped and the capture shows the panel unscrolled.
            if (auto *scroll = waiting.filters_panel()->findChild<QScrollArea *>(QStringLiteral("historyFilterScroll")))
                scroll->ensureWidgetVisible(
                    waiting.filters_panel()->findChild<QWidget *>(QStringLiteral("select_visible_button")));
            let_it_paint();
            failures +=
                save(&waiting, output, QStringLiteral("history-window-%1-%2%3.png").arg(name, brand, suffix)) ? 0 : 1;
        }
    }
    return failures;
}

// Walks one window per brand through states that build on each other, capturing after a paint each
// time. The states are: 900x500, filters open with the first IDE ticked, 820 high, nothing ticked,
// ticked again with focus on Apply, and filters closed with focus on the table. Reordering the
// steps changes what later captures show.
int save_history_window_shots(const QString &output, const QString &fixture_path)
{
    const DemoData data = demo_data(fixture_path);
    const BrandEnvironment brands;
    int failures = 0;
    for (const QString &brand : {QStringLiteral("default"), QStringLiteral("drelk")}) {
        brands.use(brand);
        nolvar::HistoryWindow window;
        fill(window, data);
        window.resize(900, 500);
        window.show();
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-%1.png").arg(brand)) ? 0 : 1;

        window.table_panel()->filter_toggle_button()->click();
        auto *panel = window.filters_panel();
        panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))->setCurrentIndex(1);
        // Guarded, so a fixture without IDEs, which leaves the list empty, skips the tick instead
        // of touching a missing item.
        if (auto *ides = panel->findChild<QListWidget *>(QStringLiteral("ide_filter_list")); ides && ides->count())
            ides->item(0)->setCheckState(Qt::Checked);
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-filters-%1.png").arg(brand)) ? 0 : 1;
        // Taller, so that the version policy controls show below the lists as well.
        window.resize(window.width(), 820);
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-filters-tall-%1.png").arg(brand)) ? 0 : 1;

        // Nothing ticked: the hint instead of a count, Apply not offered; the keyboard focus on
        // the delete switch shows its ring.
        panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo"))->setCurrentIndex(0);
        panel->findChild<QPushButton *>(QStringLiteral("clear_visible_button"))->click();
        // The window is activated before the focus is set, so the focus lands in the active window
        // for the capture.
        window.activateWindow();
        if (auto *toggle = panel->findChild<QWidget *>(QStringLiteral("delete_older_versions_toggle")))
            toggle->setFocus(Qt::TabFocusReason);
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-nothing-ticked-%1.png").arg(brand)) ? 0 : 1;

        // Ticked again, the keyboard on Apply and then on the entries table.
        panel->findChild<QPushButton *>(QStringLiteral("select_visible_button"))->click();
        if (auto *apply = panel->findChild<QPushButton *>(QStringLiteral("historyApplyFilterButton")))
            apply->setFocus(Qt::TabFocusReason);
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-apply-focus-%1.png").arg(brand)) ? 0 : 1;
        // The height goes back to 500 with the width kept, so the table capture matches the size
        // of the first capture.
        window.resize(window.width(), 500);
        // The same toggle that opened the panel now closes it, leaving the table with the whole
        // width.
        window.table_panel()->filter_toggle_button()->click();
        window.table_panel()->entries_table()->setFocus(Qt::TabFocusReason);
        let_it_paint();
        failures += save(&window, output, QStringLiteral("history-window-table-focus-%1.png").arg(brand)) ? 0 : 1;
        // Closed here; the window is also destroyed at the end of each loop pass.
        window.close();
    }
    return failures;
}

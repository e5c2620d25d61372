// Fill times of the whole History window for a large history: set_history runs both filters,
// rebuilds the project checklist, fills the projects panel and shows the first project's entries.
// Offscreen unless another platform is chosen.
// Usage: bench_history_window [entries] [projects]

#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "widget_timing.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace nolvar;
using nolvar::bench::measure;
using nolvar::bench::Timing;

namespace {

// The entries and the project options both get their names from here, so the names in the two
// always match.
QString project_name(int p)
{
    return QStringLiteral("Project %1").arg(p, 3, 10, QLatin1Char('0'));
}

// Newest first, the projects interleaved, as the history database answers.
QList<HistoryEntry> make_history(int entry_count, int project_count)
{
    // Entry i belongs to project i % project_count. Odd entries carry the acme vendor and IDE and
    // even entries the bolt ones, so an IDE filter keeps about half of them.
    QList<HistoryEntry> entries;
    entries.reserve(entry_count);
    for (int i = 0; i < entry_count; ++i) {
        HistoryEntry entry;
        entry.project = project_name(i % project_count);
        entry.version = QStringLiteral("%1.%2.0").arg(i / project_count + 1).arg(i % 10);
        // Month and year are fixed and the day, hour and minute cycle: entry 13 gets "05/14/2024
        // 02:13 AM" (day 1 + 13 % 28, hour 1 + 13 % 12, minute 13 % 60).
        entry.timestamp = QStringLiteral("05/%1/2024 %2:%3 AM")
                              .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                              .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0'));
        entry.size = QStringLiteral("%1 KB").arg(100 + i % 900);
        entry.ide_type = i % 2 ? QStringLiteral("vendor-acme") : QStringLiteral("vendor-bolt");
        entry.ide_version = i % 2 ? QStringLiteral("ide-acme-studio") : QStringLiteral("ide-bolt-code");
        entry.path = QStringLiteral("/home/user/NOLVAR/%1/%2/station.zip").arg(entry.project, entry.version);
        entry.commit_message = QStringLiteral("Change number %1 of the line controller").arg(i);
        entries.append(entry);
    }
    return entries;
}

// One map per project, with the same name as in the entries. Odd p gets the acme vendor and IDE
// config and even p the bolt ones, and the update day cycles through 1 to 28.
QVariantList make_project_options(int project_count)
{
    QVariantList options;
    for (int p = 0; p < project_count; ++p)
        options.append(QVariantMap{
            {QStringLiteral("id"), QStringLiteral("id-%1").arg(p)},
            {QStringLiteral("name"), project_name(p)},
            {QStringLiteral("vendor_id"), p % 2 ? QStringLiteral("vendor-acme") : QStringLiteral("vendor-bolt")},
            {QStringLiteral("ide_config_id"),
             p % 2 ? QStringLiteral("ide-acme-studio") : QStringLiteral("ide-bolt-code")},
            {QStringLiteral("updated_time"),
             QStringLiteral("2024-05-%1T10:00:00Z").arg(1 + p % 28, 2, 10, QLatin1Char('0'))}});
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    nolvar::bench::use_offscreen_platform_by_default();
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const auto [entry_count, project_count] = nolvar::bench::history_size_from(arguments);
    constexpr int runs = 5;

    HistoryWindow window;
    window.set_filters_applied_callback([](const QVariantMap &) {});
    // The last two lists carry the same IDE and vendor ids that the generated entries and project
    // options use, so the filters have values to match against.
    window.set_filter_options({QStringLiteral("Acme Studio"), QStringLiteral("Bolt Code")},
                              {QStringLiteral("Acme"), QStringLiteral("Bolt")},
                              {QStringLiteral("ide-acme-studio"), QStringLiteral("ide-bolt-code")},
                              {QStringLiteral("vendor-acme"), QStringLiteral("vendor-bolt")});
    window.set_filter_projects(make_project_options(project_count));
    window.resize(1240, 700);
    window.show();
    // Lets the first show and layout finish before anything is timed.
    QCoreApplication::processEvents();

    const QList<HistoryEntry> history = make_history(entry_count, project_count);
    std::printf("History window: %d entries over %d projects, %d project options, platform %s, Qt %s\n", entry_count,
                project_count, project_count, qPrintable(QGuiApplication::platformName()), qVersion());

    auto *panel = window.filters_panel();
    auto *filter_type = panel->findChild<QComboBox *>(QStringLiteral("filter_type_combo"));
    auto *ides = panel->findChild<QListWidget *>(QStringLiteral("ide_filter_list"));
    std::vector<Timing> plain, ide_filtered, time_filtered, ticks;
    for (int run = 0; run < runs; ++run) {
        // Going by the labels reported below, combo index 0 is no filter type, 1 the IDE filter
        // and 3 From Time. Each run resets to 0 first, so every run starts from the same state.
        filter_type->setCurrentIndex(0);
        plain.push_back(measure(window, [&] { window.set_history(history); }));
        filter_type->setCurrentIndex(1);
        // The first IDE is ticked outside the measurement, so the timed set_history runs with a
        // selection in force.
        ides->item(0)->setCheckState(Qt::Checked);
        ide_filtered.push_back(measure(window, [&] { window.set_history(history); }));
        // Unticking is timed on its own and reported as a rerun of both filters with a checklist
        // rebuild. It also leaves the list unticked for the next run's tick.
        ticks.push_back(measure(window, [&] { ides->item(0)->setCheckState(Qt::Unchecked); }));
        filter_type->setCurrentIndex(3);
        time_filtered.push_back(measure(window, [&] { window.set_history(history); }));
    }
    nolvar::bench::report("set_history, no filter type", plain, 52);
    nolvar::bench::report("set_history, IDE filter with a tick", ide_filtered, 52);
    nolvar::bench::report("set_history, From Time filter", time_filtered, 52);
    nolvar::bench::report("one IDE tick (both filters, checklist rebuild)", ticks, 52);
    return 0;
}

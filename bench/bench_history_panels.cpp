// Fill times of the History window's projects and entries panels for a large history, on the
// offscreen platform unless another is chosen.
// Usage: bench_history_panels [entries] [projects] [rows measured for column widths]
// The third argument overrides how many rows the table measures to size its columns to their
// contents (Qt's resizeContentsPrecision, 1000 by default; 0 means the visible rows only).
// Prints, for each step, the time of the call and the time until the panels were laid out and
// painted again (the user waits for both).

#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_styling.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/renderer.h"
#include "widget_timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace nolvar;
using nolvar::bench::measure;
using nolvar::bench::Timing;

namespace {

// Builds the projects first, named with a three-digit zero-padded index ("Project 007"), then
// deals the entries out round-robin, so every project gets entry_count / project_count entries,
// give or take one; project_count must be above zero, since the loop below divides by it.
GroupedHistory make_history(int entry_count, int project_count)
{
    GroupedHistory grouped;
    for (int p = 0; p < project_count; ++p)
        grouped.append({QStringLiteral("Project %1").arg(p, 3, 10, QLatin1Char('0')), {}});
    for (int i = 0; i < entry_count; ++i) {
        // Entry i goes to project i % project_count; the structured binding refers into grouped,
        // so each append lands in that project's list.
        auto &[project, entries] = grouped[i % project_count];
        HistoryEntry entry;
        entry.project = project;
        // Worked example with 4 projects: entry 9 goes to project 1 with version "3.9.0" (9 / 4 +
        // 1 = 3, 9 % 10 = 9), day 10 and minute 09.
        entry.version = QStringLiteral("%1.%2.0").arg(i / project_count + 1).arg(i % 10);
        entry.timestamp = QStringLiteral("2024-05-%1 10:%2:00")
                              .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0'));
        entry.size = QStringLiteral("%1 KB").arg(100 + i % 900);
        entry.ide_type = QStringLiteral("vendor-acme");
        entry.ide_version = QStringLiteral("ide-acme-studio");
        // The path is built from the project name and the version, so two entries share a path
        // only when they share both.
        entry.path = QStringLiteral("/home/user/NOLVAR/%1/%2/station.zip").arg(project, entry.version);
        entry.commit_message = QStringLiteral("Change number %1 of the line controller").arg(i);
        entries.append(entry);
    }
    return grouped;
}

// Flattens project by project, so the result holds all of project 0's entries, then all of project
// 1's, and not the order they were generated in.
QList<HistoryEntry> all_entries(const GroupedHistory &grouped)
{
    QList<HistoryEntry> entries;
    for (const auto &[project, project_entries] : grouped)
        entries.append(project_entries);
    return entries;
}

} // namespace

int main(int argc, char *argv[])
{
    nolvar::bench::use_offscreen_platform_by_default();
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const auto [entry_count, project_count] = nolvar::bench::history_size_from(arguments);
    constexpr int runs = 5;

    QWidget window;
    QtSchemaRenderer renderer;
    renderer.make_all(history_schema());
    // Both panels wrap widgets that the renderer built from history_schema, found by object name.
    auto *projects = new HistoryProjectsPanel(renderer.get_as<QLabel>(QStringLiteral("projects_label")),
                                              renderer.get_as<QListWidget>(QStringLiteral("project_list")));
    auto *table = new HistoryTablePanel(renderer.get_as<QLabel>(QStringLiteral("entries_label")),
                                        renderer.get_as<QTableWidget>(QStringLiteral("history_table")));
    auto *layout = new QHBoxLayout(&window);
    layout->addWidget(projects, 1);
    layout->addWidget(table, 3);
    // A third argument that is not a number converts to 0, which limits the column sizing to the
    // visible rows.
    if (arguments.size() > 3)
        table->entries_table()->horizontalHeader()->setResizeContentsPrecision(arguments.at(3).toInt());
    apply_history_styles(&window);
    window.resize(1240, 700);
    window.show();
    // Lets the first show and layout finish, so none of their cost falls into the first
    // measurement.
    QCoreApplication::processEvents();

    const GroupedHistory history = make_history(entry_count, project_count);
    const QList<HistoryEntry> everything = all_entries(history);
    // What the History window does when a project becomes current.
    QObject::connect(projects, &HistoryProjectsPanel::project_selection_changed, table,
                     [&](QListWidgetItem *current, QListWidgetItem *) {
                         if (!current) {
                             table->clear_entries();
                             return;
                         }
                         // The project name is stored under Qt::UserRole on the list item. The
                         // loop has no break, so a repeated name would fill the table once for
                         // each match.
                         const QString project = current->data(Qt::UserRole).toString();
                         for (const auto &[name, entries] : history) {
                             if (name == project) {
                                 table->set_entries_title_for_project(project);
                                 table->populate_entries(entries);
                             }
                         }
                     });

    // The precision is read back from the header, so the printout shows the value in effect
    // whether or not it was overridden.
    std::printf("History panels: %d entries over %d projects, %d rows measured for column widths, platform %s, "
                "Qt %s\n",
                entry_count, project_count, table->entries_table()->horizontalHeader()->resizeContentsPrecision(),
                qPrintable(QGuiApplication::platformName()), qVersion());

    std::vector<Timing> project_fills, full_fills, refills, switches;
    // Each run fills the projects panel, then clears the table and lets that settle so the first
    // entries fill starts from an empty table; the second fill then lands on a full one.
    for (int run = 0; run < runs; ++run) {
        project_fills.push_back(measure(window, [&] { projects->populate_projects(history); }));
        table->clear_entries();
        QCoreApplication::processEvents();
        full_fills.push_back(measure(window, [&] { table->populate_entries(everything); }));
        refills.push_back(measure(window, [&] { table->populate_entries(everything); }));
        // Up to ten switches per run, so switches collects runs × min(10, project_count) timings.
        // The rows are spread by a stride of 37: with 50 projects they are 0, 37, 24, 11, 48, 35,
        // 22, 9, 46, 33.
        for (int row = 0; row < std::min(10, project_count); ++row)
            switches.push_back(
                measure(window, [&] { projects->project_list()->setCurrentRow((row * 37) % project_count); }));
    }
    nolvar::bench::report("projects panel, all projects", project_fills, 44);
    nolvar::bench::report("entries table, every entry, from empty", full_fills, 44);
    nolvar::bench::report("entries table, every entry, over a full one", refills, 44);
    nolvar::bench::report("switch the selected project", switches, 44);
    return 0;
}

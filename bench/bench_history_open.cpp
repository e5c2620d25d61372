// The History window handed the whole history in memory, over a real history database file (made
// by make_history): opening it (reading and converting every row, filling, painting), switching to
// the largest project, and scrolling one page. The application reads the database a page at a
// time instead (bench_history_query); this is the cost that way avoids, for comparison. Prints wall times and the
// process's peak memory. Offscreen unless another platform is chosen. Usage: bench_history_open DB_PATH

#include "sqlite_project_database.h"
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "widget_timing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <cstdio>

using namespace nolvar;
using nolvar::bench::measure;
using nolvar::bench::peak_rss_mb;
using nolvar::bench::Timing;

namespace {

void print(const char *what, const Timing &timing)
{
    std::printf("%-52s %9.1f ms painted (%9.1f ms call), peak RSS %7.1f MB\n", what, timing.painted_ms, timing.call_ms,
                peak_rss_mb());
}

} // namespace

int main(int argc, char *argv[])
{
    nolvar::bench::use_offscreen_platform_by_default();
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_history_open DB_PATH\n");
        return 2;
    }
    SQLiteProjectDatabase database(arguments[1]);
    HistoryWindow window;
    window.set_filters_applied_callback([](const QVariantMap &) {});
    window.resize(1240, 700);

    print("open: read, convert, fill and paint", measure(window, [&] {
              QList<HistoryEntry> entries;
              for (const QVariantMap &row : database.get_history())
                  entries.append(HistoryGateway::to_entry(SyncEngine::to_display_row(row)));
              window.set_history(entries);
              window.show();
          }));
    QListWidget *projects = window.projects_panel()->project_list();
    const int largest = nolvar::bench::project_row(*projects);
    print("switch to the largest project", measure(window, [&] { projects->setCurrentRow(largest); }));
    auto *view = window.table_panel()->findChild<QAbstractItemView *>();
    if (view) {
        QScrollBar *bar = view->verticalScrollBar();
        print("scroll one page", measure(window, [&] { bar->setValue(bar->value() + bar->pageStep()); }));
    }
    return 0;
}

// The History window on a history database made by make_history, as the application opens it:
// the projects list from one grouped query with the first page, switching to the largest project,
// scrolling a page, and the project search of the filters panel, each laid out and painted,
// median of 5 runs; then the same scrolling while another thread records versions as a sync
// does, with the time of each frame and of each recorded version, to show that neither side
// waits for the other.
// Usage: bench_history_query DB_PATH [LARGEST_PROJECT_NAME]
// Offscreen unless another platform is chosen. The file gains a few hundred versions of a
// project named "bench-concurrent".

#include "sqlite_project_database.h"
#include "ui/client_mvp/presenter/data_sources/database_history_listing.h"
#include "ui/client_mvp/view/qt/projects_view/history_filters_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_model.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_window.h"
#include "widget_timing.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <cstdio>

using namespace nolvar;
using nolvar::bench::measure;
using nolvar::bench::peak_rss_mb;
using nolvar::bench::Timing;

namespace {

double median_painted(const std::vector<Timing> &runs)
{
    std::vector<double> painted;
    for (const Timing &run : runs)
        painted.push_back(run.painted_ms);
    return nolvar::bench::median(painted);
}

void print(const char *what, const std::vector<Timing> &runs)
{
    std::printf("%-44s %8.1f ms painted (median of %zu), peak RSS %6.1f MB\n", what, median_painted(runs), runs.size(),
                peak_rss_mb());
}

struct Percentiles {
    double median;
    double worst;
};

Percentiles spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

} // namespace

int main(int argc, char *argv[])
{
    nolvar::bench::use_offscreen_platform_by_default();
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_history_query DB_PATH [LARGEST_PROJECT_NAME]\n");
        return 2;
    }
    const QString db_path = arguments.at(1);
    const QString largest = arguments.size() > 2 ? arguments.at(2) : QStringLiteral("Pump Pump 0");

    std::unique_ptr<HistoryWindow> window;
    std::vector<Timing> open, switching, scrolling, search;
    for (int run = 0; run < 5; ++run) {
        window = std::make_unique<HistoryWindow>();
        window->set_filters_applied_callback([](const QVariantMap &) {});
        window->resize(1240, 700);
        open.push_back(measure(*window, [&] {
            window->set_history_listing(std::make_shared<DatabaseHistoryListing>(db_path));
            window->show();
        }));
        QListWidget *projects = window->projects_panel()->project_list();
        const int largest_row = nolvar::bench::project_row(*projects, largest);
        switching.push_back(measure(*window, [&] { projects->setCurrentRow(largest_row); }));
        QScrollBar *bar = window->table_panel()->entries_table()->verticalScrollBar();
        // A page well inside the project, past the first fetched rows.
        for (int page = 0; page < 20; ++page)
            measure(*window, [&] { bar->setValue(bar->maximum()); });
        scrolling.push_back(measure(*window, [&] { bar->setValue(bar->value() + bar->pageStep()); }));
        // The project search of the filters panel, over the history's project names.
        window->table_panel()->filter_toggle_button()->click();
        auto *search_input = window->filters_panel()->findChild<QLineEdit *>(QStringLiteral("project_search_input"));
        search.push_back(measure(*window, [&] { search_input->setText(QStringLiteral("al")); }));
    }
    HistoryTableModel *model = window->table_panel()->entries_model();
    std::printf("%d projects, %d rows of '%s' loaded after scrolling\n",
                window->projects_panel()->project_list()->count(), model->loaded_rows(), qPrintable(largest));
    print("open: grouped projects, first page, painted", open);
    print("switch to the largest project, painted", switching);
    print("scroll one page in it, painted", scrolling);
    print("search \"al\" over the project names, painted", search);
    QTableView *view = window->table_panel()->entries_table();
    const auto listing = std::make_shared<DatabaseHistoryListing>(db_path);

    // Frames while a sync records versions on its own connection, and the other way round.
    const auto scroll_frames = [&](int frames) {
        std::vector<double> times;
        QScrollBar *bar = view->verticalScrollBar();
        window->table_panel()->show_entry_pages(listing->pages(largest));
        for (int frame = 0; frame < frames; ++frame)
            times.push_back(measure(*window, [&] {
                                bar->setValue(frame % 10 == 9 ? bar->maximum() : bar->value() + bar->pageStep());
                            }).painted_ms);
        return times;
    };
    const Percentiles alone = spread(scroll_frames(300));

    std::atomic<bool> stop{false};
    std::vector<double> writes;
    std::unique_ptr<QThread> writer(QThread::create([&] {
        SQLiteProjectDatabase database(db_path);
        database.save_project({QStringLiteral("bench-concurrent"), QStringLiteral("bench-concurrent"),
                               QStringLiteral("vendor-0"), QStringLiteral("ide-config-0"),
                               QStringLiteral("2020-01-01T00:00:00Z")});
        const QDateTime start = QDateTime::currentDateTimeUtc();
        for (int i = 0; !stop.load(); ++i) {
            ProjectVersion version{QStringLiteral("bench-concurrent-%1-%2").arg(start.toMSecsSinceEpoch()).arg(i),
                                   QString::number(i),
                                   QStringLiteral("model.zip"),
                                   1024,
                                   QStringLiteral("https://cloud.example/c/%1").arg(i),
                                   start.addSecs(i).toString(Qt::ISODate)};
            QElapsedTimer timer;
            timer.start();
            database.save_version(QStringLiteral("bench-concurrent"), version,
                                  QStringLiteral("/storage/bench-concurrent/%1/model.zip").arg(i));
            writes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            QThread::msleep(2);
        }
    }));
    writer->start();
    const Percentiles shared = spread(scroll_frames(300));
    stop = true;
    writer->wait();
    const Percentiles write_times = spread(writes);
    std::printf("scroll frames alone:             median %6.1f ms, worst %6.1f ms\n", alone.median, alone.worst);
    std::printf("scroll frames during the writes: median %6.1f ms, worst %6.1f ms\n", shared.median, shared.worst);
    std::printf("%zu versions recorded while scrolling: median %6.2f ms, worst %6.2f ms each\n", writes.size(),
                write_times.median, write_times.worst);
    std::printf("peak RSS %.1f MB\n", peak_rss_mb());
    return 0;
}

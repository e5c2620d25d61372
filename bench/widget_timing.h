#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <vector>

// Timing of one widget operation for the window benchmarks: the call alone, and until the event
// loop has laid out and painted what the call changed.
namespace nolvar::bench {

struct Timing {
    double call_ms;
    double painted_ms;
};

inline Timing measure(QWidget &window, const std::function<void()> &step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    const double call_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    window.repaint();
    return {call_ms, static_cast<double>(timer.nsecsElapsed()) / 1e6};
}

// The largest resident set the process has had so far, in MB.
inline double peak_rss_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The row of the projects list that stands for `project` (its user-role data), else the first.
// make_history gives its first project, "Pump Pump 0", the most versions.
inline int project_row(const QListWidget &list, const QString &project = QStringLiteral("Pump Pump 0"))
{
    for (int row = 0; row < list.count(); ++row)
        if (list.item(row)->data(Qt::UserRole).toString() == project)
            return row;
    return 0;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One line: the medians of the call and of the painted time over the runs.
inline void report(const char *what, const std::vector<Timing> &runs, int label_width)
{
    std::vector<double> calls, painted;
    for (const Timing &run : runs) {
        calls.push_back(run.call_ms);
        painted.push_back(run.painted_ms);
    }
    std::printf("%-*s call %8.1f ms   laid out and painted %8.1f ms   (median of %zu)\n", label_width, what,
                median(calls), median(painted), runs.size());
}

// The history size a window benchmark fills: "<entries> <projects>" from the command line,
// 10,000 entries over 200 projects by default.
struct HistorySize {
    int entries;
    int projects;
};

inline HistorySize history_size_from(const QStringList &arguments)
{
    const int entries = arguments.size() > 1 ? arguments.at(1).toInt() : 10000;
    const int projects = std::max(1, arguments.size() > 2 ? arguments.at(2).toInt() : 200);
    return {entries, projects};
}

// Offscreen unless the caller chose a platform; call before the QApplication exists.
inline void use_offscreen_platform_by_default()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace nolvar::bench

#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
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

} // namespace nolvar::bench

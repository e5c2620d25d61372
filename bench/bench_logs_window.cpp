// The Logs window following a busy log: appends lines to a log file in bursts, lets the window
// take each burst in one tick (as its one-second timer does) and paint it, and prints the time per
// tick and the process's memory. Usage: bench_logs_window [lines] [lines per tick] [--find TEXT]
// --find keeps a search for TEXT on while the lines arrive, its matches counted at every tick.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"
#include "ui/client_mvp/presenter/logs_presenter.h"
#include "ui/client_mvp/view/qt/logs_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Resident and peak resident memory in KiB from /proc (Linux); -1 elsewhere.
struct Memory {
    long rss_kib = -1;
    long peak_kib = -1;
};

Memory process_memory()
{
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return memory;
    const QStringList lines = QString::fromLatin1(status.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 2)
            continue;
        if (fields.at(0) == QStringLiteral("VmRSS:"))
            memory.rss_kib = fields.at(1).toLong();
        else if (fields.at(0) == QStringLiteral("VmHWM:"))
            memory.peak_kib = fields.at(1).toLong();
    }
    return memory;
}

QByteArray log_lines(int first, int count)
{
    QByteArray bytes;
    for (int line = first; line < first + count; ++line)
        bytes += "2026-12-15 14:00:00,123 | INFO    | SyncFlow [Engine -> ProjectManager]: benchmark line " +
                 QByteArray::number(line) + " of a busy sync, project 'Conveyor Line PLC' version 1.2.0\n";
    return bytes;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

double mib(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString find;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--find")); at >= 0 && at + 1 < arguments.size()) {
        find = arguments.at(at + 1);
        arguments.remove(at, 2);
    }
    const int total_lines = arguments.value(0, QStringLiteral("200000")).toInt();
    const int lines_per_tick = std::max(1, arguments.value(1, QStringLiteral("1000")).toInt());
    if (total_lines <= 0) {
        std::fprintf(stderr, "usage: bench_logs_window [lines] [lines per tick] [--find TEXT]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nolvar_sync.log"));
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    log.write(log_lines(0, 100));
    log.flush();

    nolvar::LogsPresenter presenter{nolvar::FileLogRepository(path)};
    nolvar::LogsWindow window(presenter);
    window.show();
    window.search_input()->setText(find);
    window.refresh_timer()->stop(); // ticks are driven below, back to back
    QCoreApplication::processEvents();
    const Memory before = process_memory();

    std::vector<double> tick_ms;
    Memory after_first_tenth;
    QElapsedTimer total;
    total.start();
    // CPU time as well as wall time: on a busy machine the wall figures mostly measure the others.
    const std::clock_t cpu_start = std::clock();
    for (int written = 0; written < total_lines; written += lines_per_tick) {
        const int count = std::min(lines_per_tick, total_lines - written);
        log.write(log_lines(100 + written, count));
        log.flush();
        QElapsedTimer tick;
        tick.start();
        window.append_new();
        QCoreApplication::processEvents(); // layout and paint, as the event loop would after a tick
        tick_ms.push_back(static_cast<double>(tick.nsecsElapsed()) / 1e6);
        if (after_first_tenth.rss_kib < 0 && written + count >= total_lines / 10)
            after_first_tenth = process_memory();
    }
    const double total_s = static_cast<double>(total.nsecsElapsed()) / 1e9;
    const double cpu_ms_per_tick =
        static_cast<double>(std::clock() - cpu_start) * 1000.0 / CLOCKS_PER_SEC / static_cast<double>(tick_ms.size());
    const Memory after = process_memory();

    std::printf("Logs window following %d appended lines, %d per tick (%zu ticks)%s\n", total_lines, lines_per_tick,
                tick_ms.size(), find.isEmpty() ? "" : qPrintable(QStringLiteral(", searching for '%1'").arg(find)));
    std::printf("  time per tick: median %.2f ms, p95 %.2f ms, max %.2f ms; all ticks %.2f s\n",
                percentile(tick_ms, 0.5), percentile(tick_ms, 0.95), percentile(tick_ms, 1.0), total_s);
    std::printf("  process CPU time per tick (mean, writing the log included): %.2f ms\n", cpu_ms_per_tick);
    std::printf("  shown lines at the end: %d\n", window.logs_text()->document()->blockCount());
    if (!find.isEmpty())
        std::printf("  matches at the end: %s\n", qPrintable(window.match_count_label()->text()));
    std::printf("  resident memory: %.1f MiB before, %.1f MiB after a tenth of the lines, %.1f MiB at the end\n",
                mib(before.rss_kib), mib(after_first_tenth.rss_kib), mib(after.rss_kib));
    std::printf("  peak resident memory: %.1f MiB\n", mib(after.peak_kib));
    std::printf("  status: %s\n", qPrintable(window.status_label()->text()));
    return 0;
}

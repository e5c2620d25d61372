/*
 * Turns a progress snapshot into text for the user: a short line for the tray, and a longer one
 * for the terminal with bytes, rate and time left. Both give a service wait first, then the cases
 * where there is nothing to count, then the version count. The byte, rate and duration helpers
 * format the numbers.
 */
#include "sync_progress_text.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>

namespace nolvar {

namespace {

QString looking_text()
{
    return QStringLiteral("Syncing: looking for new versions");
}

QString versions_text(const SyncProgressSnapshot &progress)
{
    // "version" only when exactly one is chosen: "Syncing: 0 of 1 version".
    return QStringLiteral("Syncing: %1 of %2 %3")
        .arg(progress.versions_done)
        .arg(progress.versions_chosen)
        .arg(progress.versions_chosen == 1 ? QStringLiteral("version") : QStringLiteral("versions"));
}

// Nothing to count yet, or nothing to count at all: the text says which instead of "0 of 0".
std::optional<QString> countless_text(const SyncProgressSnapshot &progress)
{
    if (progress.versions_chosen > 0)
        return std::nullopt;
    return progress.all_listed ? QStringLiteral("Syncing: no new versions") : looking_text();
}

} // namespace

QString byte_count_text(qint64 bytes)
{
    // Decimal units, 1000 apiece, up to PB.
    static const std::array<const char *, 6> kUnits{"B", "kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(std::max<qint64>(0, bytes));
    std::size_t unit = 0;
    // The cutoff is 999.5 so that nothing prints as "1000". For example, 999,600 B becomes 999.6
    // kB and then 0.9996 MB, which prints as "1.0 MB".
    while (value >= 999.5 && unit + 1 < kUnits.size()) {
        value /= 1000.0;
        ++unit;
    }
    // Three figures at most: "1.5 GB", "35 MB", "420 MB"; bytes are whole.
    const int decimals = unit > 0 && value < 9.95 ? 1 : 0;
    // 1,540,000 B gives "1.5 MB". A value of 9.96 MB would round to "10.0" with one decimal, so it
    // takes none and prints "10 MB".
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1StringView(kUnits[unit]);
}

QString byte_rate_text(double bytes_per_second)
{
    // Negative rates read as 0; the rest are rounded to whole bytes per second.
    return byte_count_text(std::llround(std::max(0.0, bytes_per_second))) + QStringLiteral("/s");
}

QString duration_text(double seconds)
{
    // Rounded up, so 0.2 s reads "0:01". 125 s gives "2:05", and 3725 s gives "1:02:05".
    const qint64 total = static_cast<qint64>(std::ceil(std::max(0.0, seconds)));
    const QLatin1Char zero('0');
    if (total >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg(total / 60 % 60, 2, 10, zero)
            .arg(total % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, zero);
}

QString service_wait_text(const QDateTime &until_utc)
{
    return QStringLiteral("The cloud asked to wait; continuing at %1")
        .arg(until_utc.toLocalTime().toString(QStringLiteral("HH:mm")));
}

QString tray_progress_text(const SyncProgressSnapshot &progress)
{
    if (progress.service_wait_until.isValid())
        return service_wait_text(progress.service_wait_until);
    if (const std::optional<QString> countless = countless_text(progress))
        return *countless;
    QString text = versions_text(progress);
    // The rate is added only once some bytes have arrived.
    if (progress.bytes_received > 0)
        text += QStringLiteral(", ") + byte_rate_text(progress.bytes_per_second);
    return text;
}

QString terminal_progress_text(const SyncProgressSnapshot &progress)
{
    if (progress.service_wait_until.isValid())
        return service_wait_text(progress.service_wait_until);
    if (const std::optional<QString> countless = countless_text(progress))
        return *countless;
    // " so far" marks totals that can still grow while listings come in.
    QStringList parts{versions_text(progress) + (progress.all_listed ? QString() : QStringLiteral(" so far"))};
    QString bytes = byte_count_text(progress.bytes_received);
    // "of" the expected total is shown only when it is final and non-zero.
    if (progress.all_listed && progress.bytes_expected > 0)
        bytes += QStringLiteral(" of ") + byte_count_text(progress.bytes_expected);
    parts.append(bytes);
    if (progress.bytes_received > 0)
        parts.append(byte_rate_text(progress.bytes_per_second));
    // The time left appears only when seconds_left can give one.
    if (const std::optional<double> left = progress.seconds_left())
        parts.append(duration_text(*left) + QStringLiteral(" left"));
    return parts.join(QStringLiteral(", "));
}

} // namespace nolvar

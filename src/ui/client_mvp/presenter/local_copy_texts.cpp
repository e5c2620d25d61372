/*
 * Builds the English texts that report a local copy check and a repair: summaries, a notification,
 * per-state labels and keys, and a detail line for each finding. Counts are written with a fixed
 * US English locale, and "version" becomes plural for every count except 1. summary() lists only
 * the categories with a nonzero count, joined by commas, and notification() adds a repair prompt
 * to it when something can be repaired. The label and key of a finding's state and its detail text
 * are chosen by a switch on the state.
 */
#include "ui/client_mvp/presenter/local_copy_texts.h"

#include "local_copy_repair.h"

#include <QLocale>
#include <QStringList>

namespace nolvar::local_copy_texts {

namespace {

QString number(qint64 n)
{
    // A fixed locale makes numbers read the same on every system, with group separators, e.g.
    // 12345 as "12,345".
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

QString versions(qint64 n)
{
    // The singular is used only for exactly 1, so 0 gives "0 versions".
    return number(n) + (n == 1 ? QStringLiteral(" version") : QStringLiteral(" versions"));
}

} // namespace

QString summary(const LocalCopyReport &report)
{
    const int total = report.versions_checked;
    // When nothing is wrong, the text depends only on the total: 0 gives "No versions are recorded
    // yet", 1 gives the singular sentence, and anything else gives "All N versions are intact".
    if (report.whole()) {
        if (total == 0)
            return QStringLiteral("No versions are recorded yet");
        return total == 1 ? QStringLiteral("The 1 version is intact")
                          : QStringLiteral("All %1 versions are intact").arg(number(total));
    }
    QStringList parts;
    // Zero counts are skipped, so only the categories that occur are listed.
    const auto add = [&parts](int count, const QString &what) {
        if (count <= 0)
            return;
        // The first part names what is counted: "2 versions changed, 1 missing".
        parts.append((parts.isEmpty() ? versions(count) : number(count)) + u' ' + what);
    };
    add(report.changed(), QStringLiteral("changed"));
    add(report.count(CopyFinding::State::Missing), QStringLiteral("missing"));
    add(report.count(CopyFinding::State::Unreadable), QStringLiteral("unreadable"));
    add(report.count(CopyFinding::State::NoChecksum), QStringLiteral("without a checksum yet"));
    // Files without a version name are counted in files, not versions, and always come last.
    const int unnamed = static_cast<int>(report.unnamed_files.size());
    if (unnamed > 0)
        parts.append(number(unnamed) + (unnamed == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
                     QStringLiteral(" no version names"));
    return parts.join(QStringLiteral(", "));
}

QString notification(const LocalCopyReport &report)
{
    const QString text = summary(report);
    // The prompt is added only when the report counts something repairable, after an em dash.
    return report.repairable() > 0 ? text + QStringLiteral(" \u2014 Repair?") : text;
}

QString repair_summary(const LocalCopyRepairResult &result)
{
    // Every version the repair was asked to handle lands in exactly one of the three lists, so
    // their sizes add up to the number asked.
    const int asked = static_cast<int>(result.repaired.size() + result.unrepaired.size() + result.not_moved.size());
    if (asked == 0)
        return QStringLiteral("Nothing to repair: no recorded version is missing or changed");
    const int repaired = static_cast<int>(result.repaired.size());
    if (repaired == asked)
        return versions(repaired) + QStringLiteral(" repaired");
    // With 5 asked and 3 repaired this gives "3 of 5 versions repaired; 2 could not be (see the
    // log)".
    return QStringLiteral("%1 of %2 repaired; %3 could not be (see the log)")
        .arg(number(repaired), versions(asked), number(asked - repaired));
}

QString state_label(CopyFinding::State state)
{
    switch (state) {
    case CopyFinding::State::Intact:
        return QStringLiteral("OK");
    case CopyFinding::State::NoChecksum:
        return QStringLiteral("NO CHECKSUM");
    case CopyFinding::State::Missing:
        return QStringLiteral("MISSING");
    case CopyFinding::State::SizeChanged:
    // A size change and a checksum change share one label; state_key() tells them apart.
    case CopyFinding::State::ChecksumChanged:
        return QStringLiteral("CHANGED");
    case CopyFinding::State::Unreadable:
        return QStringLiteral("UNREADABLE");
    }
    // Reached only for a value outside the enum, which gets an empty label.
    return {};
}

// One lowercase key with underscores per state, so SizeChanged and ChecksumChanged stay distinct
// here, unlike in state_label().
QString state_key(CopyFinding::State state)
{
    switch (state) {
    case CopyFinding::State::Intact:
        return QStringLiteral("intact");
    case CopyFinding::State::NoChecksum:
        return QStringLiteral("no_checksum");
    case CopyFinding::State::Missing:
        return QStringLiteral("missing");
    case CopyFinding::State::SizeChanged:
        return QStringLiteral("size_changed");
    case CopyFinding::State::ChecksumChanged:
        return QStringLiteral("checksum_changed");
    case CopyFinding::State::Unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

QString detail(const CopyFinding &finding)
{
    switch (finding.state) {
    case CopyFinding::State::Intact:
        return QString();
    case CopyFinding::State::NoChecksum:
        return QStringLiteral("no checksum yet: recorded before checksums were; 'nolvar-sync verify --record' records "
                              "it from the file as it is");
    case CopyFinding::State::Missing:
        return QStringLiteral("no file at its location");
    case CopyFinding::State::SizeChanged:
        // The size found on disk comes first, then the recorded size.
        return QStringLiteral("size %1 bytes, recorded %2 bytes")
            .arg(number(finding.actual_size), number(finding.copy.file_size));
    case CopyFinding::State::ChecksumChanged:
        return QStringLiteral("its bytes differ from those recorded (SHA-256 %1, recorded %2)")
            .arg(finding.actual_sha256, finding.copy.sha256);
    case CopyFinding::State::Unreadable:
        // The error text is inserted as it was recorded.
        return QStringLiteral("cannot be read: %1").arg(finding.error);
    }
    return {};
}

} // namespace nolvar::local_copy_texts

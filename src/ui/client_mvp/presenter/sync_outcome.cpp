#include "ui/client_mvp/presenter/sync_outcome.h"

#include "project_manager.h"

#include <QTime>

namespace nolvar {
namespace {

SyncOutcome failure_of(const SyncFailureFacts &facts, int stored_versions)
{
    const SyncFailureCause cause = classify_sync_failure(facts);
    return {SyncOutcome::Kind::Failed, stored_versions, cause.sentence, cause.act_in};
}

// The cause as a sentence of its own.
QString as_sentence(const QString &cause)
{
    if (cause.isEmpty())
        return cause;
    const bool ended = cause.endsWith(u'.') || cause.endsWith(u'?');
    return cause.at(0).toUpper() + cause.mid(1) + (ended ? QString() : QStringLiteral("."));
}

QString versions_text(int count)
{
    if (count <= 0)
        return QStringLiteral("no new versions");
    return count == 1 ? QStringLiteral("1 new version") : QStringLiteral("%1 new versions").arg(count);
}

} // namespace

SyncOutcome SyncOutcome::of(const SyncReport &report)
{
    if (!report.ran)
        return {Kind::NotConfigured, 0, QString()};
    // A missing storage folder is said in the cycle's own words, and fixed in Settings (or by
    // connecting the drive).
    if (!report.storage_folder_error.isEmpty()) {
        const QString &error = report.storage_folder_error;
        return {Kind::Failed, report.saved_versions, error.left(1).toLower() + error.mid(1), UserWindow::Settings};
    }
    if (report.had_failures())
        return failure_of({report.listing_errors, report.failed_listings, report.failed_versions, QString()},
                          report.saved_versions);
    if (report.paused)
        return {Kind::Paused, report.saved_versions, QString()};
    return {Kind::Succeeded, report.saved_versions, QString()};
}

SyncOutcome SyncOutcome::failed(const QString &error_text)
{
    SyncFailureFacts facts;
    facts.thrown_error = error_text;
    return failure_of(facts, 0);
}

QString last_sync_line(const SyncOutcome &outcome, const QTime &local_time)
{
    const QString prefix = QStringLiteral("Last sync ") + local_time.toString(QStringLiteral("HH:mm"));
    switch (outcome.kind) {
    case SyncOutcome::Kind::Failed:
        return prefix + QStringLiteral(" failed: ") + outcome.cause;
    case SyncOutcome::Kind::NotConfigured:
        return prefix + QStringLiteral(": nothing synced; fill in Settings first");
    case SyncOutcome::Kind::Skipped:
        return prefix + QStringLiteral(": skipped; another sync was running");
    case SyncOutcome::Kind::Paused:
        return prefix + QStringLiteral(" paused: ") + versions_text(outcome.stored_versions) +
               QStringLiteral("; the rest follows when syncing resumes");
    case SyncOutcome::Kind::Succeeded:
        break;
    }
    return prefix + QStringLiteral(": ") + versions_text(outcome.stored_versions);
}

std::optional<Notification> SyncNotificationPolicy::on_outcome(const SyncOutcome &outcome, bool summaries_enabled)
{
    switch (outcome.kind) {
    case SyncOutcome::Kind::Failed:
        if (failure_notified_)
            return std::nullopt;
        failure_notified_ = true;
        return Notification{QStringLiteral("Sync failed"), as_sentence(outcome.cause), true, outcome.act_in};
    case SyncOutcome::Kind::Succeeded:
        failure_notified_ = false;
        if (!summaries_enabled || outcome.stored_versions <= 0)
            return std::nullopt;
        return Notification{QStringLiteral("Sync finished"),
                            outcome.stored_versions == 1
                                ? QStringLiteral("1 new version stored")
                                : QStringLiteral("%1 new versions stored").arg(outcome.stored_versions),
                            false, UserWindow::History};
    case SyncOutcome::Kind::NotConfigured:
    case SyncOutcome::Kind::Skipped:
    case SyncOutcome::Kind::Paused:
        break;
    }
    return std::nullopt;
}

} // namespace nolvar

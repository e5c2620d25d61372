/*
 * Turns a finished sync's report into a SyncOutcome and words it for the tray, both as tool-tip
 * lines and as desktop notifications. SyncOutcome::of picks the kind and cause through kind_of and
 * then copies the counts of set-aside and not-stored versions; SyncOutcome::failed covers a sync
 * that threw. Failure causes come from classify_sync_failure, except a storage-folder or held-back
 * text, which is passed on with its first letter lowered. SyncNotificationPolicy keeps one flag
 * across outcomes, so a failure is notified once until a success clears it.
 */
#include "ui/client_mvp/presenter/sync_outcome.h"

#include "project_manager.h"
#include "ui/client_mvp/presenter/not_stored_texts.h"

#include <QDateTime>
#include <QTime>

namespace nolvar {
namespace {

SyncOutcome failure_of(const SyncFailureFacts &facts, int stored_versions)
{
    // The stored count is kept, so a failed sync still reports what it did store.
    const SyncFailureCause cause = classify_sync_failure(facts);
    return {SyncOutcome::Kind::Failed, stored_versions, cause.sentence, cause.act_in};
}

// The cause as a sentence of its own.
QString as_sentence(const QString &cause)
{
    // An empty cause stays empty rather than becoming "."; this also keeps cause.at(0) from being
    // read on an empty string.
    if (cause.isEmpty())
        return cause;
    const bool ended = cause.endsWith(u'.') || cause.endsWith(u'?');
    // "the cloud could not be reached" becomes "The cloud could not be reached."; a cause that
    // already ends in "." or "?" gets nothing added.
    return cause.at(0).toUpper() + cause.mid(1) + (ended ? QString() : QStringLiteral("."));
}

QString versions_text(int count)
{
    // A negative count reads the same as zero.
    if (count <= 0)
        return QStringLiteral("no new versions");
    return count == 1 ? QStringLiteral("1 new version") : QStringLiteral("%1 new versions").arg(count);
}

QString stored_text(int count)
{
    return count == 1 ? QStringLiteral("1 new version stored") : QStringLiteral("%1 new versions stored").arg(count);
}

SyncOutcome kind_of(const SyncReport &report)
{
    // A missing storage folder is said in the cycle's own words, and fixed in Settings (or by
    // connecting the drive).
    if (!report.storage_folder_error.isEmpty()) {
        // The checks run in a fixed order: storage folder, held-back downloads, failures, pause,
        // then success. A sync that both paused and failed is therefore reported as Failed.
        const QString &error = report.storage_folder_error;
        // Only the first letter is lowered, so the cycle's own text reads after "failed: " in
        // last_sync_line.
        return {SyncOutcome::Kind::Failed, report.saved_versions, error.left(1).toLower() + error.mid(1),
                UserWindow::Settings};
    }
    // Downloads held back by something outside their versions (a nearly full disk, a service
    // asking for time) are said in the cycle's own words: they are what the user can act on.
    if (!report.held_back_reason.isEmpty() && report.failed_listings == 0) {
        // This applies only when no listing failed; otherwise the classified failure below is
        // reported instead.
        const QString &reason = report.held_back_reason;
        return {SyncOutcome::Kind::Failed, report.saved_versions, reason.left(1).toLower() + reason.mid(1),
                UserWindow::Logs};
    }
    // The facts carry no thrown error, so classify_sync_failure can only find a Settings cause in
    // the listing texts, or else it sends the user to the Logs.
    if (report.had_failures())
        return failure_of({report.listing_errors, report.failed_listings, report.failed_versions, QString()},
                          report.saved_versions);
    if (report.paused)
        return {SyncOutcome::Kind::Paused, report.saved_versions, QString()};
    return {SyncOutcome::Kind::Succeeded, report.saved_versions, QString()};
}

} // namespace

SyncOutcome SyncOutcome::of(const SyncReport &report)
{
    // A sync that did not run reports nothing stored, and knows_not_stored stays false.
    if (!report.ran)
        return {Kind::NotConfigured, 0, QString()};
    SyncOutcome outcome = kind_of(report);
    outcome.set_aside_versions = report.set_aside_versions;
    outcome.set_aside_cause = report.first_set_aside_cause;
    // This is set for every sync that ran, whatever its kind.
    outcome.knows_not_stored = true;
    outcome.not_stored_versions = report.not_stored_versions;
    outcome.next_not_stored_attempt_utc = report.next_not_stored_attempt_utc;
    return outcome;
}

SyncOutcome SyncOutcome::failed(const QString &error_text)
{
    SyncFailureFacts facts;
    facts.thrown_error = error_text;
    // Nothing is counted as stored, and knows_not_stored stays false because there is no report.
    return failure_of(facts, 0);
}

QString last_sync_line(const SyncOutcome &outcome, const QTime &local_time)
{
    // The time is in 24-hour form, for example "Last sync 10:32".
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
    // Only Succeeded reaches here: 12 gives "Last sync 10:32: 12 new versions", and 0 gives "Last
    // sync 10:32: no new versions".
    return prefix + QStringLiteral(": ") + versions_text(outcome.stored_versions);
}

QString not_stored_line(const SyncOutcome &outcome, const QDateTime &now)
{
    return not_stored_texts::waiting_line(outcome.not_stored_versions, outcome.next_not_stored_attempt_utc, now);
}

std::optional<Notification> SyncNotificationPolicy::on_outcome(const SyncOutcome &outcome, bool summaries_enabled)
{
    // Every branch below tests whether this text is empty before adding it to a notification.
    const QString set_aside = not_stored_texts::set_aside_message(outcome.set_aside_versions, outcome.set_aside_cause);
    const auto set_aside_notification = [&set_aside](const QString &before) {
        return Notification{QStringLiteral("Versions not stored"), before + set_aside, true, UserWindow::Logs};
    };
    switch (outcome.kind) {
    case SyncOutcome::Kind::Failed:
        // A repeated failure raises no new failure notice, only the set-aside one when there is
        // something to say.
        if (failure_notified_)
            return set_aside.isEmpty() ? std::nullopt : std::optional(set_aside_notification(QString()));
        // The flag is set before returning, so later Failed outcomes stay quiet until a Succeeded
        // clears it. Paused, NotConfigured and Skipped leave the flag alone.
        failure_notified_ = true;
        return Notification{QStringLiteral("Sync failed"),
                            as_sentence(outcome.cause) +
                                (set_aside.isEmpty() ? QString() : QStringLiteral(" ") + set_aside),
                            true, outcome.act_in};
    case SyncOutcome::Kind::Succeeded:
        failure_notified_ = false;
        if (!set_aside.isEmpty())
            return set_aside_notification(summaries_enabled && outcome.stored_versions > 0
                                              ? stored_text(outcome.stored_versions) + QStringLiteral(". ")
                                              : QString());
        // With summaries off or nothing stored, a success raises no notification.
        if (!summaries_enabled || outcome.stored_versions <= 0)
            return std::nullopt;
        return Notification{QStringLiteral("Sync finished"), stored_text(outcome.stored_versions), false,
                            UserWindow::History};
    case SyncOutcome::Kind::Paused:
        // A paused sync can still report the versions it set aside.
        if (!set_aside.isEmpty())
            return set_aside_notification(QString());
        break;
    case SyncOutcome::Kind::NotConfigured:
    case SyncOutcome::Kind::Skipped:
        break;
    }
    return std::nullopt;
}

} // namespace nolvar

#include "ui/client_mvp/presenter/sync_outcome.h"

#include "project_manager.h"

namespace nolvar {

SyncOutcome SyncOutcome::of(const SyncReport &report)
{
    if (!report.ran)
        return {Kind::NotConfigured, 0, QString()};
    if (!report.storage_folder_error.isEmpty())
        return {Kind::Failed, report.saved_versions, report.storage_folder_error};
    if (report.failed_listings > 0)
        return {Kind::Failed, report.saved_versions,
                QStringLiteral("The cloud service refused to list the projects or versions; the sign-in may have "
                               "failed. Check the user name, password and address in Settings.")};
    if (report.failed_versions > 0)
        return {Kind::Failed, report.saved_versions,
                QStringLiteral("%1 version(s) could not be downloaded; the next sync tries them again.")
                    .arg(report.failed_versions)};
    return {Kind::Succeeded, report.saved_versions, QString()};
}

SyncOutcome SyncOutcome::failed(const QString &cause)
{
    return {Kind::Failed, 0, cause};
}

std::optional<Notification> SyncNotificationPolicy::on_outcome(const SyncOutcome &outcome, bool summaries_enabled)
{
    switch (outcome.kind) {
    case SyncOutcome::Kind::Failed:
        if (failure_notified_)
            return std::nullopt;
        failure_notified_ = true;
        return Notification{QStringLiteral("Sync failed"),
                            outcome.cause + QStringLiteral(" The Logs window has the details."), true};
    case SyncOutcome::Kind::Succeeded:
        failure_notified_ = false;
        if (!summaries_enabled || outcome.stored_versions <= 0)
            return std::nullopt;
        return Notification{QStringLiteral("Sync finished"),
                            outcome.stored_versions == 1
                                ? QStringLiteral("1 new version stored")
                                : QStringLiteral("%1 new versions stored").arg(outcome.stored_versions)};
    case SyncOutcome::Kind::NotConfigured:
    case SyncOutcome::Kind::Skipped:
        break;
    }
    return std::nullopt;
}

} // namespace nolvar

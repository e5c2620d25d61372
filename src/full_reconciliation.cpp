/*
 * Keeps the full-reconciliation state as three sync values in the history database: when the last
 * complete one ended (ISO text, UTC), an unfinished flag that counts as set when its value is
 * non-empty, and the version policy the last cycle ran with. record_started sets the flag before a
 * full listing, and record_completed clears it while storing the time; due and policy_widened read
 * these values to decide whether the next cycle lists everything.
 */
#include "full_reconciliation.h"

#include "helpers/iso_timestamp.h"

namespace nolvar {

namespace {

const QString kLastCompletedKey = QStringLiteral("last_full_reconciliation");
const QString kUnfinishedKey = QStringLiteral("full_reconciliation_unfinished");
const QString kPolicyKey = QStringLiteral("version_policy_of_last_cycle");

} // namespace

bool FullReconciliation::due(const QDateTime &now_utc) const
{
    // A zero or negative interval is never due by schedule; only a request or an unfinished run
    // brings one on.
    if (interval_hours_ <= 0)
        return false;
    const std::optional<UtcTimestamp> last = parse_utc_iso_timestamp(last_completed());
    // A missing or unparsable time is due at once.
    if (!last)
        return true;
    const qint64 elapsed_seconds = last->to_qdatetime().secsTo(now_utc);
    // A clock set back since then would otherwise postpone it for as long as it was set back.
    return elapsed_seconds < 0 || elapsed_seconds >= qint64(interval_hours_) * 3600;
}

QString FullReconciliation::last_completed() const
{
    return database_.get_sync_value(kLastCompletedKey);
}

void FullReconciliation::record_completed(const QDateTime &now_utc)
{
    database_.set_sync_value(kLastCompletedKey, now_utc.toUTC().toString(Qt::ISODate));
    // The flag is cleared together with the new time, so a completed run is not also taken as
    // unfinished.
    database_.set_sync_value(kUnfinishedKey, QString());
}

bool FullReconciliation::unfinished() const
{
    return !database_.get_sync_value(kUnfinishedKey).isEmpty();
}

void FullReconciliation::record_started()
{
    // The flag is written only when not already set.
    if (!unfinished())
        database_.set_sync_value(kUnfinishedKey, QStringLiteral("1"));
}

bool FullReconciliation::policy_widened(const QString &policy) const
{
    const QString noted = database_.get_sync_value(kPolicyKey);
    // With no policy noted yet, nothing counts as widened.
    return !noted.isEmpty() && may_select_more(noted, policy);
}

// Examples: "last_n 5" to "last_n 10" widens, "last_n 10" to "last_n 5" does not, "all" to
// anything but itself does not, and "last_n 5" to "updated_after_time …" widens because the kinds
// differ.
bool FullReconciliation::may_select_more(const QString &before, const QString &now)
{
    if (before == now)
        return false;
    const QString kind_before = before.section(u' ', 0, 0);
    const QString kind_now = now.section(u' ', 0, 0);
    if (kind_now == QStringLiteral("all"))
        return true;
    if (kind_before == QStringLiteral("all"))
        return false;
    if (kind_before != kind_now)
        return true;
    const QString value_before = before.section(u' ', 1);
    const QString value_now = now.section(u' ', 1);
    if (kind_now == QStringLiteral("last_n"))
        return value_now.toInt() > value_before.toInt();
    const std::optional<UtcTimestamp> time_before = parse_utc_iso_timestamp(value_before);
    const std::optional<UtcTimestamp> time_now = parse_utc_iso_timestamp(value_now);
    // A time that does not parse selects every version.
    return !time_now || (time_before && *time_now < *time_before);
}

void FullReconciliation::record_policy(const QString &policy)
{
    if (database_.get_sync_value(kPolicyKey) != policy)
        database_.set_sync_value(kPolicyKey, policy);
}

} // namespace nolvar

#include "full_reconciliation.h"

#include "helpers/iso_timestamp.h"

namespace nolvar {

namespace {

const QString kLastCompletedKey = QStringLiteral("last_full_reconciliation");
const QString kUnfinishedKey = QStringLiteral("full_reconciliation_unfinished");

} // namespace

bool FullReconciliation::due(const QDateTime &now_utc) const
{
    if (interval_hours_ <= 0)
        return false;
    const std::optional<UtcTimestamp> last = parse_utc_iso_timestamp(last_completed());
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
    database_.set_sync_value(kUnfinishedKey, QString());
}

bool FullReconciliation::unfinished() const
{
    return !database_.get_sync_value(kUnfinishedKey).isEmpty();
}

void FullReconciliation::record_started()
{
    if (!unfinished())
        database_.set_sync_value(kUnfinishedKey, QStringLiteral("1"));
}

} // namespace nolvar

/*
 * Builds the user-facing sentences about set-aside versions. next_try is the shared piece: it
 * turns a stored UTC timestamp into a local time, or into "with the next sync". The other
 * sentences put a count, or a version's names and cause, in front of it.
 */
#include "ui/client_mvp/presenter/not_stored_texts.h"

#include "helpers/iso_timestamp.h"
#include "not_stored_version.h"
#include "ui/client_mvp/presenter/sync_failure_cause.h"

#include <QDateTime>

namespace nolvar::not_stored_texts {

QString could_not_be_stored(int count)
{
    return count == 1 ? QStringLiteral("1 version could not be stored")
                      : QStringLiteral("%1 versions could not be stored").arg(count);
}

QString next_try(const QString &next_attempt_utc, const QDateTime &now)
{
    // The text is trimmed before parsing; an empty or unparseable time reads "with the next sync",
    // as a time already passed does.
    const std::optional<UtcTimestamp> due = parse_utc_iso_timestamp(next_attempt_utc.trimmed());
    if (!due)
        return QStringLiteral("with the next sync");
    const QDateTime local = due->to_qdatetime().toLocalTime();
    if (local <= now)
        return QStringLiteral("with the next sync");
    // Only the local dates are compared: a try due later today at 14:30 reads "14:30", and one due
    // tomorrow adds the date.
    if (local.date() == now.toLocalTime().date())
        return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString waiting_line(int count, const QString &next_attempt_utc, const QDateTime &now)
{
    // Zero or a negative count gives an empty text, so a caller can leave the line out.
    if (count <= 0)
        return QString();
    return could_not_be_stored(count) + QStringLiteral("; next try ") + next_try(next_attempt_utc, now);
}

QString set_aside_message(int count, const QString &first_cause)
{
    if (count <= 0)
        return QString();
    const QString cause = describe_failure_reason(first_cause);
    // A cause that describe_failure_reason words as empty leaves out the colon as well.
    return could_not_be_stored(count) + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause) +
           QStringLiteral(". They are tried again later.");
}

QString menu_entry(int count)
{
    return QStringLiteral("Not Stored (%1)\u2026").arg(count);
}

QString version_line(const NotStoredVersion &version, const QDateTime &now)
{
    // Empty names fall back to the ids, as the Not Stored window's rows do.
    const QString project = version.project_name.isEmpty() ? version.project_id : version.project_name;
    const QString label = version.version_label.isEmpty() ? version.version_id : version.version_label;
    QString line = project + QStringLiteral(" / ") + label;
    if (!version.file_name.isEmpty())
        line += QStringLiteral(" / ") + version.file_name;
    const QString cause = describe_failure_reason(version.cause);
    if (!cause.isEmpty())
        line += QStringLiteral(": ") + cause;
    return line + QStringLiteral("; next try ") + next_try(version.next_attempt_utc, now);
}

} // namespace nolvar::not_stored_texts

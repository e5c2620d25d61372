/*
 * Shows a local date-time while remembering the exact UTC instant last put in. utc() returns that
 * instant for as long as the shown date and time have not been edited, and otherwise converts the
 * shown local time.
 */
#include "ui/client_mvp/view/qt/projects_view/utc_date_time_edit.h"

namespace nolvar {

UtcDateTimeEdit::UtcDateTimeEdit(QWidget *parent) : QDateTimeEdit(parent)
{
    setTimeSpec(Qt::LocalTime);
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void UtcDateTimeEdit::set_utc(const QDateTime &utc)
{
    const QDateTime local = utc.toLocalTime();
    utc_set_ = utc.toUTC();
    setDateTime(local);
    // Keeps what the editor actually holds, not `local`, so the comparison in utc() tests the
    // editor's own value.
    local_shown_ = dateTime();
}

QDateTime UtcDateTimeEdit::utc() const
{
    const QDateTime local = dateTime();
    if (utc_set_.isValid() && local.date() == local_shown_.date() && local.time() == local_shown_.time())
        return utc_set_;
    // After an edit, the wall-clock value is read as local time, which settles on one instant
    // inside a repeated hour.
    return QDateTime(local.date(), local.time(), Qt::LocalTime).toUTC();
}

void UtcDateTimeEdit::reset_to_days_ago(int days)
{
    set_utc(QDateTime::currentDateTime().addDays(-days).toUTC());
}

} // namespace nolvar

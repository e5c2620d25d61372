#pragma once

#include <QDateTime>
#include <QDateTimeEdit>

namespace nolvar {

// A date-time editor that shows local wall-clock time and is read and written in UTC. Both
// directions use the system time zone's offset of the date concerned. A value put in with
// set_utc() and left untouched reads back as exactly that instant, also inside the hour that
// repeats when summer time ends, where the wall-clock text alone cannot tell the two instants apart.
class UtcDateTimeEdit : public QDateTimeEdit {
    Q_OBJECT

public:
    explicit UtcDateTimeEdit(QWidget *parent = nullptr);

    void set_utc(const QDateTime &utc);
    QDateTime utc() const;

    // The current local time minus `days`, as the editors start and the From filter resets.
    void reset_to_days_ago(int days);

private:
    QDateTime utc_set_;
    QDateTime local_shown_;
};

} // namespace nolvar

#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSpinBox;

namespace nolvar {

// A spin box refuses a keystroke that would take its number out of range without a word: typing
// 5000 where 1440 is the most leaves 500, which looks like the value the user typed. The guard
// watches the keys typed into the box and, when one is refused for the range, tells the user
// through `report` ("Sync Interval takes 1 to 1440; 5000 is out of range"); the next change
// the box accepts clears the message (report with an empty text).
class SpinBoxRangeGuard : public QObject {
    Q_OBJECT

public:
    using Report = std::function<void(const QString &message)>;

    // Becomes a child of `box`; `what` names the field in the message.
    SpinBoxRangeGuard(QSpinBox *box, const QString &what, Report report);

    // The text the box would hold after typing `typed` where its cursor and selection are.
    static QString text_after_typing(const QString &text, int cursor, int selection_start, int selection_length,
                                     const QString &typed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSpinBox *box_;
    QString what_;
    Report report_;
    bool reported_ = false;
};

} // namespace nolvar

/*
 * Catches digit keystrokes on a spin box that its own validator refuses and, when the refusal
 * comes from the number lying outside the box's range, reports a message naming the field and the
 * range and swallows the key. The constructor installs the filter and clears a shown message on
 * the next accepted value change. eventFilter rebuilds the text the key would produce with
 * text_after_typing, asks the line edit's validator about it and only then parses the number.
 */
#include "ui/client_mvp/view/qt/spin_box_range_guard.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QValidator>

namespace nolvar {

SpinBoxRangeGuard::SpinBoxRangeGuard(QSpinBox *box, const QString &what, Report report)
    : QObject(box), box_(box), what_(what), report_(std::move(report))
{
    box_->installEventFilter(this);
    // std::exchange resets reported_, so only the first value change after a report sends the
    // empty text; later changes report nothing.
    connect(box_, &QSpinBox::valueChanged, this, [this] {
        if (std::exchange(reported_, false))
            report_(QString());
    });
}

QString SpinBoxRangeGuard::text_after_typing(const QString &text, int cursor, int selection_start, int selection_length,
                                             const QString &typed)
{
    // A selection is replaced by the typed text: "1234" with selection start 1 and length 2,
    // typing "9", gives "1" + "9" + "4" = "194". Without a selection the key is inserted at the
    // cursor.
    if (selection_start >= 0 && selection_length > 0)
        return text.left(selection_start) + typed + text.mid(selection_start + selection_length);
    return text.left(cursor) + typed + text.mid(cursor);
}

bool SpinBoxRangeGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != box_ || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const QString typed = key->text();
    // Only keys whose text starts with a digit are checked. Other keys pass on unchanged, as do
    // digits when the box has no line edit or no validator.
    if (typed.isEmpty() || !typed.at(0).isDigit())
        return QObject::eventFilter(watched, event);
    const QLineEdit *line = box_->findChild<QLineEdit *>();
    if (!line)
        return QObject::eventFilter(watched, event);
    QString candidate = text_after_typing(line->text(), line->cursorPosition(), line->selectionStart(),
                                          line->selectedText().size(), typed);
    int position = line->cursorPosition();
    // The box's line edit carries the box's own validation.
    const QValidator *validator = line->validator();
    if (!validator || validator->validate(candidate, position) != QValidator::Invalid)
        return QObject::eventFilter(watched, event);
    QString number = candidate;
    // Prefix and suffix are stripped so the text parses as a bare number. Text that still does not
    // parse, or a number inside the range, was refused for another reason and is left to the box.
    number.remove(box_->prefix()).remove(box_->suffix());
    bool is_number = false;
    const qlonglong value = number.trimmed().toLongLong(&is_number);
    if (!is_number || (value >= box_->minimum() && value <= box_->maximum()))
        return QObject::eventFilter(watched, event);
    // Returning true consumes the key, so the box keeps its previous text. reported_ lets the next
    // accepted change clear the message.
    reported_ = true;
    report_(QStringLiteral("%1 takes %2 to %3; %4 is out of range.")
                .arg(what_)
                .arg(box_->minimum())
                .arg(box_->maximum())
                .arg(number.trimmed()));
    return true;
}

} // namespace nolvar

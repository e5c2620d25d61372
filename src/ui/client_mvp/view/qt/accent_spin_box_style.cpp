/*
 * Wraps a base style and, after the base has painted a spin box, strokes a one-pixel rounded
 * outline over it in the colour frame_color picks. Every other complex control is drawn by the
 * base style alone.
 */
#include "ui/client_mvp/view/qt/accent_spin_box_style.h"

#include <QPainter>
#include <QStyleOptionComplex>
#include <QWidget>

namespace nolvar {

AccentSpinBoxStyle::AccentSpinBoxStyle(QStyle *base, const QColor &accent, const QColor &border, int radius)
    : QProxyStyle(base), accent_(accent), border_(border), radius_(radius)
{
}

QColor AccentSpinBoxStyle::frame_color(const QStyleOptionComplex *option, const QWidget *widget) const
{
    // The option's flags or the widget itself may report hover or focus, and either one selects
    // the accent.
    const bool hovered = (option->state & State_MouseOver) || (widget && widget->underMouse());
    const bool focused = (option->state & State_HasFocus) || (widget && widget->hasFocus());
    return hovered || focused ? accent_ : border_;
}

void AccentSpinBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                            QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_SpinBox || !widget)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(frame_color(option, widget), 1));
    painter->setBrush(Qt::NoBrush);
    // Shrinking the rectangle by one pixel on the right and bottom keeps the one-pixel pen inside
    // the control.
    painter->drawRoundedRect(option->rect.adjusted(0, 0, -1, -1), radius_, radius_);
    painter->restore();
}

} // namespace nolvar

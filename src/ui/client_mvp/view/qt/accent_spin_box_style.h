#pragma once

#include <QColor>
#include <QProxyStyle>

namespace nolvar {

// Draws a spin box's frame as a thin rounded outline: the accent colour while the mouse is over
// it or it has focus, the border colour otherwise. Style sheets cannot give a spin box that
// outline without losing its native arrows, so the frame is painted over what the base style drew.
class AccentSpinBoxStyle : public QProxyStyle {
    Q_OBJECT

public:
    // `base` null: the application's style, which stays the application's.
    AccentSpinBoxStyle(QStyle *base, const QColor &accent, const QColor &border, int radius);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // The frame colour for a spin box in this state.
    QColor frame_color(const QStyleOptionComplex *option, const QWidget *widget) const;

private:
    QColor accent_;
    QColor border_;
    int radius_;
};

} // namespace nolvar

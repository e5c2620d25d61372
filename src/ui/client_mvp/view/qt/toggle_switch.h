#pragma once

#include <QAbstractButton>
#include <QRect>

class QColor;
class QPainter;

namespace nolvar {

// An on/off switch that paints itself: a rounded track with a circular thumb, left when off and
// right when on, in the theme's colours of the moment of painting. The state is the button's
// checked state.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // Where the track and the thumb are painted for the current state.
    QRect track_rect() const;
    QRect thumb_rect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;

private:
    void paint_focus_ring(QPainter &painter, const QColor &color) const;
};

} // namespace nolvar

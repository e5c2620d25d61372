#include "ui/client_mvp/view/qt/toggle_switch.h"

#include "ui/client_mvp/view/qt/theme.h"

#include <QPainter>
#include <QPen>

namespace nolvar {

namespace {

constexpr QSize kSwitchSize(46, 24);
constexpr int kTrackInset = 1;
constexpr int kThumbGap = 2;
constexpr int kDisabledTrackAlpha = 140;
constexpr int kDisabledThumbAlpha = 180;

} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSwitchSize);
}

QSize ToggleSwitch::sizeHint() const
{
    return kSwitchSize;
}

QRect ToggleSwitch::track_rect() const
{
    return rect().adjusted(kTrackInset, kTrackInset, -kTrackInset, -kTrackInset);
}

QRect ToggleSwitch::thumb_rect() const
{
    const QRect track = track_rect();
    const int diameter = track.height() - 2 * kThumbGap;
    // QRect::right() is the track's last pixel column, so the thumb keeps 2 pixels to the left
    // edge when off and 3 to the right edge when on.
    const int left = isChecked() ? track.right() - diameter - kThumbGap : track.left() + kThumbGap;
    return QRect(left, track.top() + kThumbGap, diameter, diameter);
}

void ToggleSwitch::paintEvent(QPaintEvent * /*event*/)
{
    // Looked up on every paint, so the switch follows the theme without caching anything.
    const UIThemeTokens tokens = resolve_ui_theme();
    QColor track_color(isChecked() ? tokens.accent : tokens.muted);
    QColor thumb_color(isChecked() ? tokens.selected_text : tokens.panel);
    if (!isEnabled()) {
        track_color.setAlpha(kDisabledTrackAlpha);
        thumb_color.setAlpha(kDisabledThumbAlpha);
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRect track = track_rect();
    const qreal radius = track.height() / 2.0;
    painter.setBrush(track_color);
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(thumb_color);
    painter.drawEllipse(thumb_rect());
    if (hasFocus())
        paint_focus_ring(painter, QColor(focus_mark_color(tokens)));
}

void ToggleSwitch::paint_focus_ring(QPainter &painter, const QColor &color) const
{
    // In the pixel around the track, so the ring meets the surroundings rather than the track,
    // whose colour may be anything.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.0));
    const QRectF ring = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = ring.height() / 2.0;
    painter.drawRoundedRect(ring, radius, radius);
}

void ToggleSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    repaint();
}

} // namespace nolvar

/*
 * Checks the toggle switch by rendering it into a transparent image and reading pixel colours
 * back, then comparing them with the built-in theme's tokens. Helpers work out what a see-through
 * thumb looks like over the track with source-over blending, and compare colours within a small
 * tolerance. Each test keeps a test::BuiltInTheme alive while it paints; the rows expect its dark
 * tokens until set_dark(false) turns it light.
 */
#include "support/built_in_theme.h"
#include "support/paint_counter.h"
#include "ui/client_mvp/desktop/theme_token_table.h"
#include "ui/client_mvp/view/qt/toggle_switch.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace nolvar;

namespace {

// The switch painted alone onto a transparent image, so that alphas can be read back.
QImage painted(ToggleSwitch &toggle)
{
    // Straight ARGB32 lets pixelColor give back the alpha the rows compare, and filling with
    // transparent leaves every pixel the switch does not paint at alpha 0.
    QImage image(toggle.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Empty RenderFlags leave out DrawWindowBackground, so only what the switch paints itself
    // reaches the image; the empty region renders the whole widget.
    toggle.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

bool near(const QColor &actual, const QColor &expected)
{
    constexpr int tolerance = 2; // antialiasing and alpha rounding
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance && qAbs(actual.alpha() - expected.alpha()) <= tolerance;
}

QString describe(const QColor &color)
{
    // HexArgb gives #AARRGGBB, so a failing check shows the alpha too.
    return color.name(QColor::HexArgb);
}

QColor with_alpha(const QString &token, int alpha)
{
    // The token is a colour name that QColor parses; setAlpha then replaces its alpha, so rows can
    // ask for 255 when enabled and 140 or 180 when disabled.
    QColor color(token);
    color.setAlpha(alpha);
    return color;
}

// What a painter shows of `top` painted over `bottom` (source-over).
QColor over(const QColor &top, const QColor &bottom)
{
    const double a_top = top.alphaF();
    // The bottom shows only through the part the top leaves uncovered. Example: a thumb at alpha
    // 180 (0.706) over a track at alpha 140 (0.549) gives a_bottom 0.549 × 0.294 ≈ 0.161 and a
    // total alpha of 0.867, stored as 221.
    const double a_bottom = bottom.alphaF() * (1.0 - a_top);
    const double alpha = a_top + a_bottom;
    const auto mix = [&](double t, double b) {
        // Each channel is the alpha-weighted mean of both colours, divided by the total alpha to
        // undo the weighting; with an opaque top a_bottom is 0 and the top's colour comes back
        // unchanged.
        return static_cast<int>(qRound((t * a_top + b * a_bottom) / alpha * 255));
    };
    return QColor(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()), mix(top.blueF(), bottom.blueF()),
                  qRound(alpha * 255));
}

} // namespace

class TestToggleSwitch : public QObject {
    Q_OBJECT

private slots:
    void is_a_fixed_size_checkable_button()
    {
        ToggleSwitch toggle;
        // Minimum equal to maximum keeps the size fixed, and with it every pixel position the
        // tests below sample.
        QCOMPARE(toggle.size(), QSize(46, 24));
        QCOMPARE(toggle.minimumSize(), toggle.maximumSize());
        QVERIFY(toggle.isCheckable());
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggle.cursor().shape(), Qt::PointingHandCursor);
    }

    // Thumb position and colours for each state, read from the painted pixels: the thumb's
    // colour just inside both of its edges and at its centre, the track's just outside them.
    void paints_state_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QRect>("thumb");
        QTest::addColumn<QColor>("track_color");
        QTest::addColumn<QColor>("thumb_color");

        const UIThemeTokens dark = ThemeTokenTable::built_in_default_dark();
        // For QRect(3, 3, 18, 18) right() is 20 and center() is (11, 11), so the thumb is sampled
        // at x 4, 11 and 19 and the track at x 2 and 22, all on row 11.
        const QRect off(3, 3, 18, 18);
        // The on thumb spans x 24 to 41 with centre (32, 11); its track samples fall at x 23 and
        // 43, still inside the track's x 1 to 44.
        const QRect on(24, 3, 18, 18);
        QTest::newRow("off: muted track, panel thumb at the left")
            << false << true << off << with_alpha(dark.muted, 255) << with_alpha(dark.panel, 255);
        QTest::newRow("on: accent track, selected-text thumb at the right")
            << true << true << on << with_alpha(dark.accent, 255) << with_alpha(dark.selected_text, 255);
        QTest::newRow("off and disabled: same place, track alpha 140, thumb alpha 180")
            << false << false << off << QColor(0xAA, 0xB2, 0xC5, 140) << with_alpha(dark.panel, 180);
        QTest::newRow("on and disabled: same place, track alpha 140, thumb alpha 180")
            << true << false << on << with_alpha(dark.accent, 140) << with_alpha(dark.selected_text, 180);
    }
    void paints_state()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QRect, thumb);
        QFETCH(QColor, track_color);
        QFETCH(QColor, thumb_color);
        test::BuiltInTheme theme;
        ToggleSwitch toggle;
        toggle.setChecked(checked);
        toggle.setEnabled(enabled);

        // The track is inset by one pixel on every side, which leaves the outer ring of pixels
        // free for the focus mark.
        QCOMPARE(toggle.track_rect(), QRect(1, 1, 44, 22));
        QCOMPARE(toggle.thumb_rect(), thumb);
        const QImage image = painted(toggle);
        const int middle = thumb.center().y();
        // The thumb lies on the track, so a see-through thumb shows the track through it.
        const QColor thumb_seen = over(thumb_color, track_color);
        // One pixel in from each side keeps the samples off the thumb's antialiased edge.
        for (const QPoint at : {QPoint(thumb.left() + 1, middle), thumb.center(), QPoint(thumb.right() - 1, middle)})
            QVERIFY2(near(image.pixelColor(at), thumb_seen),
                     qPrintable(describe(image.pixelColor(at)) + QStringLiteral(" at thumb pixel ") +
                                QString::number(at.x())));
        // Both samples lie outside the thumb on its centre row, where only the track is painted.
        for (const QPoint at : {QPoint(thumb.left() - 1, middle), QPoint(thumb.right() + 2, middle)})
            QVERIFY2(near(image.pixelColor(at), track_color),
                     qPrintable(describe(image.pixelColor(at)) + QStringLiteral(" at track pixel ") +
                                QString::number(at.x())));
        // No outline: the corners outside the rounded track stay clear.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // (0, 0) and (45, 23) are the widget's corner pixels, outside both the track rect and its
        // rounding.
        QCOMPARE(image.pixelColor(45, 23).alpha(), 0);
    }

    // Focused, the switch draws a ring in the focus colour in the pixel around its track; it
    // leaves the track and the thumb as they were.
    void focus_shows_as_a_ring_around_the_track_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void focus_shows_as_a_ring_around_the_track()
    {
        QFETCH(bool, checked);
        test::BuiltInTheme theme;
        ToggleSwitch switch_window;
        ToggleSwitch *toggle = &switch_window;
        toggle->setChecked(checked);
        toggle->show();
        toggle->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(toggle));
        // The only control of its window takes the focus when the window activates.
        toggle->clearFocus();
        QVERIFY(!toggle->hasFocus());
        const QImage unfocused = painted(*toggle);
        toggle->setFocus(Qt::TabFocusReason);
        QVERIFY(toggle->hasFocus());
        const QImage focused = painted(*toggle);

        const QColor ring(focus_mark_color(ThemeTokenTable::built_in_default_dark()));
        // Rows 0 and 23 lie just outside the track's rows 1 to 22; x 14 and 30 sit on the straight
        // stretches, away from the rounded ends.
        for (const QPoint at : {QPoint(14, 0), QPoint(30, 0), QPoint(14, 23), QPoint(30, 23)}) {
            QVERIFY2(unfocused.pixelColor(at).alpha() == 0, qPrintable(describe(unfocused.pixelColor(at))));
            QVERIFY2(near(focused.pixelColor(at), ring),
                     qPrintable(describe(focused.pixelColor(at)) + QStringLiteral(" at ring pixel ") +
                                QString::number(at.x()) + u',' + QString::number(at.y())));
        }
        // Exact equality at the thumb's centre shows that the ring changes nothing inside the
        // track.
        QCOMPARE(focused.pixelColor(toggle->thumb_rect().center()),
                 unfocused.pixelColor(toggle->thumb_rect().center()));
    }

    void click_flips_the_state_and_repaints_at_once()
    {
        test::BuiltInTheme theme;
        ToggleSwitch toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
        nolvar::test::PaintCounter counter;
        toggle.installEventFilter(&counter);

        // The test runs no event loop between the click and the check, so the paint counter must
        // already have seen a paint by the time the click returns.
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QVERIFY(toggle.isChecked());
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QVERIFY2(counter.paints > 0, "the switch waited for the event loop to repaint");

        QTest::mouseClick(&toggle, Qt::LeftButton);
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggled.count(), 2);
    }

    void checked_from_code_moves_the_thumb_at_the_next_paint()
    {
        test::BuiltInTheme theme;
        ToggleSwitch toggle;
        const QColor thumb(ThemeTokenTable::built_in_default_dark().selected_text);
        // (33, 12) lies inside the on thumb's x 24 to 41 and, in the off state, on the track, so
        // it takes the thumb's colour only once the thumb has moved there.
        QVERIFY(!near(painted(toggle).pixelColor(33, 12), thumb));
        toggle.setChecked(true);
        QVERIFY(near(painted(toggle).pixelColor(33, 12), thumb));
    }

    // Nothing is cached: the next paint after the desktop turned light uses the light colours.
    void follows_the_theme_at_every_paint()
    {
        test::BuiltInTheme theme;
        ToggleSwitch toggle;
        // On the track to the right of the off thumb, which ends at x 20.
        const QPoint track_pixel(38, 12);
        QVERIFY(near(painted(toggle).pixelColor(track_pixel), QColor(ThemeTokenTable::built_in_default_dark().muted)));
        theme.set_dark(false);
        QVERIFY(near(painted(toggle).pixelColor(track_pixel), QColor(ThemeTokenTable::built_in_default_light().muted)));
    }
};

// QTEST_MAIN builds a QApplication, which the shown and rendered widgets need.
QTEST_MAIN(TestToggleSwitch)
#include "test_toggle_switch.moc"

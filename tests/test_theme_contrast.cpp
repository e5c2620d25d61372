/*
 * Checks that every brand's theme colours reach minimum contrast ratios, measured by the WCAG 2
 * formula. brands() gathers token sets from the installed palette files and from the built-in
 * tables. colours_are_readable_data() crosses each set with three tables of colour pairs, reached
 * through member pointers or accessor functions, to build one row per pair. colours_are_readable()
 * measures each row. A separate data-driven pair of slots pins the measure itself to known ratios,
 * and installed_palettes_load() guards that the files really load.
 */
#include "helpers/logger.h"
#include "support/test_paths.h"
#include "ui/client_mvp/desktop/theme_token_table.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QColor>
#include <QDir>
#include <QTest>
#include <algorithm>
#include <cmath>

using namespace nolvar;

namespace {

// WCAG 2 relative luminance of an sRGB colour.
double relative_luminance(const QColor &color)
{
    // Turns one sRGB channel in 0..1 into linear light; values at or below 0.04045 use the
    // straight segment, the rest the 2.4 power curve, so 1.0 maps to exactly 1.
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white gives 1.0 and black 0.0.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast_ratio(const QString &first, const QString &second)
{
    const double a = relative_luminance(QColor(first));
    const double b = relative_luminance(QColor(second));
    // Taking max and min makes the ratio independent of argument order, and the 0.05 offset keeps
    // black from dividing by zero: black on white is 1.05 / 0.05 = 21, and any colour on itself is
    // 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Text must reach 4.5:1 against what it is drawn on; a focus mark or a hover border 3:1 against
// what surrounds it.
constexpr double kText = 4.5;
// Used for every non-text row: focus marks, hover borders, input borders and row icons.
constexpr double kMark = 3.0;

// Member pointers let one table be read against the tokens of any brand.
struct Pair {
    const char *what;
    QString UIThemeTokens::*foreground;
    QString UIThemeTokens::*background;
    double minimum;
};

// The pairs the windows draw: text on its backgrounds, labels and header sections, text on the
// accent (selected rows, Apply, Save, hovered buttons), focus marks and hover borders on the
// backgrounds of the controls and of the panels around them.
const Pair kPairs[] = {
    {"text on window", &UIThemeTokens::text, &UIThemeTokens::bg, kText},
    {"text on panel", &UIThemeTokens::text, &UIThemeTokens::panel, kText},
    {"text on buttons and hovered rows", &UIThemeTokens::text, &UIThemeTokens::panel_alt, kText},
    {"labels on window", &UIThemeTokens::muted, &UIThemeTokens::bg, kText},
    {"labels on filters panel", &UIThemeTokens::muted, &UIThemeTokens::panel, kText},
    {"header sections and disabled Apply", &UIThemeTokens::muted, &UIThemeTokens::panel_alt, kText},
    {"selected rows, Apply, Save, hovered buttons", &UIThemeTokens::selected_text, &UIThemeTokens::accent, kText},
};

// Adapts focus_mark_color to the plain function-pointer type MarkPair stores; hover_of does the
// same for hover_border_color.
const QString &focus_of(const UIThemeTokens &t)
{
    return focus_mark_color(t);
}
const QString &hover_of(const UIThemeTokens &t)
{
    return hover_border_color(t);
}

struct MarkPair {
    const char *what;
    const QString &(*mark)(const UIThemeTokens &);
    QString UIThemeTokens::*background;
};

// Wraps input_border_color so its value fits ComputedMark's function pointer, which returns
// QString by value rather than by reference.
QString input_border_of_tokens(const UIThemeTokens &t)
{
    return input_border_color(t);
}
QString row_icon_of_tokens(const UIThemeTokens &t)
{
    return row_icon_color(t);
}

// Non-text marks that tell what a control is: input borders and row icons, 3:1 against every
// background they can stand on; icons on a selected row stand on the accent.
struct ComputedMark {
    const char *what;
    QString (*mark)(const UIThemeTokens &);
    QString UIThemeTokens::*background;
};

const ComputedMark kComputedMarks[] = {
    {"input border on window", &input_border_of_tokens, &UIThemeTokens::bg},
    {"input border on panel", &input_border_of_tokens, &UIThemeTokens::panel},
    {"input border on buttons", &input_border_of_tokens, &UIThemeTokens::panel_alt},
    {"row icon on window", &row_icon_of_tokens, &UIThemeTokens::bg},
    {"row icon on panel", &row_icon_of_tokens, &UIThemeTokens::panel},
    {"row icon on hovered row", &row_icon_of_tokens, &UIThemeTokens::panel_alt},
};

const MarkPair kMarks[] = {
    {"focus mark on window", &focus_of, &UIThemeTokens::bg},
    {"focus mark on panel and inputs", &focus_of, &UIThemeTokens::panel},
    {"focus mark on buttons", &focus_of, &UIThemeTokens::panel_alt},
    {"hover border on panel and inputs", &hover_of, &UIThemeTokens::panel},
    {"hover border on buttons", &hover_of, &UIThemeTokens::panel_alt},
};

// The tokens each brand shows: from the installed palette files, and from the built-in tables
// that stand in when those cannot be read.
QList<std::pair<QString, UIThemeTokens>> brands()
{
    // Points at the palette files in the source tree, so the test reads what ships with the
    // sources.
    const ResourceLocation installed{QDir(test::source_dir()).filePath(QStringLiteral("resources/view")), QString(),
                                     false};
    const ThemeTokenTable files = ThemeTokenTable::load(installed, *Logger::named(QStringLiteral("theme_contrast")));
    // Five token sets: two loaded from files, three taken straight from the built-in tables.
    return {
        {QStringLiteral("default (files)"), files.tokens(kDefaultBrand, QStringLiteral("dark"))},
        {QStringLiteral("drelk (files)"), files.tokens(QStringLiteral("drelk"), QStringLiteral("dark"))},
        {QStringLiteral("default dark (built-in)"), ThemeTokenTable::built_in_default_dark()},
        {QStringLiteral("default light (built-in)"), ThemeTokenTable::built_in_default_light()},
        {QStringLiteral("drelk (built-in)"), ThemeTokenTable::built_in_drelk()},
    };
}

} // namespace

class TestThemeContrast : public QObject {
    Q_OBJECT

private slots:
    // Repeats the load that brands() does and fails unless the table reports it came from the
    // files.
    void installed_palettes_load()
    {
        const ResourceLocation installed{QDir(test::source_dir()).filePath(QStringLiteral("resources/view")), QString(),
                                         false};
        const ThemeTokenTable files =
            ThemeTokenTable::load(installed, *Logger::named(QStringLiteral("theme_contrast")));
        // Otherwise the rows "(files)" would check the built-in tables twice.
        QCOMPARE(files.source(), QStringLiteral("files"));
    }

    // Column names and types must match the QFETCH calls in colours_are_readable.
    void colours_are_readable_data()
    {
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("background");
        QTest::addColumn<double>("minimum");
        // Each brand yields 7 + 5 + 6 + 1 = 19 rows, 95 in all; row names combine brand and pair
        // so each stays distinct.
        for (const auto &[brand, tokens] : brands()) {
            for (const Pair &pair : kPairs)
                QTest::addRow("%s: %s", qPrintable(brand), pair.what)
                    << tokens.*pair.foreground << tokens.*pair.background << pair.minimum;
            for (const MarkPair &pair : kMarks)
                QTest::addRow("%s: %s", qPrintable(brand), pair.what)
                    << pair.mark(tokens) << tokens.*pair.background << kMark;
            for (const ComputedMark &pair : kComputedMarks)
                QTest::addRow("%s: %s", qPrintable(brand), pair.what)
                    << pair.mark(tokens) << tokens.*pair.background << kMark;
            // An icon on a selected row is drawn in selected_text over the accent, so it is held
            // only to the 3:1 mark minimum, not the 4.5:1 text minimum.
            QTest::addRow("%s: row icon on selected row", qPrintable(brand))
                << tokens.selected_text << tokens.accent << kMark;
        }
    }

    void colours_are_readable()
    {
        QFETCH(QString, foreground);
        QFETCH(QString, background);
        QFETCH(double, minimum);
        // Checked first so that an unparsable token fails with both strings shown, instead of
        // being measured.
        QVERIFY2(QColor(foreground).isValid() && QColor(background).isValid(),
                 qPrintable(foreground + u' ' + background));
        const double ratio = contrast_ratio(foreground, background);
        // On failure the message gives both colours, the measured ratio to two decimals and the
        // minimum wanted.
        QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1 on %2: %3:1, wants %4:1")
                                                  .arg(foreground, background)
                                                  .arg(ratio, 0, 'f', 2)
                                                  .arg(minimum)));
    }

    // The measure itself, on pairs whose ratios are known.
    void contrast_ratio_is_the_wcag_measure_data()
    {
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("background");
        QTest::addColumn<double>("expected");
        QTest::newRow("black on white") << "#000000"
                                        << "#FFFFFF" << 21.0;
        QTest::newRow("same colour") << "#3DA7E9"
                                     << "#3DA7E9" << 1.0;
        // QColor also accepts SVG colour names such as "white".
        QTest::newRow("white on the light blue accent") << "white"
                                                        << "#3DA7E9" << 2.66;
        QTest::newRow("burgundy on the dark panel") << "#801835"
                                                    << "#2A2D36" << 1.38;
    }

    void contrast_ratio_is_the_wcag_measure()
    {
        QFETCH(QString, foreground);
        QFETCH(QString, background);
        QFETCH(double, expected);
        // Rounds to hundredths before comparing, so an expected value written with two decimals
        // matches; for example, 2.6634 becomes 266.34, then 266, then 2.66.
        QCOMPARE(std::round(contrast_ratio(foreground, background) * 100) / 100, expected);
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestThemeContrast)
#include "test_theme_contrast.moc"

#pragma once

#include <QString>

namespace nolvar {

// The eight colours a window styles itself with. Values are colour texts ("#" and 6 to 8 hex
// digits from a theme file, or a built-in value such as "white"), used as they are in QColor
// and in style sheets.
struct UIThemeTokens {
    QString accent;        // selection, hover/focus borders, primary buttons, icon tint
    QString selected_text; // text on the accent colour
    QString bg;            // window background
    QString panel;         // inputs, lists, tables, text areas
    QString panel_alt;     // hover backgrounds, secondary buttons, header sections
    QString border;        // borders, dividers, grid lines, handles
    QString text;          // primary text
    QString muted;         // labels and secondary text

    friend bool operator==(const UIThemeTokens &, const UIThemeTokens &) = default;
};

// Brand keys and modes.
inline const QString kDefaultBrand = QStringLiteral("default");
inline const QString kDrelkBrand = QStringLiteral("drelk");
inline const QString kDarkMode = QStringLiteral("dark");
inline const QString kLightMode = QStringLiteral("light");

} // namespace nolvar

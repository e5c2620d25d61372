#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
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

// Focus marks and hover borders are drawn in the text colour and the muted colour: both read on
// every background of every brand, which a brand's accent (a fill colour) need not.
inline const QString &focus_mark_color(const UIThemeTokens &tokens)
{
    return tokens.text;
}
inline const QString &hover_border_color(const UIThemeTokens &tokens)
{
    return tokens.muted;
}

// Brand keys and modes.
inline const QString kDefaultBrand = QStringLiteral("default");
inline const QString kDrelkBrand = QStringLiteral("drelk");
inline const QString kDarkMode = QStringLiteral("dark");
inline const QString kLightMode = QStringLiteral("light");

// The theme operations; all run on the UI thread and log their decisions to the application
// log "nolvar_sync". None reports an error: missing files give built-in colours or empty icons.

// The tokens for the current brand and desktop mode.
UIThemeTokens resolve_ui_theme();
// The accent of resolve_ui_theme(), for callers that need only that.
QString accent_color();
// "default" or "drelk", from NOLVAR_BRAND or a brand marker file; looked up afresh on every call.
QString resolve_brand();
// True when the desktop colour scheme is dark.
bool is_dark_theme();
// Logs the platform, colour scheme, palette and desktop variables when they changed since the
// last call; context names the caller ("bootstrap" at start-up).
void log_theme_diagnostics(const QString &context);
// Application, tray and window icon for the brand and mode; empty when its file is missing.
QIcon themed_app_icon();
// Tray-menu icon for an icon name of the tray schema ("settings", "history", "logs", "sync",
// "info", "quit"); tinted in the accent colour for brands other than "default".
QIcon themed_menu_icon(const QString &action_name);

// Loads the theme token table from the installed palettes, or settles on the built-in tables.
// Happens once per process, at the latest on the first resolve_ui_theme(); the entry may call it
// right after the application log is set up so that a fallback warning lands in the log early.
void load_theme_tokens();

// The shape (alpha) of an image painted solid in one colour: the tint of brand menu icons and
// of the History window's folder icons.
QPixmap tinted_pixmap(const QPixmap &shape, const QColor &color);

} // namespace nolvar

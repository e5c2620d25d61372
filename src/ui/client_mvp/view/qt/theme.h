#pragma once

#include "ui/client_mvp/desktop/theme_tokens.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace nolvar {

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

// WCAG 2 contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast_ratio(const QColor &first, const QColor &second);
// Borders that show where an input is, and icons that tell rows apart, must reach 3:1 against
// what surrounds them. The palette's divider colour is made for quiet lines between areas and
// stays below that, so an input's border is the divider moved towards the muted colour just as
// far as it takes; hover (muted) and focus (text) still stand out from it.
QString input_border_color(const UIThemeTokens &tokens);
// The colour of row icons on panels: the accent where it reaches 3:1 on the window and the
// panels, else the muted colour. On a selected row (accent background) icons take the
// selected-text colour.
QString row_icon_color(const UIThemeTokens &tokens);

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

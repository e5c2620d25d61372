/*
 * Decides the brand, the light or dark mode and the theme tokens, builds themed icons, and derives
 * border and icon colours that reach 3:1 contrast against the theme's backgrounds. Shared state
 * lives in the ThemeState singleton: the token table, environment lookups, a colour-scheme
 * override, the remembered diagnostics signature and the flag for logging the token source.
 * resolve_ui_theme combines resolve_brand and is_dark_theme to pick tokens from the table, and
 * each decision is logged. The colour helpers compute WCAG relative luminance and step between two
 * token colours until one stands out.
 */
#include "ui/client_mvp/view/qt/theme.h"

#include "helpers/logger.h"
#include "ui/client_mvp/desktop/brand_markers.h"
#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/desktop/theme_state.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QStyleHints>
#include <algorithm>
#include <cmath>

namespace nolvar {

namespace {

const QStringList &supported_brands()
{
    // The brands resolve_brand accepts; any other key falls back to kDefaultBrand.
    static const QStringList brands{kDefaultBrand, kDrelkBrand};
    return brands;
}

const QStringList &diagnosed_variables()
{
    // Desktop variables appended to the diagnostics signature, in the order the diagnostics line
    // prints them.
    static const QStringList names{QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("QT_STYLE_OVERRIDE"),
                                   QStringLiteral("GTK_THEME"), QStringLiteral("XDG_CURRENT_DESKTOP"),
                                   QStringLiteral("DESKTOP_SESSION")};
    return names;
}

Logger &theme_log()
{
    return ThemeState::instance().log();
}

QString qt_color_scheme_name()
{
    // Without a QGuiApplication there are no style hints or palette to query.
    if (qGuiApp == nullptr)
        return QStringLiteral("Unknown");
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return QStringLiteral("Dark");
    case Qt::ColorScheme::Light:
        return QStringLiteral("Light");
    default:
        return QStringLiteral("Unknown");
    }
#else
    // Qt 6.4 has no colour-scheme query; the palette the platform theme installed tells as much.
    const QPalette palette = QGuiApplication::palette();
    // Windows darker than their text count as dark: window lightness 30 with text lightness 220
    // gives "Dark". Equal lightness gives "Unknown".
    const int window = palette.color(QPalette::Window).lightness();
    const int window_text = palette.color(QPalette::WindowText).lightness();
    if (window == window_text)
        return QStringLiteral("Unknown");
    return window < window_text ? QStringLiteral("Dark") : QStringLiteral("Light");
#endif
}

QString color_scheme_name()
{
    // An override held by ThemeState takes precedence over what Qt reports.
    if (auto name = ThemeState::instance().color_scheme_override())
        return *name;
    return qt_color_scheme_name();
}

QString palette_color(QPalette::ColorRole role)
{
    if (qGuiApp == nullptr)
        return QStringLiteral("<none>");
    return QGuiApplication::palette().color(role).name(QColor::HexRgb);
}

QStringList diagnostics_signature()
{
    // The order matches the diagnostics line after its context: platform, scheme, the four palette
    // colours, then the variables, each shown as "<unset>" when absent.
    QStringList values{QGuiApplication::platformName(), color_scheme_name(),
                       palette_color(QPalette::Window), palette_color(QPalette::Base),
                       palette_color(QPalette::Text),   palette_color(QPalette::WindowText)};
    for (const QString &name : diagnosed_variables())
        values.append(ThemeState::instance().environment(name).value_or(QStringLiteral("<unset>")));
    return values;
}

QString raw_brand_text(const std::optional<QString> &raw)
{
    return raw.value_or(QStringLiteral("<none>"));
}

} // namespace

void load_theme_tokens()
{
    ThemeState::instance().token_table();
}

QString resolve_brand()
{
    Logger &log = theme_log();
    std::optional<QString> raw = ThemeState::instance().environment(QStringLiteral("NOLVAR_BRAND"));
    QString source = QStringLiteral("env");
    // An environment value that is empty or only blanks counts as unset, so the marker file is
    // consulted. source ends as "env", "marker" or "default".
    if (!raw || raw->trimmed().isEmpty()) {
        raw = find_brand_marker_value(resource_location(), log);
        source = raw ? QStringLiteral("marker") : QStringLiteral("default");
    }
    QString brand = raw ? normalise_brand_key(*raw) : kDefaultBrand;
    // This branch runs only when raw holds a value, because the default brand is supported. The
    // unknown key is logged with the sorted brand list and replaced by the default.
    if (!supported_brands().contains(brand)) {
        QStringList sorted = supported_brands();
        sorted.sort();
        log.warning(QStringLiteral("Unknown brand '%s'; falling back to 'default'. Supported brands: %s"), *raw,
                    sorted.join(QStringLiteral(", ")));
        brand = kDefaultBrand;
    }
    log.info(QStringLiteral("Theme decision [resolve_brand]: source=%s raw=%s brand=%s"), source, raw_brand_text(raw),
             brand);
    return brand;
}

bool is_dark_theme()
{
    const QString scheme = color_scheme_name();
    const bool dark = scheme == QStringLiteral("Dark");
    // Diagnostics are logged here as well; they reach the log only when the signature changed.
    log_theme_diagnostics(QStringLiteral("is_dark_theme"));
    theme_log().info(QStringLiteral("Theme decision [is_dark_theme]: color_scheme=%s dark=%s"), scheme, dark);
    return dark;
}

void log_theme_diagnostics(const QString &context)
{
    // Until the log is open nothing can show the line, so the signature is not remembered either:
    // the first diagnostics once it is open (the entry's "bootstrap") always appear.
    if (!theme_log().has_output())
        return;
    const QStringList values = diagnostics_signature();
    // A false result means the values match the remembered ones, so an unchanged environment
    // writes nothing.
    if (!ThemeState::instance().remember_diagnostics_signature(values))
        return;
    // The context comes first, then the eleven values, filling the twelve %s placeholders in
    // order.
    std::vector<LogArg> args{LogArg(context)};
    for (const QString &value : values)
        args.emplace_back(value);
    theme_log().log(LogLevel::Info,
                    QStringLiteral("Theme diagnostics [%s]: platform=%s color_scheme=%s palette(window=%s, base=%s, "
                                   "text=%s, window_text=%s) env(QT_QPA_PLATFORMTHEME=%s QT_STYLE_OVERRIDE=%s "
                                   "GTK_THEME=%s XDG_CURRENT_DESKTOP=%s DESKTOP_SESSION=%s)"),
                    args);
}

UIThemeTokens resolve_ui_theme()
{
    ThemeState &state = ThemeState::instance();
    const ThemeTokenTable &table = state.token_table();
    Logger &log = theme_log();
    // The token source is logged only when ThemeState's flag allows it. A source other than
    // "files" is a warning carrying its reason.
    if (state.take_first_token_source_log()) {
        if (table.source() == QStringLiteral("files"))
            log.info(QStringLiteral("Theme token source: files (themes_dir=%s)"), table.detail());
        else
            log.warning(QStringLiteral("Theme token source: fallback (reason=%s)"), table.detail());
    }
    const QString brand = resolve_brand();
    const QString mode = is_dark_theme() ? kDarkMode : kLightMode;
    const UIThemeTokens tokens = table.tokens(brand, mode);
    log.info(QStringLiteral("Theme decision [resolve_ui_theme]: brand=%s mode=%s source=%s accent=%s bg=%s panel=%s"),
             brand, mode, table.source(), tokens.accent, tokens.bg, tokens.panel);
    return tokens;
}

QString accent_color()
{
    const QString accent = resolve_ui_theme().accent;
    theme_log().info(QStringLiteral("Theme decision [accent_color]: color=%s"), accent);
    return accent;
}

QIcon themed_app_icon()
{
    const bool dark = is_dark_theme();
    const QString brand = resolve_brand();
    // Dark mode uses icond.png and light mode iconw.png. The drelk brand uses its logo in both
    // modes.
    QString relative = dark ? QStringLiteral("icond.png") : QStringLiteral("iconw.png");
    if (brand == kDrelkBrand)
        relative = QStringLiteral("brands/drelk/DRELK_LOGO.svg");
    const QString path = view_resource_path(relative);
    const bool exists = QFileInfo::exists(path);
    theme_log().info(QStringLiteral("Theme decision [themed_app_icon]: brand=%s dark=%s icon=%s exists=%s"), brand,
                     dark, path, exists);
    // A missing file yields an empty icon rather than an error.
    return exists ? QIcon(path) : QIcon();
}

QIcon themed_menu_icon(const QString &action_name)
{
    // The menu shows the light-on-dark variant as it is; other brands recolour the shape of the
    // dark-on-light variant, whose solid strokes take a tint cleanly.
    const QString dark_path = view_resource_path(QStringLiteral("icons/%1_dark.png").arg(action_name));
    const bool exists = QFileInfo::exists(dark_path);
    const QString brand = resolve_brand();
    const QString accent = resolve_ui_theme().accent;
    // dark is logged as true because the _dark file is the one checked.
    theme_log().info(
        QStringLiteral("Theme decision [themed_menu_icon]: action=%s brand=%s dark=%s accent=%s icon=%s exists=%s"),
        action_name, brand, true, accent, dark_path, exists);
    if (!exists)
        return QIcon();
    // The default brand gets the _dark file as it is. Other brands tint the _light file's shape
    // and get an empty icon when that file does not load, even though only the _dark file's
    // existence was checked.
    if (brand == kDefaultBrand)
        return QIcon(dark_path);
    const QPixmap shape(view_resource_path(QStringLiteral("icons/%1_light.png").arg(action_name)));
    if (shape.isNull())
        return QIcon();
    return QIcon(tinted_pixmap(shape, QColor(accent)));
}

namespace {

double relative_luminance(const QColor &color)
{
    const auto channel = [](double value) {
        // Linearises a 0..1 sRGB channel: 0.5 becomes about 0.214, while values up to 0.04045 are
        // simply divided by 12.92.
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Minimum contrast for marks that are not text, such as borders and icons.
constexpr double kNonTextContrast = 3.0;

bool stands_out_on(const QColor &mark, const UIThemeTokens &tokens)
{
    // A colour passes only if it reaches 3:1 against each of bg, panel and panel_alt.
    for (const QString &background : {tokens.bg, tokens.panel, tokens.panel_alt})
        if (contrast_ratio(mark, QColor(background)) < kNonTextContrast)
            return false;
    return true;
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    // share 0 gives from and share 1 gives to. Channels 200 and 100 at share 0.25 give 175.
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

} // namespace

double contrast_ratio(const QColor &first, const QColor &second)
{
    const double a = relative_luminance(first);
    const double b = relative_luminance(second);
    // The 0.05 added to each luminance bounds the ratio: white against black gives 1.05 / 0.05 =
    // 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QString input_border_color(const UIThemeTokens &tokens)
{
    const QColor divider(tokens.border);
    const QColor muted(tokens.muted);
    constexpr int kSteps = 20;
    // Tries shares 0, 0.05, …, 0.95 in order and returns the first that stands out, uppercase hex,
    // so the border moves from the divider no further than needed. If none passes, the muted token
    // is returned unchanged.
    for (int step = 0; step < kSteps; ++step) {
        const QColor candidate = mixed(divider, muted, double(step) / kSteps);
        if (stands_out_on(candidate, tokens))
            return candidate.name(QColor::HexRgb).toUpper();
    }
    return tokens.muted;
}

QString row_icon_color(const UIThemeTokens &tokens)
{
    // The accent counts only if it stands out on all three backgrounds; otherwise muted is used.
    return stands_out_on(QColor(tokens.accent), tokens) ? tokens.accent : tokens.muted;
}

QPixmap tinted_pixmap(const QPixmap &shape, const QColor &color)
{
    QPixmap tinted(shape.size());
    // Copying the device pixel ratio keeps a high-DPI shape at its logical size.
    tinted.setDevicePixelRatio(shape.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, shape);
    // SourceIn keeps the fill colour only where the shape already painted, weighted by its alpha.
    // The result is the shape's silhouette in one colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return tinted;
}

} // namespace nolvar

/*
 * Builds the ThemeTokenTable. find_themes_dir locates the themes folder, from_files reads the
 * default and drelk palette files as strict UTF-8 and extracts their tokens, and load turns any
 * ThemeLoadError on the way into the built-in table, with the message as detail. tokens() then
 * picks by brand and mode.
 */
#include "ui/client_mvp/desktop/theme_token_table.h"

#include "helpers/local_files.h"
#include "helpers/logger.h"
#include "ui/client_mvp/desktop/theme_file_patterns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace nolvar {

namespace {

bool is_dir(const QString &path)
{
    return QFileInfo(path).isDir();
}

QString read_utf8_file(const QString &path)
{
    QFile file(path);
    // Open and read failures both become ThemeLoadError, which load catches and answers with the
    // built-in table.
    if (!file.open(QIODevice::ReadOnly))
        throw ThemeLoadError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even when reading fails part way; this check keeps a cut-off
    // file from being matched.
    if (file.error() != QFileDevice::NoError)
        throw ThemeLoadError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // Bytes that are not valid UTF-8 reject the whole file instead of leaving replacement
    // characters in the text.
    if (decoder.hasError())
        throw ThemeLoadError(QStringLiteral("Cannot read %1: not UTF-8 text").arg(path));
    return text;
}

} // namespace

ThemeTokenTable::ThemeTokenTable(QString source, QString detail, UIThemeTokens default_dark,
                                 UIThemeTokens default_light, UIThemeTokens drelk)
    : source_(std::move(source)), detail_(std::move(detail)), default_dark_(std::move(default_dark)),
      default_light_(std::move(default_light)), drelk_(std::move(drelk))
{
}

UIThemeTokens ThemeTokenTable::built_in_default_dark()
{
    // Values follow the member order of UIThemeTokens: accent, selected_text, bg, panel,
    // panel_alt, border, text, muted; "white" is a named colour, which QColor and style sheets
    // both take.
    return {QStringLiteral("#801835"), QStringLiteral("white"),   QStringLiteral("#22242B"), QStringLiteral("#2A2D36"),
            QStringLiteral("#2F333E"), QStringLiteral("#424754"), QStringLiteral("#ECEFF8"), QStringLiteral("#AAB2C5")};
}

UIThemeTokens ThemeTokenTable::built_in_default_light()
{
    return {QStringLiteral("#4B46E9"), QStringLiteral("white"),   QStringLiteral("#F7F8FC"), QStringLiteral("#FFFFFF"),
            QStringLiteral("#F1F4FB"), QStringLiteral("#D6DBE8"), QStringLiteral("#1B2232"), QStringLiteral("#59627A")};
}

UIThemeTokens ThemeTokenTable::built_in_drelk()
{
    // Dark text on the light blue accent: white on it does not reach 4.5:1.
    return {QStringLiteral("#3DA7E9"), QStringLiteral("#0B1A24"), QStringLiteral("#2C3842"), QStringLiteral("#3D4A54"),
            QStringLiteral("#2E4054"), QStringLiteral("#61727E"), QStringLiteral("#F0F1F1"), QStringLiteral("#B1BABF")};
}

ThemeTokenTable ThemeTokenTable::built_in(const QString &reason)
{
    // Source "fallback" with the reason as detail lets diagnostics tell this table from one read
    // from files.
    return ThemeTokenTable(QStringLiteral("fallback"), reason, built_in_default_dark(), built_in_default_light(),
                           built_in_drelk());
}

std::optional<QString> ThemeTokenTable::find_themes_dir(const ResourceLocation &location)
{
    QString folder = resolved_absolute_path(location.view_resource_dir);
    while (true) {
        const QString candidate = QDir(folder).filePath(QStringLiteral("themes"));
        if (is_dir(candidate))
            return candidate;
        const QString parent = QFileInfo(folder).absolutePath();
        // At the filesystem root absolutePath gives the folder itself, which ends the walk; from
        // /opt/app/ui/view the candidates are /opt/app/ui/view/themes, /opt/app/ui/themes,
        // /opt/app/themes, /opt/themes, /themes.
        if (parent == folder)
            break;
        folder = parent;
    }
    // Only a packaged run looks beside the executable, and only once no ancestor had a themes
    // folder; "themes" is tried before "ui/themes".
    if (location.packaged_run) {
        const QDir exe_dir(resolved_absolute_path(location.executable_dir));
        for (const QString &relative : {QStringLiteral("themes"), QStringLiteral("ui/themes")}) {
            if (is_dir(exe_dir.filePath(relative)))
                return exe_dir.filePath(relative);
        }
    }
    return std::nullopt;
}

ThemeTokenTable ThemeTokenTable::from_files(const ResourceLocation &location)
{
    const auto themes_dir = find_themes_dir(location);
    if (!themes_dir)
        throw ThemeLoadError(QStringLiteral("themes directory not found"));
    const QDir themes(*themes_dir);
    // Both files are read, and every key of both must be found, before a table is built, so a
    // failure anywhere gives the built-in table and never a half-read one.
    const QString default_text = read_utf8_file(themes.filePath(QStringLiteral("dark-theme.ts")));
    const QString drelk_text = read_utf8_file(themes.filePath(QStringLiteral("drelk/dark-theme.ts")));
    // The installed default palette is a dark one; it serves light desktops as well.
    const UIThemeTokens default_tokens = read_theme_file_tokens(default_text, QStringLiteral("light"));
    const UIThemeTokens drelk_tokens = read_theme_file_tokens(drelk_text, QStringLiteral("main"));
    // The same default tokens fill both the dark and the light slot.
    return ThemeTokenTable(QStringLiteral("files"), *themes_dir, default_tokens, default_tokens, drelk_tokens);
}

ThemeTokenTable ThemeTokenTable::load(const ResourceLocation &location, Logger &log)
{
    try {
        return from_files(location);
    } catch (const ThemeLoadError &error) {
        log.warning(QStringLiteral("Using fallback theme tokens; failed to load themes/*.ts (%s)"), error.message());
        return built_in(error.message());
    }
}

UIThemeTokens ThemeTokenTable::tokens(const QString &brand, const QString &mode) const
{
    // The comparison is exact and case-sensitive: any brand other than drelk, unknown ones
    // included, gets the default tables, and any mode other than "dark" gets the light one.
    if (brand == kDrelkBrand)
        return drelk_;
    return mode == kDarkMode ? default_dark_ : default_light_;
}

} // namespace nolvar

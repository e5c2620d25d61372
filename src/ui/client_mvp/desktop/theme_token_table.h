#pragma once

#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/desktop/theme_tokens.h"

#include <QMap>
#include <QString>
#include <optional>

namespace nolvar {

class Logger;

// The colours of every brand and mode, settled once per process: read from the installed
// palette files (source "files"), or the built-in tables when those cannot be read whole
// (source "fallback").
class ThemeTokenTable {
public:
    // Reads themes/dark-theme.ts and themes/drelk/dark-theme.ts; on any failure logs the warning
    // and returns the built-in tables with the failure as detail.
    static ThemeTokenTable load(const ResourceLocation &location, Logger &log);
    static ThemeTokenTable built_in(const QString &reason);

    // The themes folder: "themes" in the view resource folder (links resolved) or its nearest
    // ancestor that has one; in a packaged run then "themes" or "ui/themes" beside the program.
    static std::optional<QString> find_themes_dir(const ResourceLocation &location);

    static UIThemeTokens built_in_default_dark();
    static UIThemeTokens built_in_default_light();
    static UIThemeTokens built_in_drelk();

    UIThemeTokens tokens(const QString &brand, const QString &mode) const;
    // "files" or "fallback".
    QString source() const { return source_; }
    // The themes folder's path, or the text of the failure.
    QString detail() const { return detail_; }

private:
    ThemeTokenTable(QString source, QString detail, UIThemeTokens default_dark, UIThemeTokens default_light,
                    UIThemeTokens drelk);
    static ThemeTokenTable from_files(const ResourceLocation &location);

    QString source_;
    QString detail_;
    UIThemeTokens default_dark_;
    UIThemeTokens default_light_;
    UIThemeTokens drelk_;
};

} // namespace nolvar

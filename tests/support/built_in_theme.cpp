/*
 * Gives each test its own temporary share/view folder as the view resource location, and a theme
 * override that reports no brand and Dark or Light depending on dark_.
 */
#include "support/built_in_theme.h"

#include "helpers/logger.h"

#include <QDir>

namespace nolvar::test {

// root_ is declared first, so it exists before its path is used here.
BuiltInTheme::BuiltInTheme()
    : location_(ResourceLocation{QDir(root_.path()).filePath(QStringLiteral("share/view")),
                                 QDir(root_.path()).filePath(QStringLiteral("bin")), false}),
      theme_(ThemeHooks{[](const QString &) -> std::optional<QString> { return std::nullopt; },
                        [this] { return dark_ ? QStringLiteral("Dark") : QStringLiteral("Light"); },
                        Logger::named(QStringLiteral("built_in_theme_quiet"))})
{
    QDir().mkpath(view_dir());
}

QString BuiltInTheme::view_dir() const
{
    return QDir(root_.path()).filePath(QStringLiteral("share/view"));
}

} // namespace nolvar::test

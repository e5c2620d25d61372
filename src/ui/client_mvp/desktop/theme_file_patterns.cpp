/*
 * Pulls the eight theme colours out of a TypeScript palette file by regular expression rather than
 * by parsing it. find_plain_key_value and find_palette_value build a pattern from the escaped key,
 * or the escaped section and key, plus the shared colour tail, and first_capture returns the
 * colour of the first match. read_theme_file_tokens asks for each token through palette_value or
 * plain_value, which turn a missing key into a ThemeLoadError, so the first missing token ends the
 * read.
 */
#include "ui/client_mvp/desktop/theme_file_patterns.h"

#include <QRegularExpression>

namespace nolvar {

namespace {

// Key, optional white space, ":", optional white space, then the colour literal (captured).
const QString kColorAssignment = QStringLiteral(R"(\s*:\s*['"](#[0-9A-Fa-f]{6,8})['"])");

std::optional<QString> first_capture(const QString &pattern, const QString &text)
{
    // DotMatchesEverything lets the lazy ".*?" of a section pattern cross line breaks, since a
    // section's entries sit on later lines; Unicode properties let \s match any Unicode white
    // space.
    const QRegularExpression expression(pattern, QRegularExpression::DotMatchesEverythingOption |
                                                     QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Group 1 is the colour without its quotes: `divider : "#aabbcc"` gives "#aabbcc".
    return match.captured(1);
}

QString palette_value(const QString &text, const QString &section, const QString &key)
{
    if (auto value = find_palette_value(text, section, key))
        return *value;
    throw ThemeLoadError(QStringLiteral("Theme key '%1.%2' not found").arg(section, key));
}

QString plain_value(const QString &text, const QString &key)
{
    if (auto value = find_plain_key_value(text, key))
        return *value;
    throw ThemeLoadError(QStringLiteral("Theme key '%1' not found").arg(key));
}

} // namespace

std::optional<QString> find_plain_key_value(const QString &text, const QString &key)
{
    // Escaping makes every character of the key literal, so a key holding regular-expression
    // characters matches only itself.
    return first_capture(QRegularExpression::escape(key) + kColorAssignment, text);
}

std::optional<QString> find_palette_value(const QString &text, const QString &section, const QString &key)
{
    // A regular-expression search tries the earliest start first, and the lazy run stops at the
    // nearest key with a colour: exactly the earliest section that admits a value, nearest key.
    return first_capture(QRegularExpression::escape(section) + QStringLiteral(R"(\s*:\s*\{.*?)") +
                             QRegularExpression::escape(key) + kColorAssignment,
                         text);
}

UIThemeTokens read_theme_file_tokens(const QString &text, const QString &accent_key)
{
    UIThemeTokens tokens;
    // The tokens are read in this order, so with several keys absent the error names the first in
    // this order; border is the only key read outside a section.
    tokens.accent = palette_value(text, QStringLiteral("primary"), accent_key);
    tokens.selected_text = palette_value(text, QStringLiteral("primary"), QStringLiteral("contrastText"));
    tokens.bg = palette_value(text, QStringLiteral("background"), QStringLiteral("default"));
    tokens.panel = palette_value(text, QStringLiteral("background"), QStringLiteral("paper"));
    tokens.panel_alt = palette_value(text, QStringLiteral("background"), QStringLiteral("selectedPaper"));
    tokens.border = plain_value(text, QStringLiteral("divider"));
    tokens.text = palette_value(text, QStringLiteral("text"), QStringLiteral("primary"));
    tokens.muted = palette_value(text, QStringLiteral("text"), QStringLiteral("secondary"));
    return tokens;
}

} // namespace nolvar

#pragma once

#include "ui/client_mvp/desktop/theme_tokens.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace nolvar {

// A theme file that cannot give all eight tokens; what() is the text the fallback warning shows.
class ThemeLoadError : public std::runtime_error {
public:
    explicit ThemeLoadError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The palette files are TypeScript, but only a few colour entries matter, so they are found by
// pattern rather than parsed. A colour literal is a quote (either kind), "#", 6 to 8 hex digits
// and a quote; the value is "#" with the digits as written. Matching is case-sensitive, and a
// key or section may be the end of a longer word.

// The first `key: '<colour>'` in the text.
std::optional<QString> find_plain_key_value(const QString &text, const QString &key);

// `section: {`, then the shortest run of any characters up to `key: '<colour>'`. The run may
// leave the section's braces: a section without the key takes the next such key further on.
std::optional<QString> find_palette_value(const QString &text, const QString &section, const QString &key);

// The eight tokens of one palette file; accent_key picks the accent inside `primary`.
// Throws ThemeLoadError naming the first key that is not found.
UIThemeTokens read_theme_file_tokens(const QString &text, const QString &accent_key);

} // namespace nolvar

/*
 * Finds control characters in UTF-16 text and rewrites each one as a visible escape, copying every
 * other character unchanged. Each code unit is tested alone, so surrogate halves, which lie
 * outside the escaped ranges, pass through whole.
 */
#include "helpers/control_characters.h"

namespace nolvar {

namespace {

bool is_control(char16_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void append_escape(QString &out, char16_t c)
{
    switch (c) {
    case u'\n':
        out += QStringLiteral("\\n");
        return;
    case u'\r':
        out += QStringLiteral("\\r");
        return;
    case u'\t':
        out += QStringLiteral("\\t");
        return;
    case 0x1b:
        out += QStringLiteral("\\e");
        return;
    default:
        break;
    }
    if (c <= 0xff)
        out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0'));
    else
        out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
}

} // namespace

bool is_control_character(QChar c)
{
    return is_control(c.unicode());
}

bool has_control_characters(const QString &text)
{
    for (const QChar c : text)
        if (is_control(c.unicode()))
            return true;
    return false;
}

QString escape_control_characters(const QString &text)
{
    // Text without controls is returned unchanged and nothing is copied.
    if (!has_control_characters(text))
        return text;
    QString out;
    // Each escape adds one to five characters to the text, so the 16 spare places cover a few
    // escapes and more let the string grow.
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (is_control(c.unicode()))
            append_escape(out, c.unicode());
        else
            out += c;
    }
    return out;
}

} // namespace nolvar

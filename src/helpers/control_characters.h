#pragma once

#include <QString>

namespace nolvar {

// Texts that come from outside (the cloud's names, error messages, paths) may carry control
// characters. Written raw they forge log records ("\nINFO | ...") or drive a terminal (escape
// sequences, BEL). These turn every such character into a visible escape and leave every other
// character, backslashes included, as it is, so that a text without control characters is
// unchanged.
//
// Escaped: C0 controls (U+0000-U+001F), DEL, C1 controls (U+0080-U+009F) and the Unicode line and
// paragraph separators (U+2028, U+2029). \n, \r, \t and ESC (\e) get their short names, the
// others \xHH or \uHHHH.
bool is_control_character(QChar c);
bool has_control_characters(const QString &text);
QString escape_control_characters(const QString &text);

} // namespace nolvar

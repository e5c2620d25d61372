#pragma once

#include <QString>

namespace nolvar {

// Orders texts character by character by Unicode code point, the order of every list the
// program shows and of its timestamps compared as text. QString's own operator< compares
// UTF-16 units, which puts characters beyond U+FFFF (stored as surrogate pairs) before
// U+E000..U+FFFF.
bool code_point_less(const QString &left, const QString &right);

} // namespace nolvar

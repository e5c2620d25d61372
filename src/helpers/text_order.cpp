#include "helpers/text_order.h"

#include <algorithm>

namespace nolvar {

namespace {

// Moves the surrogates (U+D800..U+DFFF) above every other UTF-16 unit, which turns unit order
// into code point order for well-formed text without decoding it.
char16_t code_point_rank(char16_t unit)
{
    if (unit >= 0xE000)
        return static_cast<char16_t>(unit - 0x800);
    if (unit >= 0xD800)
        return static_cast<char16_t>(unit + 0x2000);
    return unit;
}

} // namespace

bool code_point_less(const QString &left, const QString &right)
{
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend(), [](QChar a, QChar b) {
        return code_point_rank(a.unicode()) < code_point_rank(b.unicode());
    });
}

} // namespace nolvar

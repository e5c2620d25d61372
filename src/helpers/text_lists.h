#pragma once

#include <QStringList>

namespace nolvar {

// The texts trimmed, without empty ones and without repeats (the first of equal texts stays), in
// their first order. Texts compare exactly and case-sensitively, as names and identifiers do.
QStringList cleaned_text_list(const QStringList &texts);

} // namespace nolvar

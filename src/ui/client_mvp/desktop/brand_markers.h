#pragma once

#include "ui/client_mvp/desktop/resource_paths.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace nolvar {

class Logger;

// A brand marker is a small text file whose content is the brand key; an installer or an
// administrator drops one to brand an installation without touching the environment.

// The marker files to try, in order: in a packaged run the three names beside the program, then
// the view resource folder and its ancestors (eight folders at most, the root included), the
// three names ".nolvar-brand", "NOLVAR_BRAND", "brand.txt" in each folder.
QStringList brand_marker_candidates(const ResourceLocation &location);

// The trimmed content of the first candidate that can be read and is not empty; logs the hit.
// A byte-order mark is kept here: it is not white space.
std::optional<QString> find_brand_marker_value(const ResourceLocation &location, Logger &log);

// Trims white space, drops leading byte-order marks, lower-cases.
QString normalise_brand_key(const QString &raw);

} // namespace nolvar

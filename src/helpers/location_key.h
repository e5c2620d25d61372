#pragma once

#include <QString>

namespace nolvar {

// The form in which two file locations compare: equal keys name one file. Folds as the file
// system compares names: without regard to letter case on Windows and macOS, where "Main" and
// "main" name one folder. The history database stores the key beside each location and looks it
// up by index, so every comparison of locations goes through this one function.
QString location_key(const QString &location);

// Names the folding above. The history database keeps the form its stored keys were made with and
// makes them again when this changes.
inline constexpr const char *kLocationKeyForm = "clean-path-1";

} // namespace nolvar

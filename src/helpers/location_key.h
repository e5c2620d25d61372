#pragma once

#include <QString>

namespace nolvar {

// The form in which two file locations compare: locations with equal keys may be one file on
// some file system, so they are never handed to two versions. The storage folder may be exFAT or
// FAT (USB drives) or an SMB share whatever the platform, and macOS compares names normalised, so
// on every platform the key folds letter case, Unicode normalisation (NFC) and the trailing dots
// and blanks of each name. The history database stores the key beside each location and looks it
// up by index, so every comparison of locations goes through this one function.
QString location_key(const QString &location);

// Names the folding above. The history database keeps the form its stored keys were made with and
// makes them again when this changes.
inline constexpr const char *kLocationKeyForm = "folded-path-2";

} // namespace nolvar

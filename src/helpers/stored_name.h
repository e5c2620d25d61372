#pragma once

#include <QString>

namespace nolvar {

// The form in which a project, version or file name from the service becomes one component of a
// location. A storage folder may live on exFAT or FAT (USB drives), on an SMB share, or be copied
// to Windows later, so the rules of the strictest of them apply on every platform:
//
// - the characters those refuse (< > : " | ? * and control characters; "/" and "\" never reach
//   here) become "_", and a Windows device name (CON, NUL, COM1, ... with any extension) gains a
//   leading "_";
// - a name over kMaxNameBytes of UTF-8 (the component limit of every one of them) is cut at a
//   character boundary to kShortenedNameBytes, followed by "~" and eight hex digits of the
//   SHA-256 of the whole name, so that two long names sharing a beginning stay apart and a name
//   comes out the same on every run and every platform. A file keeps its extension.
//
// A name that none of this concerns is returned unchanged: files stored under it keep their place.
enum class NameKind { Folder, File };
QString stored_name(const QString &name, NameKind kind);

// The component limit of the file systems a storage folder lives on.
inline constexpr int kMaxNameBytes = 255;
// What a shortened name takes, hash included: the rest of kMaxNameBytes leaves room for the
// " [<version id>]" a version folder may gain.
inline constexpr int kShortenedNameBytes = 200;

} // namespace nolvar

#pragma once

#include <QString>
#include <optional>

namespace nolvar {

// The third-party notice the About dialog shows, and where the licence files are. Read once, at
// the dialog's construction.
struct LicenceNotice {
    inline static const QString kNoticeFileName = QStringLiteral("THIRD_PARTY_NOTICES.txt");
    inline static const QString kGplRelativePath = QStringLiteral("licenses/GPL-3.0.txt");
    inline static const QString kLgplRelativePath = QStringLiteral("licenses/LGPL-3.0.txt");

    // The notice file found from the view resource folder: the nearest of its ancestors (parent
    // first, up to the root) that holds THIRD_PARTY_NOTICES.txt as a regular file, else the folder
    // itself; nothing when none does. An installed program keeps the notice beside its data
    // folders, so the ancestors come first.
    static std::optional<QString> find_notice_file(const QString &view_resource_dir);
    // The file's whole content, or the built-in notice when there is no file, it cannot be read
    // or its bytes are not UTF-8 (the dialog is built at start-up and must not fail).
    static QString notice_text(const std::optional<QString> &notice_file);
    // "License files location:" and a line for each of the three files.
    static QString locations_text(const std::optional<QString> &notice_file);
    // The notice shipped inside the program, for when the file is missing.
    static QString built_in_notice();
};

} // namespace nolvar

/*
 * Finds the third-party notice by walking up from the view resource folder, reads it or falls back
 * to the built-in text, and lists where the licence files lie. The path find_notice_file returns
 * feeds both notice_text and locations_text, and the GPL and LGPL paths are taken relative to the
 * notice's folder.
 */
#include "ui/client_mvp/desktop/licence_notice.h"

#include "helpers/local_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace nolvar {

namespace {

std::optional<QString> notice_in(const QDir &dir)
{
    const QFileInfo candidate(dir.filePath(LicenceNotice::kNoticeFileName));
    // isFile rules out a folder of that name, so the search goes on past it.
    if (candidate.isFile())
        return candidate.absoluteFilePath();
    return std::nullopt;
}

} // namespace

std::optional<QString> LicenceNotice::find_notice_file(const QString &view_resource_dir)
{
    const QDir start(resolved_absolute_path(view_resource_dir));
    QDir ancestor = start;
    // cdUp fails at the root, ending the loop; the start folder is tried only after every
    // ancestor. E.g. from /opt/app/share/view the order is /opt/app/share, /opt/app, /opt, /, then
    // /opt/app/share/view itself.
    while (ancestor.cdUp()) {
        if (auto found = notice_in(ancestor))
            return found;
    }
    return notice_in(start);
}

QString LicenceNotice::notice_text(const std::optional<QString> &notice_file)
{
    if (notice_file) {
        // Stateless, so that a sequence cut off at the end of the file counts as an error rather
        // than being held back for more input that never comes.
        if (auto text = read_whole_utf8_file(*notice_file, QStringConverter::Flag::Stateless))
            return *text;
    }
    return built_in_notice();
}

QString LicenceNotice::locations_text(const std::optional<QString> &notice_file)
{
    QStringList lines{QStringLiteral("License files location:")};
    const QStringList names{kNoticeFileName, kGplRelativePath, kLgplRelativePath};
    // With no notice file every line says not found; the licence files are not looked for
    // separately.
    if (!notice_file) {
        for (const QString &name : names)
            lines << QStringLiteral("- %1: not found at runtime").arg(name);
        return lines.join(QLatin1Char('\n'));
    }
    const QDir notice_dir = QFileInfo(*notice_file).absoluteDir();
    lines << QStringLiteral("- %1: %2").arg(kNoticeFileName, QDir::toNativeSeparators(*notice_file));
    // These paths are built, not checked: they say where the files belong beside the notice.
    for (const QString &name : {kGplRelativePath, kLgplRelativePath})
        lines << QStringLiteral("- %1: %2").arg(name, QDir::toNativeSeparators(notice_dir.filePath(name)));
    return lines.join(QLatin1Char('\n'));
}

QString LicenceNotice::built_in_notice()
{
    return QStringLiteral("Sync Client - Third-Party Notice\n"
                          "\n"
                          "This application uses the Qt 6 libraries directly from C++, linked dynamically.\n"
                          "- Component: Qt 6 (Qt Core, Qt GUI, Qt Widgets, Qt SVG)\n"
                          "- License: LGPL v3 (the Qt Project's open-source distribution terms apply)\n"
                          "- Source: https://code.qt.io/ and https://download.qt.io/\n"
                          "- Qt 6 module repositories: https://code.qt.io/cgit/qt/\n"
                          "\n"
                          "Users may replace or modify LGPL-covered libraries in accordance with the LGPL.\n"
                          "Refer to the LGPL text at: https://www.gnu.org/licenses/lgpl-3.0.html\n");
}

} // namespace nolvar

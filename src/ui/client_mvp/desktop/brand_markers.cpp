/*
 * Finds the brand key an installation was given by marker file: brand_marker_candidates lists the
 * paths in search order, find_brand_marker_value reads them until one holds non-blank text, and
 * normalise_brand_key turns that text into the key that is compared.
 */
#include "ui/client_mvp/desktop/brand_markers.h"

#include "helpers/local_files.h"
#include "helpers/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace nolvar {

namespace {

// Counts the view resource folder and its ancestors; the program's own folder, searched first in a
// packaged run, is on top of these.
constexpr int kMarkerFolderLimit = 8;
constexpr char16_t kByteOrderMark = u'\uFEFF';

const QStringList &marker_names()
{
    static const QStringList names{QStringLiteral(".nolvar-brand"), QStringLiteral("NOLVAR_BRAND"),
                                   QStringLiteral("brand.txt")};
    return names;
}

void append_markers_in(const QString &folder, QStringList &candidates)
{
    for (const QString &name : marker_names())
        candidates.append(QDir(folder).filePath(name));
}

// The whole file as UTF-8 text, or nothing when it cannot be read or is not UTF-8 (a marker
// saved as UTF-16, say): such a file is skipped rather than allowed to stop the search.
std::optional<QString> read_marker(const QString &path)
{
    // ConvertInitialBom keeps a leading byte-order mark as a character instead of dropping it;
    // normalise_brand_key is where marks are stripped.
    return read_whole_utf8_file(path, QStringDecoder::Flag::ConvertInitialBom);
}

} // namespace

QStringList brand_marker_candidates(const ResourceLocation &location)
{
    QStringList candidates;
    if (location.packaged_run)
        append_markers_in(location.executable_dir, candidates);
    QString folder = QDir::cleanPath(QFileInfo(location.view_resource_dir).absoluteFilePath());
    for (int searched = 0; searched < kMarkerFolderLimit; ++searched) {
        append_markers_in(folder, candidates);
        const QString parent = QFileInfo(folder).absolutePath();
        // The root is its own parent, so the walk ends there even before the limit.
        if (parent == folder)
            break;
        folder = parent;
    }
    return candidates;
}

std::optional<QString> find_brand_marker_value(const ResourceLocation &location, Logger &log)
{
    for (const QString &path : brand_marker_candidates(location)) {
        const auto content = read_marker(path);
        if (!content)
            continue;
        const QString value = content->trimmed();
        // A marker holding only white space is passed over like an unreadable one.
        if (value.isEmpty())
            continue;
        log.info(QStringLiteral("Theme decision [resolve_brand_marker]: path=%s value=%s"), path, value);
        return value;
    }
    return std::nullopt;
}

QString normalise_brand_key(const QString &raw)
{
    QString key = raw.trimmed();
    qsizetype marks = 0;
    // Two marks before "Blue" give "blue"; trimming happens before the marks are counted.
    while (marks < key.size() && key.at(marks) == QChar(kByteOrderMark))
        ++marks;
    return key.mid(marks).toLower();
}

} // namespace nolvar

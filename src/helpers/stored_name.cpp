#include "helpers/stored_name.h"

#include "helpers/control_characters.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace nolvar {

namespace {

// An extension longer than this is part of the name, not a type worth keeping whole.
constexpr qsizetype kMaxKeptExtension = 16;
// "~" and eight hex digits.
constexpr qsizetype kHashTagBytes = 9;

bool is_refused(QChar c)
{
    switch (c.unicode()) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
    case u'/':
    case u'\\':
        return true;
    default:
        return is_control_character(c);
    }
}

bool is_device_name(const QString &name)
{
    // Windows opens the device whatever follows the dot, and whatever blanks end the name.
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9\u00b9\u00b2\u00b3]|LPT[1-9\u00b9\u00b2\u00b3]) *(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

qsizetype utf8_size(QStringView text)
{
    return text.toUtf8().size();
}

// The longest beginning of `text` that takes at most `budget` bytes and ends between two
// characters as a reader sees them: a surrogate pair or a letter with its accents stays whole.
QString cut_to_bytes(const QString &text, qsizetype budget)
{
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    for (qsizetype end = boundaries.toNextBoundary(); end != -1; end = boundaries.toNextBoundary()) {
        bytes += utf8_size(QStringView(text).sliced(kept, end - kept));
        if (bytes > budget)
            break;
        kept = end;
    }
    return text.left(kept);
}

QString hash_tag(const QString &name)
{
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    return u'~' + QString::fromLatin1(digest.toHex().left(8));
}

qsizetype kept_extension_start(const QString &name, NameKind kind)
{
    if (kind != NameKind::File)
        return -1;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1 || name.size() - dot > kMaxKeptExtension)
        return -1;
    return dot;
}

QString shortened(const QString &original, const QString &replaced, NameKind kind)
{
    const qsizetype dot = kept_extension_start(replaced, kind);
    const QString extension = dot < 0 ? QString() : replaced.sliced(dot);
    const QString stem = dot < 0 ? replaced : replaced.first(dot);
    const qsizetype budget = kShortenedNameBytes - kHashTagBytes - utf8_size(extension);
    return cut_to_bytes(stem, budget) + hash_tag(original) + extension;
}

} // namespace

QString stored_name(const QString &name, NameKind kind)
{
    QString replaced = name;
    for (QChar &c : replaced)
        if (is_refused(c))
            c = u'_';
    if (is_device_name(replaced))
        replaced.prepend(u'_');
    if (utf8_size(replaced) > kMaxNameBytes)
        return shortened(name, replaced, kind);
    return replaced;
}

} // namespace nolvar

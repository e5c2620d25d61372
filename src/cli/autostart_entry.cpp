/*
 * Writes, removes and checks the login entry: a registry value under the user's Run key on
 * Windows, an XDG desktop entry file elsewhere. The program path is turned into a valid Exec value
 * before the file text is built, and every failure surfaces as std::runtime_error.
 */
#include "cli/autostart_entry.h"

#include "helpers/control_characters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <stdexcept>

namespace nolvar::cli {

namespace {

#if defined(Q_OS_WIN)
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("Sync Client");
#else
QString autostart_file()
{
    // The desktop entry goes to <config>/autostart, with ~/.config used when XDG_CONFIG_HOME is
    // unset or relative.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and must be ignored, as desktops do.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart/nolvar-sync.desktop"));
}
#endif

std::runtime_error failure(const QString &what)
{
    return std::runtime_error(what.toStdString());
}

} // namespace

AutostartEntry::AutostartEntry(const QString &program) : program_(program)
{
}

// Escaping happens in two layers: first the path is quoted as a command word, then the result is
// escaped as a string value. A path holding one backslash, "/a\b", needs quotes; the first layer
// turns the backslash into two and the second turns those into four.
QString AutostartEntry::exec_value(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needs_quotes = false;
    for (const QChar c : program)
        needs_quotes = needs_quotes || reserved.contains(c);
    QString word = program;
    if (needs_quotes) {
        QString quoted;
        for (const QChar c : program) {
            // Inside double quotes only these four characters take a backslash; the others, spaces
            // among them, stand as they are.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        word = u'"' + quoted + u'"';
    }
    // Exec is a string value as well, whose own escape is the backslash; "%" starts a field code.
    // A line break, tab or carriage return (quoted above) has a string escape of its own; any
    // other control character cannot be written into a desktop entry at all.
    word.replace(u'\\', QStringLiteral("\\\\"));
    // Doubling '%' keeps a path such as "/opt/50%" from being read as a field code.
    word.replace(u'%', QStringLiteral("%%"));
    // These replacements follow the backslash doubling, so the backslash they add is not doubled
    // again.
    word.replace(u'\n', QStringLiteral("\\n"));
    word.replace(u'\t', QStringLiteral("\\t"));
    word.replace(u'\r', QStringLiteral("\\r"));
    // Any control character still left, other than those three, makes the program's path unusable;
    // the message shows it escaped.
    if (has_control_characters(word))
        throw failure(QStringLiteral("the program's path %1 holds a control character, which a desktop entry cannot "
                                     "hold; install the program under another path")
                          .arg(escape_control_characters(program)));
    return word;
}

QString AutostartEntry::desktop_entry_text(const QString &program)
{
    // QString::arg does not rescan the text it inserts, so a doubled "%%" in the Exec value stays
    // as written.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Sync Client\n"
                          "Comment=Keeps a local folder in step with the NOLVAR cloud\n"
                          "Exec=%1\n"
                          "Icon=nolvar-sync\n"
                          "Terminal=false\n"
                          "Categories=Network;FileTransfer;\n"
                          "StartupWMClass=nolvar-sync\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec_value(program));
}

#if defined(Q_OS_WIN)

bool AutostartEntry::is_enabled() const
{
    // Any value under the name counts as enabled, whatever path it holds.
    return QSettings(kRunKey, QSettings::NativeFormat).contains(kRunValue);
}

void AutostartEntry::enable() const
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    // The quotes keep a path with spaces one program for the Run key.
    run.setValue(kRunValue, u'"' + QDir::toNativeSeparators(program_) + u'"');
    // sync() writes the value out before status() is read, so a failed write is reported here and
    // not lost.
    run.sync();
    if (run.status() != QSettings::NoError)
        throw failure(QStringLiteral("cannot write the registry value %1\\%2").arg(kRunKey, kRunValue));
}

bool AutostartEntry::disable() const
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    // When there is no entry, the registry is left untouched and false comes back.
    if (!run.contains(kRunValue))
        return false;
    run.remove(kRunValue);
    run.sync();
    if (run.status() != QSettings::NoError)
        throw failure(QStringLiteral("cannot remove the registry value %1\\%2").arg(kRunKey, kRunValue));
    return true;
}

QString AutostartEntry::location() const
{
    return kRunKey + u'\\' + kRunValue;
}

#else

bool AutostartEntry::is_enabled() const
{
    // Only the file's existence is checked; what it starts is not read.
    return QFileInfo::exists(location());
}

void AutostartEntry::enable() const
{
    const QString path = location();
    // mkpath also creates the missing parent folders, such as ~/.config itself.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw failure(QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath()));
    // QSaveFile writes to a temporary file and renames it on commit, so an older entry is either
    // replaced whole or kept.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(desktop_entry_text(program_).toUtf8()) < 0 || !file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

bool AutostartEntry::disable() const
{
    const QString path = location();
    if (!QFileInfo::exists(path))
        return false;
    // A file that exists but cannot be removed throws, so false always means no entry was there.
    if (!QFile::remove(path))
        throw failure(QStringLiteral("cannot remove %1").arg(path));
    return true;
}

QString AutostartEntry::location() const
{
    return autostart_file();
}

#endif

} // namespace nolvar::cli

#include "cli/tray_arguments.h"

#include <QLatin1StringView>

namespace nolvar::cli {

namespace {

// Options QGuiApplication and QApplication take themselves, written with one or two dashes.
// The session manager restarts a tray application with -session, so these must keep working.
const QLatin1StringView kQtOptionsWithValue[] = {
    QLatin1StringView("platform"),
    QLatin1StringView("platformpluginpath"),
    QLatin1StringView("platformtheme"),
    QLatin1StringView("plugin"),
    QLatin1StringView("qwindowgeometry"),
    QLatin1StringView("geometry"),
    QLatin1StringView("qwindowicon"),
    QLatin1StringView("icon"),
    QLatin1StringView("qwindowtitle"),
    QLatin1StringView("title"),
    QLatin1StringView("session"),
    QLatin1StringView("display"),
    QLatin1StringView("name"),
    QLatin1StringView("style"),
    QLatin1StringView("stylesheet"),
    QLatin1StringView("qmljsdebugger"),
};
const QLatin1StringView kQtFlags[] = {
    QLatin1StringView("reverse"), QLatin1StringView("nograb"),      QLatin1StringView("dograb"),
    QLatin1StringView("sync"),    QLatin1StringView("widgetcount"), QLatin1StringView("testability"),
};

template <size_t N> bool is_one_of(QStringView name, const QLatin1StringView (&names)[N])
{
    for (const QLatin1StringView known : names)
        if (name == known)
            return true;
    return false;
}

// The option's name without its dashes, or nothing for an argument that is no option.
QStringView option_name(const QString &argument)
{
    if (argument.startsWith(QLatin1StringView("--")))
        return QStringView(argument).mid(2);
    if (argument.startsWith(u'-'))
        return QStringView(argument).mid(1);
    return {};
}

} // namespace

qsizetype first_non_tray_argument(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QStringView name = option_name(arguments.at(i));
        if (name.isEmpty())
            return i;
        if (is_one_of(name, kQtFlags))
            continue;
        const qsizetype equals = name.indexOf(u'=');
        if (equals > 0 && is_one_of(name.left(equals), kQtOptionsWithValue))
            continue;
        if (!is_one_of(name, kQtOptionsWithValue) || i + 1 >= arguments.size())
            return i;
        ++i; // the option's value
    }
    return -1;
}

} // namespace nolvar::cli

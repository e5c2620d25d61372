/*
 * Turns the Windows per-user proxy settings into the proxy and no_proxy texts libcurl takes. The
 * two parsers work on plain list text on every platform. user_proxy_setting reads the settings
 * only on Windows, frees each string the call hands out, and yields nothing when the list gives no
 * proxy.
 */
#include "helpers/system_proxy.h"

#include <QRegularExpression>
#include <QStringList>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

namespace nolvar {

QString proxy_from_windows_list(const QString &list)
{
    QString plain;
    QString http;
    QString https;
    // Entries split on semicolons and whitespace. An entry without "=" serves every scheme, and
    // only the first entry of each kind counts; for example "a:1;http=b:2;https=c:3" gives "c:3",
    // and "a:1;http=b:2" gives "b:2".
    for (const QString &entry : list.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0) {
            if (plain.isEmpty())
                plain = entry;
            continue;
        }
        const QString scheme = entry.left(equals).trimmed().toLower();
        const QString proxy = entry.mid(equals + 1).trimmed();
        if (scheme == u"https" && https.isEmpty())
            https = proxy;
        else if (scheme == u"http" && http.isEmpty())
            http = proxy;
    }
    if (!https.isEmpty())
        return https;
    if (!http.isEmpty())
        return http;
    return plain;
}

QString no_proxy_from_windows_bypass(const QString &bypass)
{
    QStringList hosts;
    for (QString entry : bypass.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
        if (entry.compare(QStringLiteral("<local>"), Qt::CaseInsensitive) == 0) {
            hosts << QStringLiteral("localhost") << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
            continue;
        }
        if (entry.startsWith(QStringLiteral("*.")))
            entry = entry.mid(2);
        // Any other "*", as in "10.*", has no no_proxy form, so the entry is dropped;
        // removeDuplicates below also folds loopback names that a repeated "<local>" added twice.
        if (!entry.contains(u'*') && !hosts.contains(entry))
            hosts << entry;
    }
    hosts.removeDuplicates();
    return hosts.join(u',');
}

#ifdef _WIN32
namespace {

// Copies a string WinHTTP handed out and frees it with GlobalFree; null reads as empty.
QString take_global_text(LPWSTR text)
{
    if (text == nullptr)
        return QString();
    const QString value = QString::fromWCharArray(text);
    GlobalFree(text);
    return value;
}

} // namespace

std::optional<SystemProxySetting> user_proxy_setting()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::nullopt;
    // Every string the call hands out is ours to free, whichever we use.
    take_global_text(config.lpszAutoConfigUrl);
    const QString list = take_global_text(config.lpszProxy);
    const QString bypass = take_global_text(config.lpszProxyBypass);
    const QString proxy = proxy_from_windows_list(list);
    if (proxy.isEmpty())
        return std::nullopt;
    return SystemProxySetting{proxy, no_proxy_from_windows_bypass(bypass)};
}
#else
std::optional<SystemProxySetting> user_proxy_setting()
{
    return std::nullopt;
}
#endif

} // namespace nolvar

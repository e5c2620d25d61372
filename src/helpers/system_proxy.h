#pragma once

#include <QString>
#include <optional>

namespace nolvar {

// A proxy as the desktop's settings give it, in libcurl's terms.
struct SystemProxySetting {
    QString proxy;    // "host:port" (libcurl reads it as http://)
    QString no_proxy; // libcurl's list: host names and domains separated by commas
};

// The user's proxy setting on Windows (Internet Options, read with WinHttpGetIEProxyConfigForCurrentUser):
// nothing on other systems, when no proxy is set, or when only an automatic configuration script
// is (scripts are not run). Elsewhere the environment names the proxy and libcurl reads it itself.
std::optional<SystemProxySetting> user_proxy_setting();

// The proxy for https in a Windows proxy list: "host:port" for every scheme, or
// "http=host:port;https=host:port;..." per scheme (https first, then http). Empty when none fits.
QString proxy_from_windows_list(const QString &list);
// A Windows bypass list ("*.example.com;10.0.0.1;<local>") as far as libcurl's no_proxy can say it:
// "*.example.com" becomes "example.com" (libcurl matches its subdomains), "<local>" the loopback
// names; patterns with a wildcard elsewhere are left out.
QString no_proxy_from_windows_bypass(const QString &bypass);

} // namespace nolvar

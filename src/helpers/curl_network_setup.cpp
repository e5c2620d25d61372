#include "helpers/curl_network_setup.h"

#include "helpers/pem_certificates.h"
#include "helpers/sync_errors.h"
#include "helpers/system_proxy.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace nolvar {

namespace {

QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw NetworkError(QStringLiteral("The trusted certificates file '%1' cannot be read: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    return file.readAll();
}

// Where libcurl looks for the system's roots when told nothing: the bundle it was built with
// (Debian: /etc/ssl/certs/ca-certificates.crt). Empty where it has none (Windows' own store).
QByteArray default_roots_file()
{
    CURL *probe = curl_easy_init();
    if (probe == nullptr)
        return {};
    char *path = nullptr;
    QByteArray result;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
        result = path;
    curl_easy_cleanup(probe);
    return result;
}

// The variables libcurl reads for a proxy, in its order, for an address of `scheme`.
QStringList proxy_variables(const QString &scheme)
{
    if (scheme == u"https")
        return {QStringLiteral("https_proxy"), QStringLiteral("HTTPS_PROXY"), QStringLiteral("all_proxy"),
                QStringLiteral("ALL_PROXY")};
    // libcurl reads http_proxy only in lower case: a CGI program's HTTP_PROXY comes from a request header.
    return {QStringLiteral("http_proxy"), QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")};
}

bool environment_names_a_proxy()
{
    for (const QString &name : proxy_variables(QStringLiteral("https")) + proxy_variables(QStringLiteral("http")))
        if (!qEnvironmentVariable(name.toLatin1().constData()).trimmed().isEmpty())
            return true;
    return false;
}

// A proxy address as it may be shown: without any user name or password.
QString shown_proxy(const QString &proxy)
{
    const QUrl url = QUrl::fromUserInput(proxy);
    if (!url.isValid() || url.host().isEmpty())
        return proxy;
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace

CurlNetworkSetup::CurlNetworkSetup(const NetworkOptions &options, const QByteArray &replacement_roots_file)
    : mode_(options.proxy_mode), replacement_roots_file_(replacement_roots_file)
{
    switch (options.proxy_mode) {
    case ProxyMode::None:
        break;
    case ProxyMode::Manual:
        proxy_ = options.proxy_url.trimmed().toUtf8();
        proxy_username_ = options.proxy_username.toUtf8();
        proxy_password_ = options.proxy_password.toUtf8();
        break;
    case ProxyMode::System:
        // The environment first, as libcurl reads it everywhere; the desktop's setting where there is one.
        if (!environment_names_a_proxy()) {
            if (const std::optional<SystemProxySetting> setting = user_proxy_setting()) {
                proxy_ = setting->proxy.toUtf8();
                no_proxy_ = setting->no_proxy.toUtf8();
            }
        }
        break;
    }

    const QString extra = options.trusted_certificates_file.trimmed();
    if (extra.isEmpty())
        return;
    const QByteArray extra_text = read_file(extra);
    if (pem_certificates_in(extra_text).isEmpty())
        throw NetworkError(QStringLiteral("The trusted certificates file '%1' holds no PEM certificate")
                               .arg(QDir::toNativeSeparators(extra)));
    const QByteArray roots_file = replacement_roots_file_.isEmpty() ? default_roots_file() : replacement_roots_file_;
    if (!roots_file.isEmpty() && QFile::exists(QString::fromLocal8Bit(roots_file)))
        trusted_blob_ = read_file(QString::fromLocal8Bit(roots_file));
    if (!trusted_blob_.isEmpty() && !trusted_blob_.endsWith('\n'))
        trusted_blob_.append('\n');
    trusted_blob_.append(extra_text);
}

void CurlNetworkSetup::apply(CURL *easy) const
{
    switch (mode_) {
    case ProxyMode::None:
        // An empty proxy turns the environment's off; "*" leaves every host out of any proxy.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        break;
    case ProxyMode::Manual:
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.constData());
        // Every host goes through the chosen proxy; the environment's no_proxy is not read.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
        // A tunnel for plain http too: the proxy passes the bytes as they are, and its own refusal
        // comes as the tunnel's answer, never mistaken for the service's.
        curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!proxy_username_.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy_username_.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy_password_.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        }
        break;
    case ProxyMode::System:
        if (!proxy_.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.constData());
            curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_.constData());
        }
        break;
    }

#ifdef _WIN32
    // The Windows certificate store holds the system's roots.
    if (replacement_roots_file_.isEmpty())
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!trusted_blob_.isEmpty()) {
        // The blob lives as long as this setup, which outlives every handle of its client.
        curl_blob blob{const_cast<char *>(trusted_blob_.constData()), static_cast<size_t>(trusted_blob_.size()),
                       CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    } else if (!replacement_roots_file_.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, replacement_roots_file_.constData());
    }
}

QString CurlNetworkSetup::proxy_named_for(CURL *easy) const
{
    if (mode_ == ProxyMode::None)
        return QString();
    if (!proxy_.isEmpty())
        return shown_proxy(QString::fromUtf8(proxy_));
    char *effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    const QString scheme = QUrl(QString::fromUtf8(effective)).scheme().toLower();
    for (const QString &name : proxy_variables(scheme)) {
        const QString value = qEnvironmentVariable(name.toLatin1().constData()).trimmed();
        if (!value.isEmpty())
            return QStringLiteral("%1 (from %2)").arg(shown_proxy(value), name);
    }
    return QString();
}

QString CurlNetworkSetup::failure_text(CURL *easy, CURLcode code, const QString &text) const
{
    const QString proxy = proxy_named_for(easy);
    if (proxy.isEmpty())
        return text;
    long connect_code = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    // 407 is the standard answer; some proxies (tinyproxy among them) answer a wrong password with 401.
    if (connect_code == 407 || connect_code == 401)
        return QStringLiteral("The proxy %1 asks for a user name and password it was not given or did not accept "
                              "(HTTP %2)")
            .arg(proxy)
            .arg(connect_code);
    if (connect_code >= 300)
        return QStringLiteral("The proxy %1 refused the connection (HTTP %2)").arg(proxy).arg(connect_code);
    if (code == CURLE_COULDNT_RESOLVE_PROXY)
        return QStringLiteral("The proxy %1 could not be found: %2").arg(proxy, text);
    // Without a proxy of our own choosing the environment's no_proxy may have sent the request
    // straight on, so only a proxy set here is sure to be the one that could not be reached.
    if (code == CURLE_COULDNT_CONNECT && !proxy_.isEmpty())
        return QStringLiteral("The proxy %1 could not be reached: %2").arg(proxy, text);
    return text;
}

QString CurlNetworkSetup::description() const
{
    if (mode_ == ProxyMode::Manual)
        return QStringLiteral("manual ") + shown_proxy(QString::fromUtf8(proxy_));
    if (mode_ == ProxyMode::System && !proxy_.isEmpty())
        return QStringLiteral("system ") + shown_proxy(QString::fromUtf8(proxy_));
    return proxy_mode_name(mode_);
}

} // namespace nolvar

#pragma once

#include "helpers/network_options.h"

#include <QByteArray>
#include <QString>
#include <curl/curl.h>

namespace nolvar {

// The network options of one HTTP client, made ready once for every easy handle it uses: the
// certificates to trust read into memory, the proxy resolved. Shared read-only by every thread.
//
// Trusted certificates are always added to the system's roots, never put in their place
// (CURLOPT_CAINFO alone would replace them): the system's bundle and the file go to libcurl
// together as one blob, and the system's certificate folder stays as libcurl has it.
class CurlNetworkSetup {
public:
    // `replacement_roots_file`: a bundle that stands for the system's roots; only tests give one,
    // to trust a certificate they made. Reads the trusted certificates file now: throws
    // NetworkError when it cannot be read or holds no PEM certificate.
    explicit CurlNetworkSetup(const NetworkOptions &options, const QByteArray &replacement_roots_file = {});

    // Puts the proxy and the trusted certificates on a handle (after curl_easy_reset, before the
    // transfer starts). Every transfer of the client goes through here, whatever drives it.
    void apply(CURL *easy) const;

    // The text for a transfer on `easy` that failed with `code` and `text`; when the proxy is what
    // failed (refused the tunnel, could not be found or reached), the text says so and names it.
    QString failure_text(CURL *easy, CURLcode code, const QString &text) const;

    // How the proxy is chosen, for the log: "none", "system", "manual http://host:port".
    QString description() const;

private:
    QString proxy_named_for(CURL *easy) const;

    ProxyMode mode_;
    QByteArray proxy_;    // the proxy set on every handle; empty: libcurl's own choice (the environment)
    QByteArray no_proxy_; // with proxy_: the hosts reached directly
    QByteArray proxy_username_;
    QByteArray proxy_password_;
    QByteArray replacement_roots_file_;
    QByteArray trusted_blob_; // the system's roots and the extra certificates; empty: none extra
};

} // namespace nolvar

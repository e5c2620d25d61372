#pragma once

#include <QString>
#include <optional>

namespace nolvar {

// How requests find their way out of a company network.
enum class ProxyMode {
    System, // the proxy the environment names (https_proxy, http_proxy, no_proxy); on Windows the user's setting
    None,   // straight to the service, whatever the environment says
    Manual, // through the proxy in NetworkOptions::proxy_url
};

// What every request of a client needs to reach the service: the proxy and the certificates
// trusted besides the system's roots. Travels from the settings to the cloud client.
struct NetworkOptions {
    ProxyMode proxy_mode = ProxyMode::System;
    QString proxy_url;      // Manual: "http://host:port"
    QString proxy_username; // Manual: empty when the proxy asks for no sign-in
    QString proxy_password; // kept in the credential store, never in the settings file
    // A PEM file of certificates trusted in addition to the system's roots (a company's own
    // authority); empty: the system's roots alone.
    QString trusted_certificates_file;

    bool operator==(const NetworkOptions &) const = default;
    // A manual proxy with an address; the other modes need nothing more.
    bool uses_manual_proxy() const { return proxy_mode == ProxyMode::Manual && !proxy_url.isEmpty(); }
};

// "system", "none" or "manual": the names under which a mode is stored.
QString proxy_mode_name(ProxyMode mode);
// The mode of a stored name; nothing for any other text.
std::optional<ProxyMode> proxy_mode_from_name(const QString &name);

} // namespace nolvar

/*
 * Converts proxy modes to and from their stored names; proxy_mode_from_name tries each mode's name
 * in turn, so the two stay in agreement.
 */
#include "helpers/network_options.h"

namespace nolvar {

QString proxy_mode_name(ProxyMode mode)
{
    switch (mode) {
    case ProxyMode::None:
        return QStringLiteral("none");
    case ProxyMode::Manual:
        return QStringLiteral("manual");
    case ProxyMode::System:
        // System leaves the switch, so any value outside the enumerators is also named "system".
        break;
    }
    return QStringLiteral("system");
}

std::optional<ProxyMode> proxy_mode_from_name(const QString &name)
{
    for (const ProxyMode mode : {ProxyMode::System, ProxyMode::None, ProxyMode::Manual})
        if (name == proxy_mode_name(mode))
            return mode;
    return std::nullopt;
}

} // namespace nolvar

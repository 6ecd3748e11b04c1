#include "ParlantoCore/SettingsStore/CloudEndpoint.hpp"

#include <algorithm>
#include <cctype>

#include "platform/Network/URL.hpp"

namespace parlanto::core {

bool isAllowedCloudEndpoint(const std::string& endpoint) {
    if (!platform::network::URL::parse(endpoint)) return false;
    const auto colon = endpoint.find(':');
    if (colon == std::string::npos || endpoint.compare(colon, 3, "://") != 0) return false;
    const auto scheme = endpoint.substr(0, colon);
    const auto authorityStart = colon + 3;
    const auto authorityEnd = endpoint.find_first_of("/?#", authorityStart);
    auto authority = endpoint.substr(authorityStart, authorityEnd == std::string::npos ? std::string::npos
                                                                                      : authorityEnd - authorityStart);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    std::string rest;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        const auto portColon = authority.find(':');
        host = authority.substr(0, portColon);
        rest = portColon == std::string::npos ? "" : authority.substr(portColon);
    }
    if (!rest.empty() && (rest[0] != ':' || !std::all_of(rest.begin() + 1, rest.end(), [](unsigned char c) {
                              return std::isdigit(c);
                          }))) {
        return false;
    }
    if (host.empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1");
}

}  // namespace parlanto::core

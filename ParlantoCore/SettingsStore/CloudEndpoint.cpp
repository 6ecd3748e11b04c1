#include "ParlantoCore/SettingsStore/CloudEndpoint.hpp"

#include "platform/Network/URL.hpp"

namespace parlanto::core {

bool isAllowedCloudEndpoint(const std::string& endpoint) {
    const auto url = platform::network::URL::parse(endpoint);
    // User information hides the host from a reader: "http://example.com\@localhost" goes to localhost.
    if (!url || url->host().empty() || url->user()) return false;
    // libcurl reads "https:///v1" as the host "v1"; a reader sees no host at all.
    if (const auto separator = endpoint.find("://"); endpoint.compare(separator + 3, 1, "/") == 0) return false;
    if (url->scheme() == "https") return true;
    const auto& host = url->host();
    return url->scheme() == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1");
}

}  // namespace parlanto::core

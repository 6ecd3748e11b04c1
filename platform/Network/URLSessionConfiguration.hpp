#pragma once

#include <optional>
#include <string>

namespace platform::network {

struct Proxy {
    std::string host;
    int port = 0;
    // "user:password" as written in the proxy's URL, percent-encoded; empty for a proxy that
    // asks for no credentials.
    std::string userInformation{};

    friend bool operator==(const Proxy&, const Proxy&) = default;
};

// Which proxy carries requests of each scheme; a scheme without an entry goes direct,
// whatever the process environment says. A request to this machine (`URL::isLoopback`) always
// goes direct.
struct ProxySettings {
    std::optional<Proxy> https{};
    std::optional<Proxy> http{};

    friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Every session is ephemeral: no cookies, caches or credentials are kept from one request to
// the next.
struct URLSessionConfiguration {
    // None: the process environment's proxy variables (http_proxy, HTTPS_PROXY, ALL_PROXY,
    // NO_PROXY) apply, as libcurl reads them.
    std::optional<ProxySettings> connectionProxyDictionary{};
    // Seconds a whole transfer may take, from the first connection to the last body byte.
    double timeoutIntervalForResource = 7 * 24 * 3600.0;
};

}  // namespace platform::network

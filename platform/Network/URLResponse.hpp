#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Network/HTTPHeaders.hpp"

namespace platform::network {

// The head of a response. A response of another protocol than HTTP (a file URL) carries
// no status and no header fields.
struct URLResponse {
    // The URL that answered, after any redirects.
    std::string url;
    bool isHTTP = false;
    int statusCode = 0;
    HTTPHeaders headers;
    // The body's length announced by the server, -1 when unknown.
    std::int64_t expectedContentLength = -1;

    std::optional<std::string> value(const std::string& field) const { return headers.value(field); }
};

}  // namespace platform::network

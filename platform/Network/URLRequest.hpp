#pragma once

#include <optional>
#include <string>

#include "platform/Network/HTTPHeaders.hpp"
#include "platform/Network/URL.hpp"

namespace platform::network {

// One request: a GET, or a POST of `httpBody`.
struct URLRequest {
    explicit URLRequest(URL url, double timeoutInterval = 60.0) : url(std::move(url)), timeoutInterval(timeoutInterval) {}

    void setValue(const std::string& value, const std::string& field) { headers.set(field, value); }
    std::optional<std::string> value(const std::string& field) const { return headers.value(field); }

    URL url;
    // "GET" or "POST".
    std::string httpMethod = "GET";
    std::string httpBody;
    HTTPHeaders headers;
    // Seconds without any received byte after which the request fails with `timedOut`;
    // it does not bound the whole transfer.
    double timeoutInterval;
};

}  // namespace platform::network

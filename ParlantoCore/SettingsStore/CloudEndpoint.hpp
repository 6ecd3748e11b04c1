#pragma once

#include <string>

namespace parlanto::core {

// Whether `endpoint` is a URL with a host that the cloud formatter may be sent to: scheme "https",
// or "http" with the host "localhost", "127.0.0.1" or "::1" (written in brackets). Scheme and host
// are those the request goes to (`URL`, case folded); a URL with user information is refused.
bool isAllowedCloudEndpoint(const std::string& endpoint);

}  // namespace parlanto::core

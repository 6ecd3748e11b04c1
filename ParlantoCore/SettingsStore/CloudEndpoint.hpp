#pragma once

#include <string>

namespace parlanto::core {

// Whether `endpoint` is a URL with a host that the cloud formatter may be sent to: scheme exactly
// "https", or exactly "http" with the host exactly "localhost", "127.0.0.1" or "::1" (written in
// brackets). Scheme and host are compared as written, without case folding.
bool isAllowedCloudEndpoint(const std::string& endpoint);

}  // namespace parlanto::core

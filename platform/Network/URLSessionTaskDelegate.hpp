#pragma once

namespace platform::network {

// What a session asks of its delegate about every transfer it makes.
class URLSessionTaskDelegate {
public:
    virtual ~URLSessionTaskDelegate() = default;
    // False: no HTTP redirection is followed, and the redirection's response is the final one
    // (libcurl takes the answer once per transfer, so it may not depend on the redirection).
    virtual bool followsHTTPRedirections() { return true; }
};

}  // namespace platform::network

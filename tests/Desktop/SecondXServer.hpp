#pragma once

#include <optional>
#include <string>

#include "tests/support/DesktopSession.hpp"

namespace parlanto::app {

// An X server beside the session's, which a test can take away while its clients run, as a server
// that crashes or a session that ends without its logout does.
class SecondXServer {
public:
    SecondXServer();

    // Its display's name (":N"); empty when it did not start.
    const std::string& name() const { return name_; }
    // Ends the server at once.
    void end() { server_.reset(); }

private:
    std::optional<testsupport::SpawnedProcess> server_;
    std::string name_;
};

}  // namespace parlanto::app

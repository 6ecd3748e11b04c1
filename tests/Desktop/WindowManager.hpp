#pragma once

#include <X11/Xlib.h>

#include <optional>

#include "tests/support/DesktopSession.hpp"

namespace parlanto::app {

// Starts openbox on the session's display and waits until it manages the screen, which `display`
// (a connection to it) sees; none when it has not within 20 seconds.
std::optional<testsupport::SpawnedProcess> startWindowManager(testsupport::DesktopSession& session, Display* display);

}  // namespace parlanto::app

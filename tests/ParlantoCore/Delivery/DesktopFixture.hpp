#pragma once

#include "ParlantoCore/Delivery/DesktopAccess.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "platform/Pasteboard/MemoryPasteboard.hpp"
#include "tests/support/InMemoryDesktop.hpp"

namespace parlanto::core {

// An in-memory desktop on a hand-moved clock, with the access the delivery code reads it through.
struct DesktopFixture {
    platform::concurrency::ManualTime time;
    platform::pasteboard::MemoryPasteboard board;
    testsupport::InMemoryDesktop desktop{board, time};
    WebAccessibility web{desktop, desktop};
    DesktopAccess access{desktop, desktop, desktop, web};
};

}  // namespace parlanto::core

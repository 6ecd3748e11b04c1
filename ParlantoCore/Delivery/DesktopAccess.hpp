#pragma once

#include "platform/Accessibility/Accessibility.hpp"
#include "platform/Events/Keyboard.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace parlanto::core {

class WebAccessibility;

// The desktop services through which focus captures read other applications.
struct DesktopAccess {
    platform::accessibility::Accessibility& accessibility;
    platform::workspace::Workspace& workspace;
    platform::events::Keyboard& keyboard;
    WebAccessibility& webAccessibility;
};

}  // namespace parlanto::core

#pragma once

#include <optional>

#include "Parlanto/AppModel/RecoveryGeometry.hpp"

namespace parlanto::app {

// The floating pill's panel.
class PillPresenting {
public:
    virtual ~PillPresenting() = default;

    virtual bool isVisible() const = 0;
    // Positions the pill and brings it to the front without activating the application.
    virtual void show() = 0;
    virtual void hide() = 0;
    // Where the pill stands.
    virtual DesktopRect frame() const = 0;
    // The visible area of the screen the pill stands on; none when it stands on no screen.
    virtual std::optional<DesktopRect> visibleScreen() const = 0;
};

}  // namespace parlanto::app

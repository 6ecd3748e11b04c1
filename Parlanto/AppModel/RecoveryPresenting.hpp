#pragma once

#include <string>

#include "Parlanto/AppModel/RecoveryGeometry.hpp"

namespace parlanto::app {

// The recovery panel, one per process.
class RecoveryPresenting {
public:
    virtual ~RecoveryPresenting() = default;

    virtual bool isVisible() const = 0;
    // Brings the panel forward; with `activate` it also takes the keyboard focus, otherwise it is
    // announced to assistive technology.
    virtual void present(bool activate) = 0;
    // The visible area of the main screen, else 1440 × 900: where the window goes without a pill.
    virtual DesktopRect mainScreen() const = 0;
    // The height of `text` in the system font of `fontSize` points, wrapped at `width`.
    virtual double measure(const std::string& text, double fontSize, double width) const = 0;
    virtual void setFrame(const DesktopRect& frame) = 0;
    virtual void close() = 0;
};

}  // namespace parlanto::app

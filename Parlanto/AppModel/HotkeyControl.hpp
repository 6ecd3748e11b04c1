#pragma once

#include <functional>
#include <string>

#include "Parlanto/AppModel/DictationGesture.hpp"
#include "ParlantoCore/Contracts/Shortcut.hpp"
#include "ParlantoCore/Contracts/ShortcutBindings.hpp"

namespace parlanto::app {

// The global shortcut listener as the application model drives it.
class HotkeyControl {
public:
    virtual ~HotkeyControl() = default;

    // While off, no dictation gestures are reported; switching off resets the gesture machine.
    virtual void setEnabled(bool enabled) = 0;
    // While on, Escape or a cancel binding cancels a recording whatever `setEnabled` said.
    virtual void setCancellationEnabled(bool enabled) = 0;
    virtual void setShortcut(const core::Shortcut& shortcut) = 0;
    virtual void setBindings(const core::ShortcutBindings& bindings) = 0;
    // Installs the keyboard listener once; false while the desktop does not allow it.
    virtual bool install() = 0;
    // Clears the gesture machine and the matched shortcut.
    virtual void reset() = 0;
    // Where recognised gestures go (on the main thread), and the message when the keyboard
    // listener cannot be installed.
    virtual void setHandlers(std::function<void(DictationGesture)> onGesture,
                             std::function<void(const std::string&)> onFailure) = 0;
};

}  // namespace parlanto::app

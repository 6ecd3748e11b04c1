#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "ParlantoCore/Delivery/DesktopAccess.hpp"
#include "platform/Accessibility/AXUIElement.hpp"
#include "platform/Foundation/NSRange.hpp"

namespace parlanto::core {

// The text field the user types into, as it was at one moment: application, window, element,
// selection and complete text. Copies share the element objects.
struct FocusSnapshot {
    pid_t pid = 0;
    std::optional<std::string> bundleID;
    platform::accessibility::AXUIElementRef window;
    platform::accessibility::AXUIElementRef element;
    // In UTF-16 units of `baseline`; always inside it.
    platform::foundation::NSRange selectedRange;
    std::string baseline;
    bool secure = false;

    const platform::foundation::NSRange& selection() const { return selectedRange; }

    // The focused text field now; none when it cannot be read safely (no trust, no focused
    // element, a password field, secure input, unreadable text, a selection outside the text).
    static std::optional<FocusSnapshot> capture(DesktopAccess& desktop);
    // Whether a fresh capture shows the same application, window, element, selection and text.
    bool isUnchanged(DesktopAccess& desktop) const;
};

}  // namespace parlanto::core

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ParlantoCore/Contracts/TextTarget.hpp"
#include "ParlantoCore/Delivery/DesktopAccess.hpp"
#include "platform/Accessibility/AXUIElement.hpp"
#include "platform/Foundation/NSRange.hpp"
#include "platform/Workspace/RunningApplication.hpp"

namespace parlanto::core {

// The text field the user types into, as it was at one moment: application, window, element,
// selection and complete text. Copies share the element objects. A target whose field cannot be
// read (an application without accessibility, a terminal that shows no text) is only its
// application and window: no element, text or selection.
struct FocusSnapshot {
    // What a fresh capture shows of a target: `unanswered` when its application left a read
    // unanswered in time, as a busy desktop does, which shows no change.
    enum class Comparison { unchanged, changed, unanswered };

    pid_t pid = 0;
    std::optional<std::string> bundleID;
    platform::accessibility::AXUIElementRef window;
    platform::accessibility::AXUIElementRef element;
    // In UTF-16 units of `baseline`; always inside it.
    platform::foundation::NSRange selectedRange;
    std::string baseline;
    bool secure = false;
    // The application's active window on the display server, and how the target pastes: as its
    // application does, or as a terminal emulator where its focused element is a terminal.
    std::uint64_t applicationWindow = 0;
    platform::workspace::PasteKeystroke pasteKeystroke = platform::workspace::PasteKeystroke::controlV;
    bool readable = true;
    // What a formatter's answer for this target is checked for: a terminal where the text goes to
    // a shell (a terminal emulator, or a focused element that is a terminal), and where that cannot
    // be told (the application left a read unanswered, or its field cannot be read and no desktop
    // entry says what the application is).
    TextTarget textTarget = TextTarget::textField;
    // False when the application left a read unanswered in time: an unreadable snapshot then says
    // nothing of its field.
    bool answered = true;

    const platform::foundation::NSRange& selection() const { return selectedRange; }

    // The focused text field now; none without trust, without an application in front (or with
    // this application in front and no field of its own), in a password field or under secure
    // input. Unreadable when the application does not answer on the accessibility interface,
    // shows no focused element, or its text or selection cannot be read or lies outside the text.
    static std::optional<FocusSnapshot> capture(DesktopAccess& desktop);
    // Whether a fresh capture shows the same application, window, element, selection and text;
    // for an unreadable target, the same application and window.
    bool isUnchanged(DesktopAccess& desktop) const;
    // The same look, which tells a change from a capture of the same application that went unanswered.
    Comparison compare(DesktopAccess& desktop) const;
    // Whether both are of one application and its one active window.
    bool sharesWindowWith(const FocusSnapshot& other) const;
};

}  // namespace parlanto::core

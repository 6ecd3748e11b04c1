#pragma once

#include <cstdint>
#include <optional>

namespace platform::events {

// A synthesised key press or release with the modifier flags it carries.
struct KeyEvent {
    std::uint16_t virtualKeyCode = 0;
    bool keyDown = true;
    std::uint64_t flags = 0;

    bool operator==(const KeyEvent&) const = default;
};

// The session's keyboard: the modifiers held now, secure input, and synthesised key events
// posted to the focused application.
class Keyboard {
public:
    virtual ~Keyboard() = default;

    // The modifier flags (`ModifierFlag`) held right now on any keyboard.
    virtual std::uint64_t modifierFlags() = 0;
    // Whether some application keeps the keyboard to itself for secret input.
    virtual bool isSecureEventInputEnabled() = 0;
    // A key event for a virtual key code; none when no event can be made for it.
    virtual std::optional<KeyEvent> keyboardEvent(std::uint16_t virtualKeyCode, bool keyDown) = 0;
    virtual void post(const KeyEvent& event) = 0;
};

}  // namespace platform::events

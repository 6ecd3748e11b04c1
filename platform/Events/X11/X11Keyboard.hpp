#pragma once

#include <memory>
#include <mutex>

#include "platform/Events/Keyboard.hpp"

namespace platform::events {

// The keyboard of an X11 session: modifiers from the pointer query, key events synthesised with
// XTest (the modifiers of an event pressed before its key and released after it). X11 has no
// secure keyboard input, so that is never reported. Safe to call from several threads.
class X11Keyboard : public Keyboard {
public:
    // Opens its own connection to the display named by DISPLAY.
    X11Keyboard();
    ~X11Keyboard() override;

    std::uint64_t modifierFlags() override;
    bool isSecureEventInputEnabled() override { return false; }
    // None without a display, without the XTest extension, or for a key the keyboard lacks.
    std::optional<KeyEvent> keyboardEvent(std::uint16_t virtualKeyCode, bool keyDown) override;
    void post(const KeyEvent& event) override;

private:
    struct Connection;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace platform::events

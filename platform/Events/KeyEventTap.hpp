#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::events {

enum class KeyEventType { keyDown, keyUp, flagsChanged, tapDisabled };

// A keyboard event of the whole session: a virtual key code and the modifier flags held.
struct TappedKeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool isAutorepeat = false;
};

// A key pressed with exactly these modifiers, or with any.
struct KeyCombination {
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;
    bool anyModifiers = false;

    bool operator==(const KeyCombination&) const = default;
};

// Watches the keyboard of the whole session, whatever application has the focus. Each backend
// says on which thread its callbacks run.
class KeyEventTap {
public:
    virtual ~KeyEventTap() = default;

    // Whether this process may watch the session's keyboard.
    virtual bool isTrusted() = 0;
    // Starts delivering events to `onEvent` (which answers whether to swallow the event) and calls
    // `onTick` every `tickInterval` seconds; false when the tap cannot be made.
    virtual bool start(std::function<bool(const TappedKeyEvent&)> onEvent, std::function<void()> onTick,
                       double tickInterval) = 0;
    // Stops delivering: no callback runs once this returns, and nothing is swallowed any more.
    virtual void stop() = 0;
    // Enables the tap again after the system disabled it.
    virtual void enable() = 0;
    // The combinations to take away from other applications. Backends that decide per event
    // follow `onEvent`'s answer instead; those that must decide ahead (X11) swallow exactly these.
    virtual void setSwallowed(const std::vector<KeyCombination>& combinations) = 0;
};

}  // namespace platform::events

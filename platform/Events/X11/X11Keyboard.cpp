/*
 * Reads the held modifiers and sends synthetic keys over one private X connection that lives as
 * long as the object. A key event normally starts in `keyboardEvent`, which checks that the key
 * can be sent, gets its flags from the caller, and is then played by `post`. One mutex covers each
 * call, so the requests of one event stay together.
 */
#include "platform/Events/X11/X11Keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "platform/Events/KeyCodeMap.hpp"
#include "platform/Events/ModifierFlag.hpp"

namespace platform::events {

struct X11Keyboard::Connection {
    Display* display = nullptr;
    bool hasXTest = false;
};

namespace {

// The key pressed for each modifier flag of a synthesised event.
constexpr std::array<std::pair<std::uint64_t, KeySym>, 4> modifierKeys{{
    {ModifierFlag::control, XK_Control_L},
    {ModifierFlag::option, XK_Alt_L},
    {ModifierFlag::shift, XK_Shift_L},
    {ModifierFlag::command, XK_Super_L},
}};

}  // namespace

X11Keyboard::X11Keyboard() : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
    if (!connection_->display) return;
    int event = 0, error = 0, major = 0, minor = 0;
    connection_->hasXTest = XTestQueryExtension(connection_->display, &event, &error, &major, &minor);
}

X11Keyboard::~X11Keyboard() {
    if (connection_->display) XCloseDisplay(connection_->display);
}

std::uint64_t X11Keyboard::modifierFlags() {
    std::lock_guard lock(mutex_);
    auto* display = connection_->display;
    if (!display) return 0;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // Only the state mask of the reply is used. It is the server's state at this moment, so no key
    // events have to be tracked.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return KeyCodeMap::modifierFlags(mask);
}

std::optional<KeyEvent> X11Keyboard::keyboardEvent(std::uint16_t virtualKeyCode, bool keyDown) {
    std::lock_guard lock(mutex_);
    if (!connection_->display || !connection_->hasXTest) return std::nullopt;
    const auto keysym = KeyCodeMap::keysym(virtualKeyCode);
    // Xlib answers keycode 0 when no key of the current layout carries the keysym.
    if (!keysym || XKeysymToKeycode(connection_->display, *keysym) == 0) return std::nullopt;
    return KeyEvent{virtualKeyCode, keyDown, 0};
}

void X11Keyboard::post(const KeyEvent& event) {
    std::lock_guard lock(mutex_);
    auto* display = connection_->display;
    const auto keysym = KeyCodeMap::keysym(event.virtualKeyCode);
    if (!display || !connection_->hasXTest || !keysym) return;
    auto press = [&](KeySym sym, bool down) {
        // A modifier without a keycode is skipped and the rest of the event is still sent.
        if (const auto code = XKeysymToKeycode(display, sym)) XTestFakeKeyEvent(display, code, down, CurrentTime);
    };
    // With Control and Shift set, a press sends Control, Shift, key, and a release sends key,
    // Control, Shift. The release needs the same flags as its press, or the modifiers stay down.
    if (event.keyDown) {
        for (const auto& [flag, sym] : modifierKeys) {
            if (event.flags & flag) press(sym, true);
        }
        press(*keysym, true);
    } else {
        press(*keysym, false);
        for (const auto& [flag, sym] : modifierKeys) {
            if (event.flags & flag) press(sym, false);
        }
    }
    XSync(display, False);
}

}  // namespace platform::events

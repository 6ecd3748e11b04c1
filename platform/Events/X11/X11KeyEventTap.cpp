#include "platform/Events/X11/X11KeyEventTap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <set>

#include "platform/Events/KeyCodeMap.hpp"
#include "platform/Events/ModifierFlag.hpp"

namespace platform::events {

struct X11KeyEventTap::Connection {
    Display* display = nullptr;
    int xinputOpcode = 0;
    std::uint64_t flags = 0;
    std::vector<KeyCombination> swallowed;
    // The passive grabs held now: key code and modifier mask (AnyModifier for any).
    std::set<std::pair<unsigned, unsigned>> grabbed;
    // Keys down now, so that each release is reported once.
    std::set<unsigned> pressed;
};

namespace {

// The code of keys that no shortcut names.
constexpr std::uint16_t unmappedKey = 0xFFFF;

std::optional<std::uint64_t> modifierOfKey(KeySym sym) {
    switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R: return ModifierFlag::shift;
    case XK_Control_L:
    case XK_Control_R: return ModifierFlag::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return ModifierFlag::option;
    case XK_Super_L:
    case XK_Super_R: return ModifierFlag::command;
    default: return std::nullopt;
    }
}

bool openXInput(Display* display, int& opcode) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    return XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11KeyEventTap::X11KeyEventTap(platform::concurrency::MainActorExecutor& main)
    : main_(main), connection_(std::make_unique<Connection>()) {}

X11KeyEventTap::~X11KeyEventTap() { stop(); }

void X11KeyEventTap::stop() {
    *alive_ = false;
    thread_ = {};
    std::lock_guard lock(mutex_);
    if (!connection_->display) return;
    // Closing the connection releases its grabs.
    XCloseDisplay(connection_->display);
    connection_->display = nullptr;
    connection_->pressed.clear();
    connection_->grabbed.clear();
    alive_ = std::make_shared<std::atomic<bool>>(true);
}

bool X11KeyEventTap::isTrusted() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int opcode = 0;
    const bool available = openXInput(display, opcode);
    XCloseDisplay(display);
    return available;
}

bool X11KeyEventTap::start(std::function<bool(const TappedKeyEvent&)> onEvent, std::function<void()> onTick,
                           double tickInterval) {
    std::lock_guard lock(mutex_);
    if (connection_->display) return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    if (!openXInput(display, connection_->xinputOpcode)) {
        XCloseDisplay(display);
        return false;
    }
    // Without it the server sends a release before every auto-repeated press of a held key, and a
    // held shortcut would end at its first repeat; with it only the key's physical release comes.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask events{XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(display, DefaultRootWindow(display), &events, 1);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned state = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &state);
    connection_->flags = KeyCodeMap::modifierFlags(state);
    XSync(display, False);
    connection_->display = display;
    onEvent_ = std::move(onEvent);
    onTick_ = std::move(onTick);
    grab();
    thread_ = std::jthread([this, tickInterval](std::stop_token stop) { run(stop, tickInterval); });
    return true;
}

void X11KeyEventTap::setSwallowed(const std::vector<KeyCombination>& combinations) {
    std::lock_guard lock(mutex_);
    connection_->swallowed = combinations;
    grab();
}

void X11KeyEventTap::grab() {
    auto* display = connection_->display;
    if (!display) return;
    std::set<std::pair<unsigned, unsigned>> wanted;
    for (const auto& combination : connection_->swallowed) {
        const auto sym = KeyCodeMap::keysym(combination.keyCode);
        const auto mask = KeyCodeMap::xModifierMask(combination.modifiers);
        const KeyCode code = sym ? XKeysymToKeycode(display, *sym) : 0;
        if (!code || !mask) continue;
        if (combination.anyModifiers) {
            wanted.emplace(code, AnyModifier);
            continue;
        }
        for (const unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
            wanted.emplace(code, *mask | locks);
        }
    }
    // Only the grabs that change: while a grab is briefly let go, a key pressed or repeated then
    // would reach the focused window (a held shortcut's repeat typed into the user's text).
    const Window root = DefaultRootWindow(display);
    // A combination another client holds already cannot be taken; that is no reason to stop.
    auto* previous = XSetErrorHandler(ignoreErrors);
    std::set<unsigned> released;
    for (const auto& [code, modifiers] : connection_->grabbed) {
        if (wanted.contains({code, modifiers})) continue;
        XUngrabKey(display, static_cast<int>(code), modifiers, root);
        released.insert(code);
    }
    for (const auto& [code, modifiers] : wanted) {
        // Letting go of one combination of a key also takes it out of that key's any-modifier grab.
        const bool renewed = modifiers == AnyModifier && released.contains(code);
        if (renewed || !connection_->grabbed.contains({code, modifiers})) {
            XGrabKey(display, static_cast<int>(code), modifiers, root, True, GrabModeAsync, GrabModeAsync);
        }
    }
    connection_->grabbed = std::move(wanted);
    XSync(display, False);
    XSetErrorHandler(previous);
}

void X11KeyEventTap::holdWithoutGrab(unsigned long time) {
    // The grab that swallowed the press takes the keyboard focus from the focused window for as
    // long as the key is held (GTK then shows no focused field, and a dictation would find no
    // target): give the keyboard back at once. Each auto-repeat of the held key is a press that
    // the passive grab swallows again and that comes here, so no repeat reaches the window; its
    // release reaches the window, which ignores a lone release. The server's keyboard control
    // stays as it is: a change there would outlive this process when it is killed.
    XUngrabKeyboard(connection_->display, time);
    XFlush(connection_->display);
}

std::function<void()> X11KeyEventTap::keyEvent(unsigned keycode, bool press, bool repeat) {
    auto* display = connection_->display;
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    const auto code = KeyCodeMap::virtualKeyCode(sym).value_or(unmappedKey);
    TappedKeyEvent tapped;
    if (const auto modifier = modifierOfKey(sym)) {
        connection_->flags = press ? connection_->flags | *modifier : connection_->flags & ~*modifier;
        tapped = {KeyEventType::flagsChanged, code, connection_->flags, false};
    } else {
        tapped = {press ? KeyEventType::keyDown : KeyEventType::keyUp, code, connection_->flags, repeat};
    }
    return [this, tapped] { onEvent_(tapped); };
}

void X11KeyEventTap::run(std::stop_token stop, double tickInterval) {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tickInterval));
    auto nextTick = Clock::now() + interval;
    const int fd = ConnectionNumber(connection_->display);
    auto post = [this](std::function<void()> job) {
        main_.post([alive = alive_, job = std::move(job)] {
            if (*alive) job();
        });
    };
    while (!stop.stop_requested()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        poll(&entry, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 100))));
        if (Clock::now() >= nextTick) {
            nextTick += interval;
            if (Clock::now() > nextTick) nextTick = Clock::now() + interval;
            post([this] { onTick_(); });
        }
        std::lock_guard lock(mutex_);
        auto* display = connection_->display;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress) {
                holdWithoutGrab(event.xkey.time);
                continue;
            }
            if (event.type == KeyRelease) {
                // While a grabbed key is held the server sends its release to the grab only; auto-repeat
                // sends none (detectable auto-repeat), so this is the physical release.
                const auto code = static_cast<KeyCode>(event.xkey.keycode);
                if (connection_->pressed.erase(code)) post(keyEvent(code, false, false));
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != connection_->xinputOpcode ||
                !XGetEventData(display, &event.xcookie)) {
                continue;
            }
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            const bool press = event.xcookie.evtype == XI_RawKeyPress;
            const auto code = static_cast<KeyCode>(raw->detail);
            const bool repeat = (raw->flags & XIKeyRepeat) != 0;
            XFreeEventData(display, &event.xcookie);
            if (press) {
                connection_->pressed.insert(code);
            } else if (!connection_->pressed.erase(code)) {
                continue;
            }
            post(keyEvent(code, press, repeat));
        }
    }
}

}  // namespace platform::events

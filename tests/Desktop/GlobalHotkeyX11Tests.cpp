#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "ParlantoCore/Hotkey/GlobalHotkey.hpp"
#include "platform/Concurrency/ManualExecutor.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "platform/Events/ModifierFlag.hpp"
#include "platform/Events/X11/X11KeyEventTap.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "tests/support/DesktopSession.hpp"

namespace parlanto::core {
namespace {

using namespace std::chrono_literals;
using testsupport::DesktopSession;

// The global shortcut on a private X11 server, pressed through XTest, with a focused window of
// another client that must not see the shortcut's key.
class GlobalHotkeyOnX11 : public ::testing::Test {
protected:
    // Only notes why no session came up. SetUp turns the note into each test's result: a missing
    // program skips, a failed start fails.
    static void SetUpTestSuite() {
        if (const auto missing = DesktopSession::missingProgram(false)) {
            skipReason = *missing + " is not installed (package xvfb)";
            return;
        }
        try {
            session = new DesktopSession(false);
        } catch (const std::exception& error) {
            startupError = error.what();
            return;
        }
    }
    static void TearDownTestSuite() { delete session; }

    void SetUp() override {
        // Checked before the session pointer, which is null in both cases: a failed start would
        // otherwise pass as a skip with an empty reason.
        if (!startupError.empty()) FAIL() << "the X11 session did not start: " << startupError;
        if (!session) GTEST_SKIP() << skipReason;
        window = XOpenDisplay(nullptr);
        keyboard = XOpenDisplay(nullptr);
        ASSERT_TRUE(window && keyboard);
        target = XCreateSimpleWindow(window, DefaultRootWindow(window), 0, 0, 200, 100, 0, 0, 0);
        // Selected before mapping, because a MapNotify sent earlier would not be delivered and the
        // wait below would run out.
        XSelectInput(window, target, KeyPressMask | StructureNotifyMask);
        XMapWindow(window, target);
        // The X server refuses the focus to a window that is not viewable, so the map has to be
        // confirmed first.
        ASSERT_TRUE(nextEvent([](const XEvent& event) { return event.type == MapNotify; }));
        XSetInputFocus(window, target, RevertToParent, CurrentTime);
        // Requests on two connections have no order between them. The sync makes the focus take
        // effect before a test presses keys on the other connection.
        XSync(window, False);
    }
    // Runs after a skipped or failed SetUp too, hence the null checks. Closing the connection also
    // destroys the target window.
    void TearDown() override {
        if (keyboard) XCloseDisplay(keyboard);
        if (window) XCloseDisplay(window);
    }

    void press(KeySym sym, bool down) {
        // The last argument is a delay in milliseconds. CurrentTime is 0, so the key goes at once.
        XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, sym), down, CurrentTime);
        XSync(keyboard, False);
    }

    // Waits for an event of the target window that satisfies `wanted`; every key it sees is kept.
    bool nextEvent(const std::function<bool(const XEvent&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(window)) {
                XEvent event;
                XNextEvent(window, &event);
                // Index 0 looks up the key without its modifiers, so Control+Alt+space would still
                // be recorded as space. The press is stored before the test of `wanted`, so a
                // matching key is in the list too.
                if (event.type == KeyPress) received.push_back(XLookupKeysym(&event.xkey, 0));
                // Later events stay queued for the next call, so `received` covers only what came
                // up to the match.
                if (wanted(event)) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static inline std::string skipReason;
    static inline std::string startupError;
    static inline DesktopSession* session = nullptr;
    // Whether the server auto-repeats `sym`, read back from its keyboard control.
    bool repeats(KeySym sym) {
        XKeyboardState state;
        XGetKeyboardControl(keyboard, &state);
        const KeyCode code = XKeysymToKeycode(keyboard, sym);
        // The map holds one bit per key code: code 65 is bit 1 of byte 8. The server's global
        // switch must be on as well for the key to repeat.
        return state.global_auto_repeat == AutoRepeatModeOn && ((state.auto_repeats[code / 8] >> (code % 8)) & 1);
    }

    Display* window = nullptr;
    Display* keyboard = nullptr;
    Window target = 0;
    std::vector<KeySym> received;
};

TEST_F(GlobalHotkeyOnX11, HoldingTheShortcutGivesGesturesAndItsKeyNeverReachesTheFocusedWindow) {
    platform::concurrency::ManualExecutor main;
    platform::concurrency::ManualTime time;
    platform::events::X11KeyEventTap tap(main);
    GlobalHotkey hotkey(tap, time);
    std::vector<DictationGesture> gestures;
    hotkey.onGesture = [&](DictationGesture gesture) { gestures.push_back(gesture); };
    ASSERT_TRUE(hotkey.install());
    hotkey.setEnabled(true);

    press(XK_Control_L, true);
    press(XK_Alt_L, true);
    press(XK_space, true);
    // The start must be seen before the keys go up, so that the stop is known to come from the
    // release.
    ASSERT_TRUE(main.runUntil([&] { return !gestures.empty(); }));
    time.advance(1);
    press(XK_space, false);
    press(XK_Alt_L, false);
    press(XK_Control_L, false);
    ASSERT_TRUE(main.runUntil([&] { return gestures.size() >= 2; }));
    EXPECT_EQ(gestures, (std::vector{DictationGesture::start, DictationGesture::stop}));

    // Keys of other combinations reach the window; the events arrive in order, so the shortcut's
    // space would have come before this one.
    press(XK_a, true);
    press(XK_a, false);
    ASSERT_TRUE(nextEvent([](const XEvent& event) { return event.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0) == XK_a; }));
    EXPECT_EQ(std::count(received.begin(), received.end(), XK_space), 0);

    // Disabled, the shortcut is neither recognised nor taken away.
    hotkey.setEnabled(false);
    press(XK_Control_L, true);
    press(XK_Alt_L, true);
    press(XK_space, true);
    press(XK_space, false);
    press(XK_Alt_L, false);
    press(XK_Control_L, false);
    ASSERT_TRUE(nextEvent([](const XEvent& event) { return event.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0) == XK_space; }));
    // Runs whatever the disabled shortcut might have queued. Without this a wrong third gesture
    // would go unnoticed by the count below.
    main.runPending();
    EXPECT_EQ(gestures.size(), 2u);
}

TEST_F(GlobalHotkeyOnX11, AHoldLastsThroughTheKeysAutoRepeatUntilItsPhysicalRelease) {
    // Auto-repeat on, as X sets it, only faster: a repeat every 10 ms after 20 ms.
    XAutoRepeatOn(keyboard);
    ASSERT_TRUE(XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 20, 10));
    XSync(keyboard, False);
    platform::concurrency::ManualExecutor main;
    platform::concurrency::ManualTime time;
    platform::events::X11KeyEventTap tap(main);
    GlobalHotkey hotkey(tap, time);
    std::vector<DictationGesture> gestures;
    hotkey.onGesture = [&](DictationGesture gesture) { gestures.push_back(gesture); };
    ASSERT_TRUE(hotkey.install());
    hotkey.setEnabled(true);

    press(XK_Control_L, true);
    press(XK_Alt_L, true);
    press(XK_space, true);
    ASSERT_TRUE(main.runUntil([&] { return !gestures.empty(); }));
    time.advance(1);
    // Held as a person holds it: the server repeats the key some 25 times meanwhile.
    std::this_thread::sleep_for(300ms);
    main.runPending();
    // To ordinary clients X reports a repeat as a release followed by a press. Taking those for
    // real would give extra stops and starts here.
    EXPECT_EQ(gestures, std::vector{DictationGesture::start});
    press(XK_space, false);
    press(XK_Alt_L, false);
    press(XK_Control_L, false);
    ASSERT_TRUE(main.runUntil([&] { return gestures.size() >= 2; }));
    EXPECT_EQ(gestures, (std::vector{DictationGesture::start, DictationGesture::stop}));
    // None of the repeats reached the focused window: the events arrive in order.
    press(XK_a, true);
    press(XK_a, false);
    ASSERT_TRUE(nextEvent([](const XEvent& event) { return event.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0) == XK_a; }));
    EXPECT_EQ(std::count(received.begin(), received.end(), XK_space), 0);
    // Back to a 660 ms delay and a 40 ms interval, as the server outlives this test.
    XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 660, 40);
}

TEST_F(GlobalHotkeyOnX11, AHoldChangesNothingOnTheServerThatOutlivesAKilledProcess) {
    XAutoRepeatOn(keyboard);
    ASSERT_TRUE(XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 20, 10));
    XSync(keyboard, False);
    // The key must repeat beforehand, or the checks during and after the hold would prove nothing.
    ASSERT_TRUE(repeats(XK_space));
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // A second process with the shortcut installed, which says when it sees the hold begin.
        close(started[0]);
        platform::concurrency::ManualExecutor main;
        platform::concurrency::ManualTime time;
        platform::events::X11KeyEventTap tap(main);
        GlobalHotkey hotkey(tap, time);
        bool held = false;
        hotkey.onGesture = [&](DictationGesture gesture) { held = held || gesture == DictationGesture::start; };
        // The child leaves through _exit, which skips the exit handlers and static destructors it
        // inherited from the test program.
        if (!hotkey.install()) _exit(1);
        hotkey.setEnabled(true);
        if (write(started[1], "i", 1) != 1 || !main.runUntil([&] { return held; })) _exit(1);
        if (write(started[1], "h", 1) != 1) _exit(1);
        // Keeps serving the hold until the parent kills the process.
        for (;;) main.runUntil([] { return false; });
    }
    // With the parent's write end closed, a child that exits early ends the pipe: poll returns at
    // once, read gives 0 and `signalled` is false, without the 10 s wait.
    close(started[1]);
    const auto signalled = [&] {
        char sign = 0;
        pollfd entry{started[0], POLLIN, 0};
        return poll(&entry, 1, 10'000) == 1 && read(started[0], &sign, 1) == 1;
    };
    // The first byte means installed, the second held; only their order tells them apart. From
    // here to the cleanup results are kept in variables, because a failing ASSERT would return
    // with the child alive and keys down.
    const bool installed = signalled();

    press(XK_Control_L, true);
    press(XK_Alt_L, true);
    press(XK_space, true);
    // Skips the second wait if the shortcut was never installed.
    const bool held = installed && signalled();
    // Held through some 25 auto-repeats, then the process dies without a chance to clean up.
    std::this_thread::sleep_for(300ms);
    const bool repeatedWhileHeld = repeats(XK_space);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(started[0]);
    press(XK_space, false);
    press(XK_Alt_L, false);
    press(XK_Control_L, false);
    const bool repeatsAfterwards = repeats(XK_space);
    XAutoRepeatOn(keyboard);
    XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 660, 40);
    XSync(keyboard, False);

    ASSERT_TRUE(installed) << "the shortcut was never installed";
    EXPECT_TRUE(held) << "the hold was never seen";
    EXPECT_TRUE(repeatedWhileHeld);
    EXPECT_TRUE(repeatsAfterwards) << "the key's auto-repeat outlived the killed process";
}

TEST_F(GlobalHotkeyOnX11, TheKeyboardSeesHeldModifiersAndTypesIntoTheFocusedWindow) {
    namespace ModifierFlag = platform::events::ModifierFlag;
    platform::events::X11Keyboard x11Keyboard;
    EXPECT_EQ(x11Keyboard.modifierFlags(), 0u);
    press(XK_Shift_L, true);
    press(XK_Super_L, true);
    // Super counts as the command flag.
    EXPECT_EQ(x11Keyboard.modifierFlags(), ModifierFlag::shift | ModifierFlag::command);
    press(XK_Super_L, false);
    press(XK_Shift_L, false);
    EXPECT_EQ(x11Keyboard.modifierFlags(), 0u);

    // Control+V as delivery posts it: the window sees the Control press, then v.
    const auto down = x11Keyboard.keyboardEvent(9, true);
    const auto up = x11Keyboard.keyboardEvent(9, false);
    ASSERT_TRUE(down && up);
    // A code may have no event, as 10 here, so the result has to be checked before use.
    EXPECT_FALSE(x11Keyboard.keyboardEvent(10, true));
    x11Keyboard.post({9, true, ModifierFlag::control});
    x11Keyboard.post({9, false, ModifierFlag::control});
    ASSERT_TRUE(nextEvent([](const XEvent& event) {
        // An event's state holds the modifiers from just before it, so ControlMask on v proves
        // that Control went down first.
        return event.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0) == XK_v &&
               (event.xkey.state & ControlMask);
    }));
    // Posting must also let go of Control, or it would stay held for whatever is typed next.
    EXPECT_EQ(x11Keyboard.modifierFlags(), 0u);
}

}  // namespace
}  // namespace parlanto::core

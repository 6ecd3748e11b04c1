/*
 * Passes synthetic key events to GlobalHotkey::handle() and checks both its return value, true for
 * an event to swallow, and the gestures reported through onGesture. A fake event tap and a manual
 * clock take the place of the system. The fake drops the callbacks it is given, so the tests call
 * handle() and tick() themselves and advance the clock before them. The fixture installs and
 * enables the hotkey first; the last two tests build their own to reach a refused installation and
 * the destructor.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/Hotkey/GlobalHotkey.hpp"
#include "platform/Concurrency/ManualTime.hpp"

namespace parlanto::core {
namespace {

using platform::events::KeyCombination;
using platform::events::KeyEventType;
using platform::events::TappedKeyEvent;

// The tests set trusted and startable to choose how an installation goes, and read the other
// fields to see what the hotkey did to its tap.
struct FakeTap : platform::events::KeyEventTap {
    bool trusted = true;
    bool startable = true;
    bool started = false;
    int enables = 0;
    std::vector<KeyCombination> swallowed;

    bool isTrusted() override { return trusted; }
    // A refused start leaves started false, as a real tap that never ran would.
    bool start(std::function<bool(const TappedKeyEvent&)>, std::function<void()>, double) override {
        started = startable;
        return startable;
    }
    void stop() override { started = false; }
    void enable() override { ++enables; }
    // Keeps only the latest list, so a test sees what is swallowed now, not what was before.
    void setSwallowed(const std::vector<KeyCombination>& combinations) override { swallowed = combinations; }
};

constexpr std::uint16_t space = 49;
constexpr auto controlOption = Shortcut::control | Shortcut::option;

TappedKeyEvent keyDown(std::uint16_t code, std::uint64_t flags, bool repeat = false) {
    return {KeyEventType::keyDown, code, flags, repeat};
}
TappedKeyEvent keyUp(std::uint16_t code, std::uint64_t flags) { return {KeyEventType::keyUp, code, flags, false}; }
TappedKeyEvent flagsChanged(std::uint64_t flags) { return {KeyEventType::flagsChanged, 0, flags, false}; }

// The hotkey is built on tap and time, so both have to be declared before it; members are
// destroyed in reverse, which also lets the hotkey stop its tap while the tap still exists. The
// listener captures this, so a fixture must not be copied or moved.
struct HotkeyFixture {
    FakeTap tap;
    platform::concurrency::ManualTime time;
    GlobalHotkey hotkey{tap, time};
    std::vector<DictationGesture> gestures;

    HotkeyFixture() {
        hotkey.onGesture = [this](DictationGesture gesture) { gestures.push_back(gesture); };
        EXPECT_TRUE(hotkey.install());
        hotkey.setEnabled(true);
    }
};

TEST(GlobalHotkey, HoldingTheDefaultShortcutDictatesAndSwallowsItsKey) {
    HotkeyFixture f;
    // Caps Lock (0x10000) and device bits do not matter.
    EXPECT_FALSE(f.hotkey.handle(flagsChanged(controlOption | 0x10000 | 0x1)));
    EXPECT_TRUE(f.hotkey.handle(keyDown(space, controlOption | 0x10000)));
    // An auto-repeat is no new press: it adds no gesture to the two expected below.
    EXPECT_FALSE(f.hotkey.handle(keyDown(space, controlOption, true)));
    f.time.advance(1);
    // The key is still down after 1 s, so the tick must not stop the dictation as it would after a
    // short tap.
    f.hotkey.tick();
    // The modifiers are already up when the key is released. The release still belongs to the
    // swallowed press, so it is swallowed too and ends the hold.
    EXPECT_TRUE(f.hotkey.handle(keyUp(space, 0)));
    EXPECT_EQ(f.gestures, (std::vector{DictationGesture::start, DictationGesture::stop}));
    // Space with other modifiers is not the shortcut.
    EXPECT_FALSE(f.hotkey.handle(keyDown(space, Shortcut::control)));
    EXPECT_EQ(f.gestures.size(), 2u);
    EXPECT_EQ(f.tap.swallowed, (std::vector<KeyCombination>{{space, controlOption, false}}));
}

TEST(GlobalHotkey, AShortTapStopsOnTheTimerAndADoubleTapGoesHandsFree) {
    HotkeyFixture tap;
    tap.hotkey.handle(keyDown(space, controlOption));
    tap.time.advance(0.1);
    tap.hotkey.handle(keyUp(space, controlOption));
    // The release came 0.1 s after the press, so the ticks have to carry the clock past 0.5 s for
    // the stop. Those left over must add no second one.
    for (int tick = 0; tick < 20; ++tick) {
        tap.time.advance(GlobalHotkey::tickInterval);
        tap.hotkey.tick();
    }
    EXPECT_EQ(tap.gestures, (std::vector{DictationGesture::start, DictationGesture::stop}));

    HotkeyFixture twice;
    twice.hotkey.handle(keyDown(space, controlOption));
    twice.time.advance(0.1);
    twice.hotkey.handle(keyUp(space, controlOption));
    // The second press comes 0.3 s after the first, within the 0.5 s for a double tap. The later
    // tick does not end hands-free recording; the third press does.
    twice.time.advance(0.2);
    twice.hotkey.handle(keyDown(space, controlOption));
    twice.hotkey.handle(keyUp(space, controlOption));
    twice.time.advance(2);
    twice.hotkey.tick();
    twice.hotkey.handle(keyDown(space, controlOption));
    EXPECT_EQ(twice.gestures, (std::vector{DictationGesture::start, DictationGesture::handsFree, DictationGesture::stop}));
}

TEST(GlobalHotkey, AModifierOnlyShortcutPassesItsEventsOn) {
    HotkeyFixture f;
    f.hotkey.setShortcut(Shortcut{std::nullopt, Shortcut::function});
    EXPECT_FALSE(f.hotkey.handle(flagsChanged(Shortcut::function)));
    // Repeated flag events with the same flags are no new press.
    EXPECT_FALSE(f.hotkey.handle(flagsChanged(Shortcut::function)));
    // Half a second is longer than a tap, so the release below stops at once, without a tick.
    f.time.advance(0.5);
    // Adding Shift releases it.
    EXPECT_FALSE(f.hotkey.handle(flagsChanged(Shortcut::function | Shortcut::shift)));
    EXPECT_EQ(f.gestures, (std::vector{DictationGesture::start, DictationGesture::stop}));
    // A shortcut without a key leaves nothing to swallow, and the modifier events reach other
    // programs.
    EXPECT_TRUE(f.tap.swallowed.empty());
}

TEST(GlobalHotkey, EscapeCancelsOnlyWhileCancellationIsEnabledEvenWhenDisabled) {
    HotkeyFixture f;
    EXPECT_FALSE(f.hotkey.handle(keyDown(GlobalHotkey::escapeKeyCode, 0)));
    f.hotkey.setCancellationEnabled(true);
    f.hotkey.setEnabled(false);
    // Escape is recognised with Shift held and even as an auto-repeat, and although the dictation
    // shortcut is switched off.
    EXPECT_TRUE(f.hotkey.handle(keyDown(GlobalHotkey::escapeKeyCode, Shortcut::shift, true)));
    EXPECT_EQ(f.gestures, std::vector{DictationGesture::cancel});
    // This entry has no modifiers and true as its last field, whereas the dictation shortcut is
    // listed with its modifiers and false.
    EXPECT_EQ(f.tap.swallowed, (std::vector<KeyCombination>{{GlobalHotkey::escapeKeyCode, 0, true}}));
}

TEST(GlobalHotkey, DisablingMidHoldForgetsTheHold) {
    HotkeyFixture f;
    f.hotkey.handle(keyDown(space, controlOption));
    // Disabling resets the gesture machine without reporting a stop: the listener has seen only
    // the start, and the later release passes through as an ordinary key.
    f.hotkey.setEnabled(false);
    f.time.advance(1);
    EXPECT_FALSE(f.hotkey.handle(keyUp(space, controlOption)));
    EXPECT_EQ(f.gestures, std::vector{DictationGesture::start});
    EXPECT_FALSE(f.hotkey.machine().recording());
}

TEST(GlobalHotkey, BindingsAreSwallowedEvenWithoutAListener) {
    HotkeyFixture f;
    const Shortcut copy{8, Shortcut::command | Shortcut::shift}, paste{9, Shortcut::command | Shortcut::shift},
        handsFree{4, controlOption};
    f.hotkey.setBindings(ShortcutBindings{.handsFree = {handsFree}, .copyLast = {copy}, .pasteLast = {paste}});
    EXPECT_TRUE(f.hotkey.handle(keyDown(8, copy.modifiers)));
    EXPECT_TRUE(f.hotkey.handle(keyDown(9, paste.modifiers)));
    EXPECT_TRUE(f.hotkey.handle(keyDown(4, controlOption)));
    // The hands-free binding toggles on each press: the first starts, the second stops, with no
    // release needed in between.
    EXPECT_TRUE(f.hotkey.handle(keyDown(4, controlOption)));
    EXPECT_EQ(f.gestures, (std::vector{DictationGesture::copyLast, DictationGesture::pasteLast, DictationGesture::start,
                                       DictationGesture::stop}));
    // Calling an empty std::function throws, so the hotkey has to check for a listener before it
    // reports, and still swallow the key.
    f.hotkey.onGesture = nullptr;
    EXPECT_TRUE(f.hotkey.handle(keyDown(8, copy.modifiers)));
    EXPECT_EQ(f.tap.swallowed.size(), 4u);
}

TEST(GlobalHotkey, InstallNeedsTrustAndReportsARefusedTap) {
    FakeTap tap;
    GlobalHotkey hotkey(tap);
    std::vector<std::string> failures;
    hotkey.onFailure = [&](const std::string& message) { failures.push_back(message); };
    // Missing trust makes install() return false without a message; only a tap that refuses to
    // start despite trust is reported.
    tap.trusted = false;
    EXPECT_FALSE(hotkey.install());
    EXPECT_TRUE(failures.empty());
    tap.trusted = true;
    tap.startable = false;
    EXPECT_FALSE(hotkey.install());
    EXPECT_EQ(failures, std::vector<std::string>{"Globales Tastenkürzel benötigt Bedienungshilfen. Bitte die Freigabe prüfen."});
    tap.startable = true;
    EXPECT_TRUE(hotkey.install());
    // Installing again when already installed succeeds.
    EXPECT_TRUE(hotkey.install());
    // The notice that the tap was disabled is answered by enabling it again, once, and is not
    // swallowed.
    EXPECT_FALSE(hotkey.handle({KeyEventType::tapDisabled, 0, 0, false}));
    EXPECT_EQ(tap.enables, 1);
}

TEST(GlobalHotkey, StopsItsTapWhenItGoes) {
    FakeTap tap;
    {
        GlobalHotkey hotkey(tap);
        ASSERT_TRUE(hotkey.install());
        EXPECT_TRUE(tap.started);
    }
    // The fake outlives the inner block, so its state can still be read after the hotkey is
    // destroyed.
    EXPECT_FALSE(tap.started);
}

}  // namespace
}  // namespace parlanto::core

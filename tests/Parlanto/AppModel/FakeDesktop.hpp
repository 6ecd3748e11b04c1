/*
 * Stands in for the desktop side of the application: hotkey, pill, recovery panel and settings
 * window. Calls from the code under test end up in plain public fields that a test reads, and a
 * test sets other fields to decide what the fakes answer. Handlers are stored so that a test can
 * fire them itself, as the system would.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/PillPresenting.hpp"
#include "Parlanto/AppModel/RecoveryPresenting.hpp"
#include "Parlanto/AppModel/SettingsPresenting.hpp"

namespace parlanto::app {

struct FakeHotkey : HotkeyControl {
    bool enabled = false;
    bool cancellationEnabled = false;
    core::Shortcut shortcut;
    // Starts with one extra key, so a call that sets bindings without extras is visible as a
    // change.
    core::ShortcutBindings bindings{.holdExtras = {{.keyCode = 1}}};
    int installs = 0;
    int resets = 0;

    void setEnabled(bool value) override { enabled = value; }
    void setCancellationEnabled(bool value) override { cancellationEnabled = value; }
    void setShortcut(const core::Shortcut& value) override { shortcut = value; }
    void setBindings(const core::ShortcutBindings& value) override { bindings = value; }
    std::function<void(DictationGesture)> onGesture;
    std::function<void(const std::string&)> onFailure;

    // Counts the call and reports success; the comma makes true the returned value.
    bool install() override { return ++installs, true; }
    void reset() override { ++resets; }
    void setHandlers(std::function<void(DictationGesture)> gesture,
                     std::function<void(const std::string&)> failure) override {
        onGesture = std::move(gesture);
        onFailure = std::move(failure);
    }
};

struct FakePill : PillPresenting {
    bool visible = false;
    int shows = 0;
    int hides = 0;

    DesktopRect where{600, 800, 200, 44};
    std::optional<DesktopRect> screen = DesktopRect{0, 0, 1440, 900};

    bool isVisible() const override { return visible; }
    void show() override { visible = true, ++shows; }
    void hide() override { visible = false, ++hides; }
    DesktopRect frame() const override { return where; }
    std::optional<DesktopRect> visibleScreen() const override { return screen; }
};

struct FakeRecovery : RecoveryPresenting {
    // Starts out visible, unlike the pill, so a test of the first presentation has to clear it.
    bool visible = true;
    int closes = 0;
    // Each presentation: whether it took the keyboard focus.
    std::vector<bool> presentations;

    bool isVisible() const override { return visible; }
    DesktopRect screen{0, 0, 1440, 900};
    // Every text is this many lines of 16 points.
    double lines = 1;
    std::vector<DesktopRect> frames;

    void present(bool activate) override { visible = true, presentations.push_back(activate); }
    // What the window system reports when the panel closes.
    std::function<void()> onClose;

    void close() override {
        // The panel is already hidden and counted when onClose runs, so a handler that asks
        // isVisible() gets false. Closing a hidden panel counts and reports again.
        visible = false, ++closes;
        if (onClose) onClose();
    }
    DesktopRect mainScreen() const override { return screen; }
    // Text and both sizes are ignored: with lines = 3 the height is 48 for whatever is measured.
    double measure(const std::string&, double, double) const override { return lines * 16; }
    void setFrame(const DesktopRect& frame) override { frames.push_back(frame); }
};

struct FakeSettingsWindow : SettingsPresenting {
    int shows = 0;

    void show() override { ++shows; }
};

}  // namespace parlanto::app

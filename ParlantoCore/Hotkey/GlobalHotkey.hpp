#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ParlantoCore/Contracts/Shortcut.hpp"
#include "ParlantoCore/Contracts/ShortcutBindings.hpp"
#include "ParlantoCore/Hotkey/DictationGestureMachine.hpp"
#include "platform/Concurrency/UptimeClock.hpp"
#include "platform/Events/KeyEventTap.hpp"

namespace parlanto::core {

// Recognises the dictation shortcut and its extra bindings in the keyboard events of the whole
// session and reports gestures. Used on the thread that the tap calls back on (the main thread).
class GlobalHotkey {
public:
    static constexpr double tickInterval = 0.03;
    static constexpr std::uint16_t escapeKeyCode = 53;

    explicit GlobalHotkey(platform::events::KeyEventTap& tap,
                          platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system());
    // Stops the tap first: its callbacks refer to this object.
    ~GlobalHotkey();
    GlobalHotkey(const GlobalHotkey&) = delete;
    GlobalHotkey& operator=(const GlobalHotkey&) = delete;

    std::function<void(DictationGesture)> onGesture;
    std::function<void(const std::string&)> onFailure;

    const Shortcut& shortcut() const { return shortcut_; }
    void setShortcut(const Shortcut& shortcut);
    const ShortcutBindings& bindings() const { return bindings_; }
    void setBindings(const ShortcutBindings& bindings);
    bool cancellationEnabled() const { return cancellationEnabled_; }
    void setCancellationEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    // Switching off forgets the press state.
    void setEnabled(bool enabled);

    // Starts the tap and the timer; true when the tap runs.
    bool install();
    void reset();
    void beginHandsFree();

    // One event of the tap; whether to swallow it.
    bool handle(const platform::events::TappedKeyEvent& event);
    // The timer.
    void tick();

    const DictationGestureMachine& machine() const { return machine_; }

private:
    // The key combinations that `handle` swallows, for taps that must know them ahead.
    void updateSwallowed();
    void emit(std::optional<DictationGesture> gesture);

    platform::events::KeyEventTap& tap_;
    platform::concurrency::UptimeClock& clock_;
    Shortcut shortcut_{49, Shortcut::control | Shortcut::option};
    ShortcutBindings bindings_;
    bool cancellationEnabled_ = false;
    bool enabled_ = false;
    DictationGestureMachine machine_;
    std::optional<Shortcut> matched_;
    std::uint64_t previousFlags_ = 0;
    bool installed_ = false;
};

}  // namespace parlanto::core

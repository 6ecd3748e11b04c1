/*
 * Filters the tap's events down to shortcut presses and releases, and feeds these with the current
 * uptime to the gesture machine. The tap's timer drives `tick`, which ends short taps. `handle`
 * checks cancellation first, then the extra bindings, then the release of the held shortcut, and
 * last a new press; its result tells the tap whether to swallow the event. Every change of
 * shortcut, bindings or switches hands the tap a fresh list of combinations once it is installed.
 */
#include "ParlantoCore/Hotkey/GlobalHotkey.hpp"

#include <vector>

namespace parlanto::core {

using platform::events::KeyCombination;
using platform::events::KeyEventType;
using platform::events::TappedKeyEvent;

namespace {

// The modifiers a shortcut may hold: Shift, Control, Option, Command and Fn.
constexpr std::uint64_t modifierMask = 0x9E0000;

// A shortcut with a key needs exactly its modifiers and ignores autorepeat, so holding the key
// counts as one press. One without a key matches when the masked modifiers change to its own; a
// change outside the mask, such as Caps Lock, leaves them equal and does not match again.
bool matches(const Shortcut& shortcut, const TappedKeyEvent& event, std::uint64_t flags, std::uint64_t previousFlags) {
    if (shortcut.keyCode) {
        return event.type == KeyEventType::keyDown && flags == shortcut.modifiers && event.keyCode == *shortcut.keyCode &&
               !event.isAutorepeat;
    }
    return event.type == KeyEventType::flagsChanged && flags == shortcut.modifiers && flags != previousFlags;
}

bool matchesAny(const std::vector<Shortcut>& shortcuts, const TappedKeyEvent& event, std::uint64_t flags,
                std::uint64_t previousFlags) {
    for (const auto& shortcut : shortcuts) {
        if (matches(shortcut, event, flags, previousFlags)) return true;
    }
    return false;
}

}  // namespace

GlobalHotkey::GlobalHotkey(platform::events::KeyEventTap& tap, platform::concurrency::UptimeClock& clock)
    : tap_(tap), clock_(clock) {}

GlobalHotkey::~GlobalHotkey() {
    if (installed_) tap_.stop();
}

void GlobalHotkey::setShortcut(const Shortcut& shortcut) {
    shortcut_ = shortcut;
    updateSwallowed();
}

void GlobalHotkey::setBindings(const ShortcutBindings& bindings) {
    bindings_ = bindings;
    updateSwallowed();
}

void GlobalHotkey::setCancellationEnabled(bool enabled) {
    cancellationEnabled_ = enabled;
    updateSwallowed();
}

void GlobalHotkey::setEnabled(bool enabled) {
    // Only the change from on to off resets, so repeating the current state does not disturb a
    // press in progress.
    if (enabled_ && !enabled) reset();
    enabled_ = enabled;
    updateSwallowed();
}

void GlobalHotkey::updateSwallowed() {
    // Before installation there is nothing to tell the tap; `install` calls this again once the
    // tap runs.
    if (!installed_) return;
    std::vector<KeyCombination> combinations;
    auto add = [&](const std::vector<Shortcut>& shortcuts) {
        for (const auto& shortcut : shortcuts) {
            // Shortcuts made of modifiers alone have no key to list and are left out.
            if (shortcut.keyCode) combinations.push_back({*shortcut.keyCode, shortcut.modifiers, false});
        }
    };
    // Cancellation does not depend on `enabled_`, here as in `handle`.
    if (cancellationEnabled_) {
        combinations.push_back({escapeKeyCode, 0, true});
        add(bindings_.cancel);
    }
    if (enabled_) {
        add({shortcut_});
        add(bindings_.holdExtras);
        add(bindings_.handsFree);
        add(bindings_.copyLast);
        add(bindings_.pasteLast);
    }
    tap_.setSwallowed(combinations);
}

bool GlobalHotkey::install() {
    if (installed_) return true;
    // Missing trust returns false without a message; `onFailure` is called only when starting the
    // tap fails.
    if (!tap_.isTrusted()) return false;
    if (!tap_.start([this](const TappedKeyEvent& event) { return handle(event); }, [this] { tick(); }, tickInterval)) {
        if (onFailure) onFailure("Globales Tastenkürzel benötigt Bedienungshilfen. Bitte die Freigabe prüfen.");
        return false;
    }
    // Must be set before `updateSwallowed`, which otherwise returns at once.
    installed_ = true;
    updateSwallowed();
    return true;
}

void GlobalHotkey::reset() {
    machine_.reset();
    matched_.reset();
    previousFlags_ = 0;
}

void GlobalHotkey::beginHandsFree() {
    // Forgetting the held shortcut keeps its later release from reaching the machine as the end of
    // a press.
    matched_.reset();
    machine_.beginHandsFree();
}

void GlobalHotkey::emit(std::optional<DictationGesture> gesture) {
    if (gesture && onGesture) onGesture(*gesture);
}

void GlobalHotkey::tick() {
    // With a tick every 0.03 s, a lone short tap stops slightly after its 0.5 s window.
    if (enabled_) emit(machine_.expire(clock_.now()));
}

bool GlobalHotkey::handle(const TappedKeyEvent& event) {
    if (event.type == KeyEventType::tapDisabled) {
        // A disabled tap delivers no further key events until it is enabled again.
        tap_.enable();
        return false;
    }
    const auto flags = event.flags & modifierMask;
    // The old flags are kept for the comparisons below, since the field is overwritten before they
    // run.
    const auto previousFlags = previousFlags_;
    if (event.type == KeyEventType::flagsChanged) previousFlags_ = flags;

    if (cancellationEnabled_ &&
        ((event.type == KeyEventType::keyDown && event.keyCode == escapeKeyCode) ||
         matchesAny(bindings_.cancel, event, flags, previousFlags))) {
        // The press state is cleared before the callback runs, so the callback finds the machine
        // idle.
        reset();
        emit(DictationGesture::cancel);
        return true;
    }
    if (!enabled_) return false;
    const auto now = clock_.now();

    if (matchesAny(bindings_.copyLast, event, flags, previousFlags)) {
        emit(DictationGesture::copyLast);
        return true;
    }
    if (matchesAny(bindings_.pasteLast, event, flags, previousFlags)) {
        emit(DictationGesture::pasteLast);
        return true;
    }
    if (matchesAny(bindings_.handsFree, event, flags, previousFlags)) {
        matched_.reset();
        if (onGesture) onGesture(machine_.toggleHandsFree());
        return true;
    }
    if (matched_) {
        // The key's release counts whatever the modifiers are by then, so letting go of Control
        // before the key still ends the press properly.
        const bool keyRelease = matched_->keyCode && event.type == KeyEventType::keyUp && event.keyCode == *matched_->keyCode;
        const bool modifierRelease =
            !matched_->keyCode && event.type == KeyEventType::flagsChanged && flags != matched_->modifiers;
        if (keyRelease || modifierRelease) {
            matched_.reset();
            emit(machine_.up(now));
            // A key release is swallowed like its press, while modifier changes pass on so that
            // other applications see the true modifier state.
            return keyRelease;
        }
    }
    std::vector<Shortcut> candidates{shortcut_};
    candidates.insert(candidates.end(), bindings_.holdExtras.begin(), bindings_.holdExtras.end());
    for (const auto& candidate : candidates) {
        if (!matches(candidate, event, flags, previousFlags)) continue;
        // Keeps what was actually pressed, so the release is still recognised if the shortcut is
        // changed meanwhile.
        matched_ = Shortcut{candidate.keyCode ? std::optional(event.keyCode) : std::nullopt, flags};
        emit(machine_.down(now));
        return candidate.keyCode.has_value();
    }
    return false;
}

}  // namespace parlanto::core

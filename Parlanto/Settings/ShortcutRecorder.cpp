/*
 * Turns key events into recording steps without touching settings or windows; the caller carries
 * out the returned Step. Only modifier changes leave state behind, in accumulated_, so each
 * recording needs a fresh recorder.
 */
#include "Parlanto/Settings/ShortcutRecorder.hpp"

#include "ParlantoCore/SettingsStore/SettingsStore.hpp"

namespace parlanto::app {

namespace {

constexpr std::uint64_t recordedFlags = 0x9E0000;
constexpr std::uint16_t escape = 53;
// The settings refuse higher key codes: such a key is ignored as if it had no code.
constexpr std::uint16_t highestKeyCode = 126;

}  // namespace

ShortcutRecorder::Step ShortcutRecorder::keyDown(std::optional<std::uint16_t> keyCode, std::uint64_t flags) {
    // Tested first, so Escape ends the recording whatever modifiers are held.
    if (keyCode == escape && !recordsCancel_) return {.swallow = true, .ends = true};
    if (!keyCode || *keyCode > highestKeyCode) return {.swallow = true};
    const core::Shortcut shortcut{.keyCode = keyCode, .modifiers = flags & recordedFlags};
    if (!core::SettingsStore::isRecordable(shortcut, recordsCancel_)) return {.swallow = true};
    return {.swallow = true, .ends = true, .store = shortcut};
}

ShortcutRecorder::Step ShortcutRecorder::flagsChanged(std::uint64_t flags) {
    flags &= recordedFlags;
    if (flags != 0) {
        accumulated_ |= flags;
        return {};
    }
    // Releasing a modifier that was already held when the recording began stores nothing.
    if (accumulated_ == 0) return {};
    return {.ends = true, .store = core::Shortcut{.modifiers = accumulated_}};
}

}  // namespace parlanto::app

#pragma once

#include <cstdint>
#include <optional>

#include "ParlantoCore/Contracts/Shortcut.hpp"

namespace parlanto::app {

// One recording of a shortcut: what each key event of the application means for it. A key counts
// only with a modifier held (Escape ends the recording, except for the cancel shortcut, which may be
// Escape itself); modifiers alone count once all are released, as the union of every one held.
class ShortcutRecorder {
public:
    // What to do with one event.
    struct Step {
        // The event goes no further.
        bool swallow = false;
        bool ends = false;
        std::optional<core::Shortcut> store;
    };

    // `recordsCancel`: the shortcut recorded is the one that cancels a dictation.
    explicit ShortcutRecorder(bool recordsCancel) : recordsCancel_(recordsCancel) {}

    // A key pressed with `flags` held; no key code for a key the settings have no code for.
    Step keyDown(std::optional<std::uint16_t> keyCode, std::uint64_t flags);
    // The modifiers held changed to `flags`.
    Step flagsChanged(std::uint64_t flags);

private:
    bool recordsCancel_;
    std::uint64_t accumulated_ = 0;
};

}  // namespace parlanto::app

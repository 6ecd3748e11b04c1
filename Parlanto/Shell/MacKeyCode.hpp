#pragma once

#include <cstdint>
#include <optional>

#include <Qt>

class QKeyEvent;

namespace parlanto::app {

// The settings keep shortcuts as macOS virtual key codes and modifier flags. These translate Qt's
// key events into them: the key through the desktop's keysym and the platform's one key table;
// Control is control, Alt is option, Super (Meta) is command; Fn has no counterpart here.

// The key code of the pressed key; none for keys the table does not know.
std::optional<std::uint16_t> macKeyCode(const QKeyEvent& event);
// The modifier flags of Qt's modifiers.
std::uint64_t macModifierFlags(Qt::KeyboardModifiers modifiers);
// The flag a modifier key itself stands for (0 for other keys).
std::uint64_t macModifierOfKey(int key);

}  // namespace parlanto::app

#pragma once

#include <cstdint>
#include <optional>

namespace platform::events {

// The one table between the virtual key codes and modifier flags that settings keep and the X11
// keyboard: a key code names a key of the US layout and maps to that key's X keysym; Shift,
// Control, Option and Command map to the X Shift, Control, Mod1 (Alt) and Mod4 (Super) masks.
// Fn has no X11 counterpart.
namespace KeyCodeMap {

// The X keysym of a virtual key code; none for a code without one.
std::optional<std::uint32_t> keysym(std::uint16_t virtualKeyCode);
// The virtual key code of an X keysym (lower and upper case letters alike); none when unmapped.
std::optional<std::uint16_t> virtualKeyCode(std::uint32_t keysym);
// The X modifier mask of modifier flags; none when they include Fn. Other bits are ignored.
std::optional<unsigned> xModifierMask(std::uint64_t flags);
// The modifier flags of an X modifier state; Lock, NumLock and the other masks are ignored.
std::uint64_t modifierFlags(unsigned xModifierState);

}  // namespace KeyCodeMap

}  // namespace platform::events

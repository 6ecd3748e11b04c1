#pragma once

#include <cstdint>

namespace platform::events {

// The keyboard event flag bits in which settings keep a shortcut's modifiers.
namespace ModifierFlag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace ModifierFlag

}  // namespace platform::events

#include "platform/Events/KeyCodeMap.hpp"

#include <array>
#include <utility>

#include "platform/Events/ModifierFlag.hpp"

namespace platform::events::KeyCodeMap {
namespace {

// X11's core modifier masks (X.h), spelled out so that callers need no X header.
constexpr unsigned xShift = 1 << 0;
constexpr unsigned xControl = 1 << 2;
constexpr unsigned xMod1 = 1 << 3;
constexpr unsigned xMod4 = 1 << 6;

constexpr std::array<std::pair<std::uint64_t, unsigned>, 4> modifiers{{
    {ModifierFlag::shift, xShift},
    {ModifierFlag::control, xControl},
    {ModifierFlag::option, xMod1},
    {ModifierFlag::command, xMod4},
}};

// Virtual key code and keysym of every key of the US layout that a shortcut can name.
constexpr std::pair<std::uint16_t, std::uint32_t> keys[]{
    {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'},
    {9, 'v'}, {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'},
    {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {24, '='}, {25, '9'},
    {26, '7'}, {27, '-'}, {28, '8'}, {29, '0'}, {30, ']'}, {31, 'o'}, {32, 'u'}, {33, '['},
    {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'}, {42, '\\'},
    {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'}, {47, '.'}, {50, '`'},
    {36, 0xff0d},   // Return
    {48, 0xff09},   // Tab
    {49, 0x0020},   // space
    {51, 0xff08},   // BackSpace (the key labelled Delete)
    {53, 0xff1b},   // Escape
    {96, 0xffc2},   // F5
    {97, 0xffc3},   // F6
    {98, 0xffc4},   // F7
    {99, 0xffc0},   // F3
    {100, 0xffc5},  // F8
    {101, 0xffc6},  // F9
    {103, 0xffc8},  // F11
    {109, 0xffc7},  // F10
    {111, 0xffc9},  // F12
    {115, 0xff50},  // Home
    {116, 0xff55},  // Page Up
    {117, 0xffff},  // Delete (forward)
    {118, 0xffc1},  // F4
    {119, 0xff57},  // End
    {120, 0xffbf},  // F2
    {121, 0xff56},  // Page Down
    {122, 0xffbe},  // F1
    {123, 0xff51},  // Left
    {124, 0xff53},  // Right
    {125, 0xff54},  // Down
    {126, 0xff52},  // Up
};

}  // namespace

std::optional<std::uint32_t> keysym(std::uint16_t virtualKeyCode) {
    for (const auto& [code, sym] : keys) {
        if (code == virtualKeyCode) return sym;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> virtualKeyCode(std::uint32_t keysym) {
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    for (const auto& [code, sym] : keys) {
        if (sym == keysym) return code;
    }
    return std::nullopt;
}

std::optional<unsigned> xModifierMask(std::uint64_t flags) {
    if (flags & ModifierFlag::function) return std::nullopt;
    unsigned mask = 0;
    for (const auto& [flag, xMask] : modifiers) {
        if (flags & flag) mask |= xMask;
    }
    return mask;
}

std::uint64_t modifierFlags(unsigned xModifierState) {
    std::uint64_t flags = 0;
    for (const auto& [flag, xMask] : modifiers) {
        if (xModifierState & xMask) flags |= flag;
    }
    return flags;
}

}  // namespace platform::events::KeyCodeMap

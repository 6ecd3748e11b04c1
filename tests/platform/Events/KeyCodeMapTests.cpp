#include <gtest/gtest.h>

#include "platform/Events/KeyCodeMap.hpp"
#include "platform/Events/ModifierFlag.hpp"

namespace platform::events {
namespace {

TEST(KeyCodeMap, MapsKeysBothWaysByTheirUSLabel) {
    struct Case {
        std::uint16_t code;
        std::uint32_t keysym;
    };
    // V (the paste key), space, Escape, a digit out of order, F1, Up.
    for (const auto& c : {Case{9, 'v'}, Case{49, 0x20}, Case{53, 0xff1b}, Case{22, '6'}, Case{122, 0xffbe},
                          Case{126, 0xff52}}) {
        EXPECT_EQ(KeyCodeMap::keysym(c.code), c.keysym) << c.code;
        EXPECT_EQ(KeyCodeMap::virtualKeyCode(c.keysym), c.code) << c.code;
    }
    EXPECT_EQ(KeyCodeMap::virtualKeyCode('V'), 9);
    EXPECT_FALSE(KeyCodeMap::keysym(10));
    EXPECT_FALSE(KeyCodeMap::virtualKeyCode(0));
    for (std::uint16_t code = 0; code < 128; ++code) {
        if (const auto sym = KeyCodeMap::keysym(code)) {
            EXPECT_EQ(KeyCodeMap::virtualKeyCode(*sym), code) << code;
        }
    }
}

TEST(KeyCodeMap, MapsModifiersToXMasksWithoutFn) {
    const auto all = ModifierFlag::shift | ModifierFlag::control | ModifierFlag::option | ModifierFlag::command;
    // Shift, Control, Mod1 (Alt), Mod4 (Super).
    EXPECT_EQ(KeyCodeMap::xModifierMask(all), 1u | 4u | 8u | 64u);
    EXPECT_EQ(KeyCodeMap::xModifierMask(ModifierFlag::control | ModifierFlag::option), 4u | 8u);
    EXPECT_FALSE(KeyCodeMap::xModifierMask(ModifierFlag::function | ModifierFlag::control));
    // Caps Lock (2) and NumLock (Mod2, 16) are not modifiers of a shortcut.
    EXPECT_EQ(KeyCodeMap::modifierFlags(1u | 2u | 4u | 8u | 16u | 64u), all);
    EXPECT_EQ(KeyCodeMap::modifierFlags(2u | 16u), 0u);
}

}  // namespace
}  // namespace platform::events

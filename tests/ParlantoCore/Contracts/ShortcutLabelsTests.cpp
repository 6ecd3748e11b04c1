/*
 * Checks the German texts shown for shortcuts, both the compact label and the spoken form, and the
 * key names they are built from. Fixed tables cover chosen combinations and codes, and a final
 * sweep compares the name table with the platform's key map so that the two cannot drift apart
 * unnoticed.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/Contracts/Shortcut.hpp"
#include "platform/Events/KeyCodeMap.hpp"

namespace parlanto::core {
namespace {

TEST(ShortcutLabels, CompactAndSpokenFormsNameLinuxKeys) {
    struct Case {
        // Empty means a shortcut of modifiers only. Code 0 cannot serve for that, since it is the
        // key A.
        std::optional<std::uint16_t> keyCode;
        std::uint64_t modifiers;
        const char* label;
        const char* spoken;
    };
    const std::uint64_t all = Shortcut::function | Shortcut::control | Shortcut::option | Shortcut::shift | Shortcut::command;
    // Modifiers come out in a fixed order, Fn, Strg, Alt, Umschalt, Super, with the key last,
    // however the bits were combined: command | shift with key 0 gives "Umschalt+Super+A". The
    // spoken form differs only by the spaces around each plus. Without modifiers and key both
    // texts are empty, with no stray separator.
    const Case cases[] = {
        {49, Shortcut::control | Shortcut::option, "Strg+Alt+Leertaste", "Strg + Alt + Leertaste"},
        {std::nullopt, Shortcut::function, "Fn", "Fn"},
        {0, Shortcut::command | Shortcut::shift, "Umschalt+Super+A", "Umschalt + Super + A"},
        {53, all, "Fn+Strg+Alt+Umschalt+Super+Esc", "Fn + Strg + Alt + Umschalt + Super + Esc"},
        {std::nullopt, Shortcut::control | Shortcut::option, "Strg+Alt", "Strg + Alt"},
        {std::nullopt, 0, "", ""},
        {16, 0, "Y", "Y"},
        // Bits outside the five modifiers are not named.
        {6, 0x100 | Shortcut::control, "Strg+Z", "Strg + Z"},
        {10, Shortcut::option, "Alt+Taste 10", "Alt + Taste 10"},
    };
    for (const auto& testCase : cases) {
        const Shortcut shortcut{.keyCode = testCase.keyCode, .modifiers = testCase.modifiers};
        EXPECT_EQ(shortcut.label(), testCase.label);
        EXPECT_EQ(shortcut.spokenLabel(), testCase.spoken);
    }
    EXPECT_EQ(Shortcut::paste.label(), "Strg+V");
}

TEST(ShortcutLabels, KeyNameTable) {
    // Codes follow no alphabetical or numerical order, so neighbours cannot be derived from each
    // other: 18 is "1" but 29 is "0". Code 10 has no name of its own and shows the fallback,
    // "Taste " followed by the number.
    const std::pair<std::uint16_t, const char*> names[] = {
        {0, "A"},          {16, "Y"},           {18, "1"},           {29, "0"},          {36, "Eingabe"},
        {42, "\\"},        {48, "Tab"},         {49, "Leertaste"},   {51, "Rücktaste"},  {53, "Esc"},
        {117, "Entf"},     {115, "Pos1"},       {119, "Ende"},       {116, "Bild auf"},  {121, "Bild ab"},
        {122, "F1"},       {111, "F12"},        {123, "Pfeil links"}, {126, "Pfeil hoch"}, {10, "Taste 10"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(Shortcut::keyName(code), name);
}

// Every key the shortcut capture can record has a name.
TEST(ShortcutLabels, EveryCapturableKeyIsNamed) {
    for (std::uint16_t code = 0; code <= 126; ++code) {
        // Codes without a keysym are skipped, as the fallback name is acceptable for them.
        if (!platform::events::KeyCodeMap::keysym(code)) continue;
        // With start position 0, rfind can match only at the very beginning, so this asks whether
        // the name starts with the fallback prefix. A key added to the map without a name fails
        // here with its code.
        EXPECT_EQ(Shortcut::keyName(code).rfind("Taste ", 0), std::string::npos) << code;
    }
}

}  // namespace
}  // namespace parlanto::core

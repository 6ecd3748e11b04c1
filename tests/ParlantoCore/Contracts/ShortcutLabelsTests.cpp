#include <gtest/gtest.h>

#include "ParlantoCore/Contracts/Shortcut.hpp"

namespace parlanto::core {
namespace {

TEST(ShortcutLabels, SymbolAndSpokenForms) {
    struct Case {
        std::optional<std::uint16_t> keyCode;
        std::uint64_t modifiers;
        const char* label;
        const char* spoken;
    };
    const std::uint64_t all = Shortcut::function | Shortcut::control | Shortcut::option | Shortcut::shift | Shortcut::command;
    const Case cases[] = {
        {49, Shortcut::control | Shortcut::option, "⌃ ⌥ Leertaste", "Control + Option + Leertaste"},
        {std::nullopt, Shortcut::function, "Fn", "Fn"},
        {0, Shortcut::command | Shortcut::shift, "⇧ ⌘ A", "Shift + Command + A"},
        {53, all, "Fn ⌃ ⌥ ⇧ ⌘ Esc", "Fn + Control + Option + Shift + Command + Esc"},
        {std::nullopt, 0, "", ""},
        {16, 0, "Y", "Y"},
        {6, 0x100 | Shortcut::control, "⌃ Z", "Control + Z"},
        {18, 0, "Taste 18", "Taste 18"},
        {122, Shortcut::option, "⌥ Taste 122", "Option + Taste 122"},
    };
    for (const auto& testCase : cases) {
        const Shortcut shortcut{.keyCode = testCase.keyCode, .modifiers = testCase.modifiers};
        EXPECT_EQ(shortcut.label(), testCase.label);
        EXPECT_EQ(shortcut.spokenLabel(), testCase.spoken);
    }
}

TEST(ShortcutLabels, KeyNameTable) {
    const std::pair<std::uint16_t, const char*> names[] = {
        {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
        {8, "C"},  {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"},
        {17, "T"}, {31, "O"}, {32, "U"}, {34, "I"}, {35, "P"}, {36, "Return"}, {37, "L"}, {38, "J"},
        {40, "K"}, {45, "N"}, {46, "M"}, {48, "Tab"}, {49, "Leertaste"}, {53, "Esc"}, {10, "Taste 10"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ((Shortcut{.keyCode = code}.label()), name);
}

}  // namespace
}  // namespace parlanto::core

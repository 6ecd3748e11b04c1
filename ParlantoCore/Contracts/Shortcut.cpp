/*
 * Names shortcuts for display and converts them to and from JSON. Both labels come from joined,
 * which puts the modifiers in the table's order and the key last; they differ only in the
 * separator. The JSON form keeps the numeric codes, so changing a displayed name does not affect
 * stored shortcuts.
 */
#include "ParlantoCore/Contracts/Shortcut.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {
namespace {

struct Modifier {
    std::uint64_t bit;
    const char* name;
};

// The names a German Linux desktop gives the modifiers (Option is Alt, Command is Super), in the
// order in which both labels name them.
constexpr std::array<Modifier, 5> modifierOrder{{
    {Shortcut::function, "Fn"},
    {Shortcut::control, "Strg"},
    {Shortcut::option, "Alt"},
    {Shortcut::shift, "Umschalt"},
    {Shortcut::command, "Super"},
}};

// The key caps' names on a German Linux desktop, by virtual key code.
constexpr std::pair<std::uint16_t, const char*> keyNames[]{
    {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},  {8, "C"},
    {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {18, "1"},
    {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="}, {25, "9"}, {26, "7"}, {27, "-"},
    {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"}, {32, "U"}, {33, "["}, {34, "I"}, {35, "P"}, {36, "Eingabe"},
    {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"},
    {46, "M"}, {47, "."}, {48, "Tab"}, {49, "Leertaste"}, {50, "`"}, {51, "Rücktaste"}, {53, "Esc"},
    {96, "F5"}, {97, "F6"}, {98, "F7"}, {99, "F3"}, {100, "F8"}, {101, "F9"}, {103, "F11"}, {109, "F10"},
    {111, "F12"}, {115, "Pos1"}, {116, "Bild auf"}, {117, "Entf"}, {118, "F4"}, {119, "Ende"}, {120, "F2"},
    {121, "Bild ab"}, {122, "F1"}, {123, "Pfeil links"}, {124, "Pfeil rechts"}, {125, "Pfeil runter"},
    {126, "Pfeil hoch"},
};

// Control and option with key code 49 give "Strg", then "Strg+Alt", then "Strg+Alt+Leertaste". The
// separator is added only once there is text before it, so a modifier-only shortcut such as
// command alone is just "Super", and no modifiers with no key give an empty string. Bits outside
// the table add nothing to the label.
std::string joined(std::uint64_t modifiers, std::optional<std::uint16_t> keyCode, const char* separator) {
    std::string text;
    const auto append = [&](const std::string& part) { text += (text.empty() ? "" : separator) + part; };
    for (const auto& modifier : modifierOrder) {
        if (modifiers & modifier.bit) append(modifier.name);
    }
    // Tests whether a key is present, not its code: code 0 is the A key.
    if (keyCode) append(Shortcut::keyName(*keyCode));
    return text;
}

}  // namespace

// Defined outside the class because Shortcut is still incomplete inside its own definition. Key
// code 9 is V, so its label is "Strg+V".
const Shortcut Shortcut::paste{.keyCode = 9, .modifiers = Shortcut::control};

std::string Shortcut::keyName(std::uint16_t keyCode) {
    for (const auto& [code, name] : keyNames) {
        if (code == keyCode) return name;
    }
    // Code 10, for example, is not in the table and becomes "Taste 10".
    return "Taste " + std::to_string(keyCode);
}

std::string Shortcut::label() const { return joined(modifiers, keyCode, "+"); }

std::string Shortcut::spokenLabel() const { return joined(modifiers, keyCode, " + "); }

void to_json(nlohmann::json& json, const Shortcut& shortcut) {
    json = {{"modifiers", shortcut.modifiers}};
    // A modifier-only shortcut has no keyCode entry; writing 0 instead would turn it into one with
    // the A key.
    if (shortcut.keyCode) json["keyCode"] = *shortcut.keyCode;
}

void from_json(const nlohmann::json& json, Shortcut& shortcut) {
    using namespace platform::foundation::JSONDecoding;
    Shortcut decoded;
    decoded.keyCode = decodeOptionalEntry(json, "keyCode", decodeUInt16);
    decoded.modifiers = decodeEntry(json, "modifiers", decodeUInt64);
    shortcut = decoded;
}

}  // namespace parlanto::core

#include "ParlantoCore/Contracts/Shortcut.hpp"

#include <array>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {
namespace {

struct Modifier {
    std::uint64_t bit;
    const char* symbol;
    const char* name;
};

// The order in which both labels name the modifiers.
constexpr std::array<Modifier, 5> modifierOrder{{
    {Shortcut::function, "Fn", "Fn"},
    {Shortcut::control, "⌃", "Control"},
    {Shortcut::option, "⌥", "Option"},
    {Shortcut::shift, "⇧", "Shift"},
    {Shortcut::command, "⌘", "Command"},
}};

}  // namespace

std::string Shortcut::keyName(std::uint16_t keyCode) {
    static const std::array<std::pair<std::uint16_t, const char*>, 30> names{{
        {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
        {8, "C"},  {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"},
        {17, "T"}, {31, "O"}, {32, "U"}, {34, "I"}, {35, "P"}, {36, "Return"}, {37, "L"}, {38, "J"},
        {40, "K"}, {45, "N"}, {46, "M"}, {48, "Tab"}, {49, "Leertaste"}, {53, "Esc"},
    }};
    for (const auto& [code, name] : names) {
        if (code == keyCode) return name;
    }
    return "Taste " + std::to_string(keyCode);
}

std::string Shortcut::label() const {
    std::string text;
    for (const auto& modifier : modifierOrder) {
        if (modifiers & modifier.bit) text += std::string(modifier.symbol) + " ";
    }
    if (keyCode) text += keyName(*keyCode);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Shortcut::spokenLabel() const {
    std::vector<std::string> parts;
    for (const auto& modifier : modifierOrder) {
        if (modifiers & modifier.bit) parts.emplace_back(modifier.name);
    }
    if (keyCode) parts.push_back(keyName(*keyCode));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " + ") + part;
    return text;
}

void to_json(nlohmann::json& json, const Shortcut& shortcut) {
    json = {{"modifiers", shortcut.modifiers}};
    if (shortcut.keyCode) json["keyCode"] = *shortcut.keyCode;
}

void from_json(const nlohmann::json& json, Shortcut& shortcut) {
    using namespace platform::foundation::JSONDecoding;
    Shortcut decoded;
    if (const auto keyCode = optionalValue(json, "keyCode")) decoded.keyCode = decodeUInt16(*keyCode);
    decoded.modifiers = decodeUInt64(requiredValue(json, "modifiers"));
    shortcut = decoded;
}

}  // namespace parlanto::core

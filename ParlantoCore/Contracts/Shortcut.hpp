#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace parlanto::core {

// A keyboard shortcut in the data model of settings files and imports: a macOS virtual key code
// (none for a modifier-only shortcut) and the keyboard event flag bits that must be held.
struct Shortcut {
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t function = 0x800000;

    std::optional<std::uint16_t> keyCode;
    std::uint64_t modifiers = 0;

    // The compact form with modifier symbols, e.g. "⌃ ⌥ Leertaste".
    std::string label() const;
    // The form with the modifier names written out, e.g. "Control + Option + Leertaste".
    std::string spokenLabel() const;

    bool operator==(const Shortcut&) const = default;

private:
    static std::string keyName(std::uint16_t keyCode);
};

void to_json(nlohmann::json& json, const Shortcut& shortcut);
void from_json(const nlohmann::json& json, Shortcut& shortcut);

}  // namespace parlanto::core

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

    // The paste keystroke the application sends and names.
    static const Shortcut paste;

    // Both forms name the keys as a German Linux desktop does: the compact one, e.g.
    // "Strg+Alt+Leertaste", where shortcuts are listed and edited; the spaced one, e.g.
    // "Strg + Alt + Leertaste", in running text.
    std::string label() const;
    std::string spokenLabel() const;
    // A key's name, "Taste " and its code for keys without one.
    static std::string keyName(std::uint16_t keyCode);

    bool operator==(const Shortcut&) const = default;
};

void to_json(nlohmann::json& json, const Shortcut& shortcut);
void from_json(const nlohmann::json& json, Shortcut& shortcut);

}  // namespace parlanto::core

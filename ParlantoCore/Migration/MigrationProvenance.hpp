#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ParlantoCore/Contracts/Shortcut.hpp"
#include "ParlantoCore/Contracts/ShortcutBindings.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::core {

// What the applied Wispr Flow imports brought in, kept beside the settings so that the next import
// updates only what the user has not changed since.
struct MigrationProvenance {
    // "wispr:" identifiers of every database row any import has processed; only ever grows.
    std::set<std::string> sourceIDs;
    // The values the last import set.
    std::optional<std::vector<std::string>> languages;
    std::optional<Shortcut> shortcut;
    std::optional<ShortcutBindings> shortcutBindings;
    std::optional<TextStyle> defaultStyle;
    // The application styles imports set, by bundle identifier.
    std::map<std::string, TextStyle> appStyles;

    bool operator==(const MigrationProvenance&) const = default;
};

// "sourceIDs" and "appStyles" are required; the optional keys are written only when present.
void to_json(nlohmann::json& json, const MigrationProvenance& provenance);
void from_json(const nlohmann::json& json, MigrationProvenance& provenance);

}  // namespace parlanto::core

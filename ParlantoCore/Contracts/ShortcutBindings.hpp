#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ParlantoCore/Contracts/Shortcut.hpp"

namespace parlanto::core {

// The shortcuts beside the main dictation shortcut.
struct ShortcutBindings {
    // Further shortcuts that act exactly like the main shortcut.
    std::vector<Shortcut> holdExtras;
    // Start, switch to or end hands-free dictation.
    std::vector<Shortcut> handsFree;
    // Cancel the running dictation.
    std::vector<Shortcut> cancel;
    // Copy the last result.
    std::vector<Shortcut> copyLast;
    // Paste the last result.
    std::vector<Shortcut> pasteLast;

    // The five lists concatenated in the order above.
    std::vector<Shortcut> all() const;

    bool operator==(const ShortcutBindings&) const = default;
};

void to_json(nlohmann::json& json, const ShortcutBindings& bindings);
// All five lists are required.
void from_json(const nlohmann::json& json, ShortcutBindings& bindings);

}  // namespace parlanto::core

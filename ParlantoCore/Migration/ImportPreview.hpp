#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/Shortcut.hpp"
#include "ParlantoCore/Contracts/ShortcutBindings.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::core {

// What a Wispr Flow import would bring over, read without changing Wispr Flow's files.
struct ImportPreview {
    // Counts of the source dictionary.
    int words = 0;
    int replacements = 0;
    int deleted = 0;
    int sourceDuplicates = 0;
    // Names of source settings that are not imported.
    std::vector<std::string> unsupported;
    std::map<std::string, int> unsupportedCounts;
    // German texts of the problems met while reading.
    std::vector<std::string> errors;
    std::vector<std::string> languages;
    // Wispr Flow's main shortcut.
    std::optional<Shortcut> shortcut;
    ShortcutBindings shortcutBindings;
    std::optional<TextStyle> defaultStyle;
    std::map<std::string, TextStyle> appStyles;
    std::vector<std::string> supportedUserStyles;

    bool isPartial() const { return !errors.empty(); }

    bool operator==(const ImportPreview&) const = default;
};

}  // namespace parlanto::core

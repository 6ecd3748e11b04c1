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
    // Importable dictionary entries without and with a replacement.
    int words = 0;
    int replacements = 0;
    // Entries Wispr Flow marks as deleted; never imported.
    int deleted = 0;
    // Importable entries that repeat another one (same phrase ignoring case, same replacement).
    int sourceDuplicates = 0;
    // One German line per kind of thing that cannot be imported, in the order found.
    std::vector<std::string> unsupported;
    // The counts behind those lines, by kind.
    std::map<std::string, int> unsupportedCounts;
    // Failures that prevent the import (database or preferences file unreadable).
    std::vector<std::string> errors;
    std::vector<std::string> languages;
    // Wispr Flow's main shortcut.
    std::optional<Shortcut> shortcut;
    ShortcutBindings shortcutBindings;
    std::optional<TextStyle> defaultStyle;
    // Styles per application (bundle identifier).
    std::map<std::string, TextStyle> appStyles;
    // Names of Wispr Flow styles that could be mapped.
    std::vector<std::string> supportedUserStyles;

    // A partial preview is never applied.
    bool isPartial() const { return !errors.empty(); }
    // The importable entries once repetitions within Wispr Flow are merged.
    int uniqueEntries() const { return words + replacements - sourceDuplicates; }
    // Dictionary rows left out as invalid, overlong or oversized (snippets are not counted).
    int excludedDictionaryEntries() const {
        int sum = 0;
        for (const char* key : {"invalidDictionaryEntries", "overlongPhrases", "oversizedReplacements"}) {
            if (const auto found = unsupportedCounts.find(key); found != unsupportedCounts.end()) sum += found->second;
        }
        return sum;
    }

    bool operator==(const ImportPreview&) const = default;
};

}  // namespace parlanto::core

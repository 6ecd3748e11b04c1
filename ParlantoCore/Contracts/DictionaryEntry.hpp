#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlanto::core {

// One entry of the user dictionary.
struct DictionaryEntry {
    std::string id;
    // The word or phrase to recognise and spell this way.
    std::string phrase;
    // Text that replaces the phrase in the output.
    std::optional<std::string> replacement;
    // The entry's identifier in the application it was imported from.
    std::optional<std::string> sourceID;
    // The fingerprint of that source entry as imported.
    std::optional<std::string> sourceFingerprint;
    // The user has edited the entry.
    bool manuallyModified = false;

    // Whether phrase and replacement are both `isDictionaryText`.
    bool holdsOnlyText() const;

    bool operator==(const DictionaryEntry&) const = default;
};

// Whether a phrase or replacement is text only: no control or format character and no line break.
// A replacement is typed into other applications, where such a character acts instead of reading
// as text (a terminal escape; a line break and a command after it; a bidi override that shows what
// follows in another order). A zero-width joiner between two pictographs, which makes one emoji of
// them, is text.
bool isDictionaryText(std::string_view text);

void to_json(nlohmann::json& json, const DictionaryEntry& entry);
void from_json(const nlohmann::json& json, DictionaryEntry& entry);

}  // namespace parlanto::core

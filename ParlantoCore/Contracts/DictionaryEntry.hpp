#pragma once

#include <optional>
#include <string>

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

    bool operator==(const DictionaryEntry&) const = default;
};

void to_json(nlohmann::json& json, const DictionaryEntry& entry);
void from_json(const nlohmann::json& json, DictionaryEntry& entry);

}  // namespace parlanto::core

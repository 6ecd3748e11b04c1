#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "ParlantoCore/Contracts/Settings.hpp"

namespace parlanto::core {

// The settings together with the user dictionary: the form of settings exports and imports.
struct ExportDocument {
    // 1 for every document this system creates; reading accepts any integer.
    std::int64_t version = 1;
    Settings settings;
    std::vector<DictionaryEntry> dictionary;

    bool operator==(const ExportDocument&) const = default;
};

void to_json(nlohmann::json& json, const ExportDocument& document);
void from_json(const nlohmann::json& json, ExportDocument& document);

}  // namespace parlanto::core

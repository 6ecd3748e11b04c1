#include "ParlantoCore/Contracts/DictionaryEntry.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

void to_json(nlohmann::json& json, const DictionaryEntry& entry) {
    json = {{"id", entry.id}, {"phrase", entry.phrase}, {"manuallyModified", entry.manuallyModified}};
    if (entry.replacement) json["replacement"] = *entry.replacement;
    if (entry.sourceID) json["sourceID"] = *entry.sourceID;
    if (entry.sourceFingerprint) json["sourceFingerprint"] = *entry.sourceFingerprint;
}

void from_json(const nlohmann::json& json, DictionaryEntry& entry) {
    using namespace platform::foundation::JSONDecoding;
    const auto optionalString = [&](const char* key) -> std::optional<std::string> {
        const auto value = optionalValue(json, key);
        if (!value) return std::nullopt;
        return decodeString(*value);
    };
    DictionaryEntry decoded;
    decoded.id = decodeString(requiredValue(json, "id"));
    decoded.phrase = decodeString(requiredValue(json, "phrase"));
    decoded.replacement = optionalString("replacement");
    decoded.sourceID = optionalString("sourceID");
    decoded.sourceFingerprint = optionalString("sourceFingerprint");
    decoded.manuallyModified = decodeBool(requiredValue(json, "manuallyModified"));
    entry = std::move(decoded);
}

}  // namespace parlanto::core

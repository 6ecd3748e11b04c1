/*
 * Writes and reads the export document as one JSON object, leaving settings and dictionary entries
 * to their own JSON functions. All three keys are required, and the caller's document is replaced
 * only after everything has decoded.
 */
#include "ParlantoCore/Contracts/ExportDocument.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

void to_json(nlohmann::json& json, const ExportDocument& document) {
    json = {{"version", document.version}, {"settings", document.settings}, {"dictionary", document.dictionary}};
}

void from_json(const nlohmann::json& json, ExportDocument& document) {
    using namespace platform::foundation::JSONDecoding;
    ExportDocument decoded;
    decoded.version = decodeEntry(json, "version", decodeInteger);
    decoded.settings = decodeEntry(json, "settings", [](const nlohmann::json& value) { return value.get<Settings>(); });
    decoded.dictionary = decodeEntry(json, "dictionary", [](const nlohmann::json& value) {
        std::vector<DictionaryEntry> dictionary;
        // One unreadable entry fails the whole read; none is skipped.
        decodeElements(value, [&](const nlohmann::json& entry) { dictionary.push_back(entry.get<DictionaryEntry>()); });
        return dictionary;
    });
    document = std::move(decoded);
}

}  // namespace parlanto::core

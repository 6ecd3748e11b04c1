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
    decoded.version = decodeInteger(requiredValue(json, "version"));
    decoded.settings = requiredValue(json, "settings").get<Settings>();
    for (const auto& entry : decodeArray(requiredValue(json, "dictionary"))) {
        decoded.dictionary.push_back(entry.get<DictionaryEntry>());
    }
    document = std::move(decoded);
}

}  // namespace parlanto::core

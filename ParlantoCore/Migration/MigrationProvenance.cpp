/*
 * Converts the record of past imports to and from JSON. Reading fills a separate value first and
 * hands it over at the end.
 */
#include "ParlantoCore/Migration/MigrationProvenance.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

void to_json(nlohmann::json& json, const MigrationProvenance& provenance) {
    json = {{"sourceIDs", provenance.sourceIDs}, {"appStyles", provenance.appStyles}};
    if (provenance.languages) json["languages"] = *provenance.languages;
    if (provenance.shortcut) json["shortcut"] = *provenance.shortcut;
    if (provenance.shortcutBindings) json["shortcutBindings"] = *provenance.shortcutBindings;
    if (provenance.defaultStyle) json["defaultStyle"] = *provenance.defaultStyle;
}

void from_json(const nlohmann::json& json, MigrationProvenance& provenance) {
    using namespace platform::foundation::JSONDecoding;
    // If any key below fails to decode, the exception leaves the caller's `provenance` as it was.
    MigrationProvenance decoded;
    decodeObject(json);
    for (const auto& id : decodeArray(requiredValue(json, "sourceIDs"))) decoded.sourceIDs.insert(decodeString(id));
    if (const auto languages = optionalValue(json, "languages")) {
        // Set before the loop so that an empty array becomes a present but empty list. That
        // differs from a missing key, for which the import falls back to the default languages
        // when it looks for changes by the user.
        decoded.languages.emplace();
        for (const auto& language : decodeArray(*languages)) decoded.languages->push_back(decodeString(language));
    }
    if (const auto shortcut = optionalValue(json, "shortcut")) decoded.shortcut = shortcut->get().get<Shortcut>();
    if (const auto bindings = optionalValue(json, "shortcutBindings")) {
        decoded.shortcutBindings = bindings->get().get<ShortcutBindings>();
    }
    if (const auto style = optionalValue(json, "defaultStyle")) decoded.defaultStyle = style->get().get<TextStyle>();
    // Each key of this object is taken as a bundle identifier as it stands, and an empty object
    // gives an empty map.
    for (const auto& [bundleID, style] : decodeObject(requiredValue(json, "appStyles")).items()) {
        decoded.appStyles[bundleID] = style.get<TextStyle>();
    }
    provenance = std::move(decoded);
}

}  // namespace parlanto::core

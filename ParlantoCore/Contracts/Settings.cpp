/*
 * Picks the writing style for a target application and converts the settings to and from JSON. The
 * keys written and the keys read are separate lists that have to stay in step. A field read with
 * decodeEntry must be present, so a new field that existing files lack has to be an optional read
 * with decodeOptionalEntry.
 */
#include "ParlantoCore/Contracts/Settings.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

TextStyle Settings::style(const std::optional<std::string>& bundleID) const {
    // With no manual style and appStyles mapping one application to email, that application gets
    // email, while an application without an entry, or no application at all, gets the default. A
    // manual style overrides all three cases.
    if (manualStyle) return *manualStyle;
    if (bundleID) {
        if (const auto found = appStyles.find(*bundleID); found != appStyles.end()) return found->second;
    }
    return defaultStyle;
}

void to_json(nlohmann::json& json, const Settings& settings) {
    json = {
        {"languages", settings.languages},
        {"shortcut", settings.shortcut},
        {"defaultStyle", settings.defaultStyle},
        {"appStyles", settings.appStyles},
        {"cloudEnabled", settings.cloudEnabled},
        {"cloudEndpoint", settings.cloudEndpoint},
        {"cloudModel", settings.cloudModel},
        {"onboardingComplete", settings.onboardingComplete},
        {"paused", settings.paused},
        {"importedWisprShortcut", settings.importedWisprShortcut},
    };
    // The four optionals are written only when set, so that "never set" survives a round trip. For
    // historyEnabled the difference matters: none counts as on, a stored false does not.
    if (settings.shortcutBindings) json["shortcutBindings"] = *settings.shortcutBindings;
    if (settings.manualStyle) json["manualStyle"] = *settings.manualStyle;
    if (settings.practiceCompleted) json["practiceCompleted"] = *settings.practiceCompleted;
    if (settings.historyEnabled) json["historyEnabled"] = *settings.historyEnabled;
}

void from_json(const nlohmann::json& json, Settings& settings) {
    using namespace platform::foundation::JSONDecoding;
    const auto decodeStyle = [](const nlohmann::json& value) { return value.get<TextStyle>(); };
    // Filled completely before it replaces the caller's settings, so a failure at any field leaves
    // those unchanged. The member defaults in this local do not stand in for missing required
    // keys, as decodeEntry throws for them.
    Settings decoded;
    decoded.languages = decodeEntry(json, "languages", [](const nlohmann::json& value) {
        std::vector<std::string> languages;
        decodeElements(value, [&](const nlohmann::json& language) { languages.push_back(decodeString(language)); });
        return languages;
    });
    decoded.shortcut = decodeEntry(json, "shortcut", [](const nlohmann::json& value) { return value.get<Shortcut>(); });
    decoded.shortcutBindings = decodeOptionalEntry(
        json, "shortcutBindings", [](const nlohmann::json& value) { return value.get<ShortcutBindings>(); });
    decoded.defaultStyle = decodeEntry(json, "defaultStyle", decodeStyle);
    decoded.manualStyle = decodeOptionalEntry(json, "manualStyle", decodeStyle);
    decoded.appStyles = decodeEntry(json, "appStyles", [&](const nlohmann::json& value) {
        std::map<std::string, TextStyle> styles;
        // The keys are application ids and are taken as they come, but a value that names no style
        // fails the read of the whole settings.
        for (const auto& [bundleID, style] : decodeObject(value).items()) {
            styles[bundleID] = decodeEntry(value, bundleID, decodeStyle);
        }
        return styles;
    });
    decoded.cloudEnabled = decodeEntry(json, "cloudEnabled", decodeBool);
    decoded.cloudEndpoint = decodeEntry(json, "cloudEndpoint", decodeString);
    decoded.cloudModel = decodeEntry(json, "cloudModel", decodeString);
    decoded.onboardingComplete = decodeEntry(json, "onboardingComplete", decodeBool);
    decoded.practiceCompleted = decodeOptionalEntry(json, "practiceCompleted", decodeBool);
    decoded.historyEnabled = decodeOptionalEntry(json, "historyEnabled", decodeBool);
    decoded.paused = decodeEntry(json, "paused", decodeBool);
    decoded.importedWisprShortcut = decodeEntry(json, "importedWisprShortcut", decodeBool);
    settings = std::move(decoded);
}

}  // namespace parlanto::core

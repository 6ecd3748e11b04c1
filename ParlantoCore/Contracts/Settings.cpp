#include "ParlantoCore/Contracts/Settings.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

TextStyle Settings::style(const std::optional<std::string>& bundleID) const {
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
    if (settings.shortcutBindings) json["shortcutBindings"] = *settings.shortcutBindings;
    if (settings.manualStyle) json["manualStyle"] = *settings.manualStyle;
    if (settings.practiceCompleted) json["practiceCompleted"] = *settings.practiceCompleted;
    if (settings.historyEnabled) json["historyEnabled"] = *settings.historyEnabled;
}

void from_json(const nlohmann::json& json, Settings& settings) {
    using namespace platform::foundation::JSONDecoding;
    Settings decoded;
    decoded.languages.clear();
    for (const auto& language : decodeArray(requiredValue(json, "languages"))) {
        decoded.languages.push_back(decodeString(language));
    }
    decoded.shortcut = requiredValue(json, "shortcut").get<Shortcut>();
    if (const auto bindings = optionalValue(json, "shortcutBindings")) {
        decoded.shortcutBindings = bindings->get().get<ShortcutBindings>();
    }
    decoded.defaultStyle = requiredValue(json, "defaultStyle").get<TextStyle>();
    if (const auto style = optionalValue(json, "manualStyle")) decoded.manualStyle = style->get().get<TextStyle>();
    for (const auto& [bundleID, style] : decodeObject(requiredValue(json, "appStyles")).items()) {
        decoded.appStyles[bundleID] = style.get<TextStyle>();
    }
    decoded.cloudEnabled = decodeBool(requiredValue(json, "cloudEnabled"));
    decoded.cloudEndpoint = decodeString(requiredValue(json, "cloudEndpoint"));
    decoded.cloudModel = decodeString(requiredValue(json, "cloudModel"));
    decoded.onboardingComplete = decodeBool(requiredValue(json, "onboardingComplete"));
    if (const auto value = optionalValue(json, "practiceCompleted")) decoded.practiceCompleted = decodeBool(*value);
    if (const auto value = optionalValue(json, "historyEnabled")) decoded.historyEnabled = decodeBool(*value);
    decoded.paused = decodeBool(requiredValue(json, "paused"));
    decoded.importedWisprShortcut = decodeBool(requiredValue(json, "importedWisprShortcut"));
    settings = std::move(decoded);
}

}  // namespace parlanto::core

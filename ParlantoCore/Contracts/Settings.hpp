#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ParlantoCore/Contracts/Shortcut.hpp"
#include "ParlantoCore/Contracts/ShortcutBindings.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::core {

// Everything the user can configure. The defaults apply to values made in memory only: reading
// JSON fills in none.
struct Settings {
    // The languages the user speaks.
    std::vector<std::string> languages{"de", "en"};
    // Control + Option + Space.
    Shortcut shortcut{.keyCode = 49, .modifiers = Shortcut::control | Shortcut::option};
    std::optional<ShortcutBindings> shortcutBindings;
    TextStyle defaultStyle = TextStyle::cleaned;
    std::optional<TextStyle> manualStyle;
    // Writing style per target application (desktop-file id).
    std::map<std::string, TextStyle> appStyles;
    bool cloudEnabled = false;
    std::string cloudEndpoint = "https://api.openai.com/v1";
    std::string cloudModel = "gpt-4.1-mini";
    bool onboardingComplete = false;
    // None: the application takes `onboardingComplete` in its place.
    std::optional<bool> practiceCompleted;
    // None counts as on.
    std::optional<bool> historyEnabled;
    bool paused = false;
    // `shortcut` came from the Wispr Flow import.
    bool importedWisprShortcut = false;

    // The style for a target application: the manual style when set, else the application's own
    // style when `bundleID` is given and has one, else the default style.
    TextStyle style(const std::optional<std::string>& bundleID) const;

    bool operator==(const Settings&) const = default;
};

void to_json(nlohmann::json& json, const Settings& settings);
void from_json(const nlohmann::json& json, Settings& settings);

}  // namespace parlanto::core

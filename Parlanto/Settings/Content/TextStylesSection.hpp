#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ParlantoCore/Contracts/TextStyle.hpp"
#include "ParlantoCore/SettingsStore/KeychainStorage.hpp"

namespace parlanto::app {

class AppModel;

// The "Text & Stil" section's state and actions: styles per application and the cloud endpoint,
// model and key. Settings go to the model's document; the key only to the keyring.
class TextStylesSection {
public:
    // `installed` maps desktop-file ids to names; `confirm` shows a modal alert and returns the index
    // of the button chosen.
    using Confirm = std::function<int(const std::string& message, const std::string& informative,
                                      const std::vector<std::string>& buttons)>;
    TextStylesSection(AppModel& model, core::KeychainStorage keychain, std::map<std::string, std::string> installed,
                      Confirm confirm);

    // The application picked for a new mapping, and its style.
    std::string appBundle;
    core::TextStyle appStyle = core::TextStyle::cleaned;
    // The API key as typed.
    std::string key;
    // The address as typed. The document takes it only when the settings store accepts it.
    std::string endpoint;

    // An installed application's name, else the name of a known application, else
    // "Nicht installierte App".
    std::string appName(const std::string& bundleID) const;
    // Identifier and style title of every mapping, by identifier.
    std::vector<std::pair<std::string, std::string>> appRows() const;
    // The installed applications as (id, name), by name.
    std::vector<std::pair<std::string, std::string>> appChoices() const;
    void removeApp(const std::string& bundleID);
    bool canAssign() const;
    void assign();

    // Any edit switches cloud optimisation off.
    void editEndpoint(const std::string& text);
    // Switching on checks the address and asks for confirmation.
    void setCloudEnabled(bool enabled);
    // The typed key without surrounding blanks; a blank key removes the stored one.
    void saveKey();
    void removeKey();

private:
    AppModel& model_;
    core::KeychainStorage keychain_;
    std::map<std::string, std::string> installed_;
    Confirm confirm_;
};

}  // namespace parlanto::app

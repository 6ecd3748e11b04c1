/*
 * Holds the logic of a settings section that assigns text styles to applications and manages the
 * cloud address and its key. Input being edited stays in the section's own fields and reaches the
 * shared document through `modify`, or the keychain through `setKey`, once it has been checked.
 * Switching the cloud on needs an allowed address and the user's confirmation, and editing the
 * address switches it off again. Failures are reported through the model's error message.
 */
#include "Parlanto/Settings/Content/TextStylesSection.hpp"

#include <algorithm>

#include "Parlanto/AppModel/AppModel.hpp"
#include "ParlantoCore/SettingsStore/CloudEndpoint.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::app {

using platform::foundation::trimmingWhitespaceAndNewlines;

namespace {

const char* const keychainFailure = "API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden.";

}  // namespace

TextStylesSection::TextStylesSection(AppModel& model, core::KeychainStorage keychain,
                                     std::map<std::string, std::string> installed, Confirm confirm)
    : endpoint(model.document->settings.cloudEndpoint),
      model_(model),
      keychain_(std::move(keychain)),
      installed_(std::move(installed)),
      confirm_(std::move(confirm)) {}

// Installed applications come first, so their own names win over the built-in ones. An id in
// neither list gets a general text, which means several rows can show the same name.
std::string TextStylesSection::appName(const std::string& bundleID) const {
    if (const auto found = installed_.find(bundleID); found != installed_.end()) return found->second;
    static const std::map<std::string, std::string> known = {
        {"com.microsoft.Outlook", "Microsoft Outlook"}, {"com.microsoft.teams2", "Microsoft Teams"},
        {"com.superhuman.desktop", "Superhuman"},       {"com.apple.MobileSMS", "Nachrichten"},
        {"com.facebook.archon", "Messenger"},           {"com.tencent.xinWeChat", "WeChat"},
        {"com.tinyspeck.slackmacgap", "Slack"},         {"net.whatsapp.WhatsApp", "WhatsApp"}};
    if (const auto found = known.find(bundleID); found != known.end()) return found->second;
    return "Nicht installierte App";
}

std::vector<std::pair<std::string, std::string>> TextStylesSection::appRows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [id, style] : model_.document->settings.appStyles) rows.emplace_back(id, core::title(style));
    return rows;
}

std::vector<std::pair<std::string, std::string>> TextStylesSection::appChoices() const {
    std::vector<std::pair<std::string, std::string>> choices(installed_.begin(), installed_.end());
    // The map delivers the entries by id, and the stable sort keeps that order among equal names.
    // The comparison is by bytes, so "Zoom" comes before "audio".
    std::stable_sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return choices;
}

void TextStylesSection::removeApp(const std::string& bundleID) {
    model_.document.modify([&](auto& document) { document.settings.appStyles.erase(bundleID); });
}

// Trims the same way as `assign`, so both agree on whether there is an id: three spaces count as
// none.
bool TextStylesSection::canAssign() const { return !platform::foundation::trimmingWhitespace(appBundle).empty(); }

void TextStylesSection::assign() {
    const std::string id = platform::foundation::trimmingWhitespace(appBundle);
    if (id.empty()) return;
    // Adds the application or replaces the style it already had.
    model_.document.modify([&](auto& document) { document.settings.appStyles[id] = appStyle; });
    appBundle.clear();
}

// The field keeps whatever is typed, but the settings take only an allowed address, so a
// half-typed one leaves the last allowed address stored.
void TextStylesSection::editEndpoint(const std::string& text) {
    endpoint = text;
    model_.document.modify([&](auto& document) {
        if (core::isAllowedCloudEndpoint(text)) document.settings.cloudEndpoint = text;
        // The confirmation was given for one address, so it must not carry over to another; each
        // edit calls for a new one.
        document.settings.cloudEnabled = false;
    });
}

// Switching off takes effect at once. Switching on runs through the address check and then the
// question, and stopping at either leaves the settings as they were.
void TextStylesSection::setCloudEnabled(bool enabled) {
    if (!enabled) {
        model_.document.modify([](auto& document) { document.settings.cloudEnabled = false; });
        return;
    }
    // Check, question and stored setting all use this trimmed form, so the user confirms exactly
    // the address that is saved.
    const std::string address = trimmingWhitespaceAndNewlines(endpoint);
    if (!core::isAllowedCloudEndpoint(address)) {
        model_.errorMessage.set("Bitte eine HTTPS-Adresse oder eine lokale Schnittstelle angeben.");
        return;
    }
    const int choice = confirm_("Textoptimierung an dieser Adresse aktivieren?",
                                address +
                                    "\n\nGesendet werden der aktuelle transkribierte Text, höchstens zwei vorherige "
                                    "Sätze und passende Wörterbucheinträge. Audio bleibt lokal.",
                                {"Für diese Adresse aktivieren", "Abbrechen"});
    // The answer is the index of the chosen button: 0 is the one that enables, and anything else
    // counts as a refusal.
    if (choice != 0) return;
    endpoint = address;
    // The address is stored before the switch is set, so the cloud is not turned on while an older
    // address is still in the settings.
    model_.document.modify([&](auto& document) { document.settings.cloudEndpoint = address; });
    model_.document.modify([](auto& document) { document.settings.cloudEnabled = true; });
}

// A keychain error ends here as a message to the user and does not reach the caller.
void TextStylesSection::saveKey() {
    try {
        keychain_.setKey(trimmingWhitespaceAndNewlines(key));
    } catch (const std::exception&) {
        model_.errorMessage.set(keychainFailure);
    }
    // Runs after success and failure alike, so the key does not linger in the field; after an
    // error it has to be typed again.
    key.clear();
}

void TextStylesSection::removeKey() {
    try {
        keychain_.setKey("");
    } catch (const std::exception&) {
        model_.errorMessage.set(keychainFailure);
    }
    // A key typed but not yet saved is dropped too.
    key.clear();
}

}  // namespace parlanto::app

/*
 * Checks the logic behind the text style settings without any widgets: styles per application, the
 * cloud address with its confirmation, and the API key. TextStylesSection keeps unfinished input
 * in public fields such as appBundle, endpoint and key, and its methods move accepted values into
 * the model's document or the keychain. Failures come back through model.errorMessage, questions
 * through an injected alert function. A last test covers the lines of the application picker.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Settings/Content/DesktopApplications.hpp"
#include "Parlanto/Settings/Content/TextStylesSection.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Keychain/MemoryKeychain.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

using core::TextStyle;

class TextStylesSectionTest : public ::testing::Test {
protected:
    const core::Settings& settings() const { return model.document->settings; }

    FakeServices fakes;
    AppModel model{fakes.services()};
    platform::keychain::MemoryKeychain keychain;
    std::vector<std::string> alerts;
    // The answer the alert gives: 0 confirms, 1 cancels.
    int choice = 0;
    // Declared last because it uses the model and the keychain, and its alert function writes to
    // alerts and reads choice through this.
    TextStylesSection section{model,
                              core::KeychainStorage("com.tarvello.Parlanto", "cloud-api-key", keychain),
                              {{"org.gnome.TextEditor", "Texteditor"}, {"firefox", "Firefox"}},
                              [this](const std::string& message, const std::string& informative,
                                     const std::vector<std::string>&) {
                                  alerts.push_back(message + "|" + informative);
                                  return choice;
                              }};
};

TEST_F(TextStylesSectionTest, StylesPerApplication) {
    // Names come from the applications passed in, then from names known without being in that
    // list; anything else gets the general text.
    EXPECT_EQ(section.appName("org.gnome.TextEditor"), "Texteditor");
    EXPECT_EQ(section.appName("com.tinyspeck.slackmacgap"), "Slack");
    EXPECT_EQ(section.appName("org.example.gone"), "Nicht installierte App");
    EXPECT_EQ(section.appChoices().front().second, "Firefox");

    section.appBundle = "  ";
    EXPECT_FALSE(section.canAssign());
    // assign() trims the identifier: the row expected below has no spaces around it.
    section.appBundle = " org.gnome.TextEditor ";
    section.appStyle = TextStyle::email;
    section.assign();
    section.appBundle = "firefox";
    section.assign();
    EXPECT_TRUE(section.appBundle.empty());
    EXPECT_EQ(section.appStyle, TextStyle::email) << "the style stays for the next mapping";
    // A second style for the same application replaces the first, so two rows remain, not three.
    section.appBundle = "firefox";
    section.appStyle = TextStyle::chat;
    section.assign();
    EXPECT_EQ(section.appRows(), (std::vector<std::pair<std::string, std::string>>{
                                     {"firefox", "Chat"}, {"org.gnome.TextEditor", "E-Mail"}}));
    section.removeApp("firefox");
    EXPECT_EQ(settings().appStyles.size(), 1u);
}

TEST_F(TextStylesSectionTest, TheDocumentOnlyEverHoldsAnAddressTheStoreAccepts) {
    const std::string stored = settings().cloudEndpoint;
    // The field takes whatever is typed, but the document changes only when the address is
    // acceptable.
    section.editEndpoint("h");
    EXPECT_EQ(section.endpoint, "h");
    EXPECT_EQ(settings().cloudEndpoint, stored) << "a half-typed address stays in the field";
    section.editEndpoint("");
    EXPECT_EQ(settings().cloudEndpoint, stored);
    section.editEndpoint("https://llm.example.org/v1");
    EXPECT_EQ(settings().cloudEndpoint, "https://llm.example.org/v1");
    EXPECT_FALSE(settings().cloudEnabled);

    struct Case {
        std::string address;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"  https://llm.example.org/v1 ", true}, {"http://localhost:8080/v1", true}, {"http://127.0.0.1", true},
        {"http://[::1]:11434", true},           {"http://192.168.1.20/v1", false}, {"https://", false},
        {"ftp://example.org", false},            {"", false}};
    for (const auto& item : cases) {
        // Resets what the previous round left, so an earlier success or message can't satisfy this
        // one.
        model.document.modify([](auto& document) { document.settings.cloudEnabled = false; });
        model.errorMessage.set(std::nullopt);
        alerts.clear();
        // After a refused address the document still holds an earlier accepted one. Switching on
        // must judge the text in the field, or cloud would start with an address the user no
        // longer sees.
        section.editEndpoint(item.address);
        section.setCloudEnabled(true);
        EXPECT_EQ(settings().cloudEnabled, item.accepted) << item.address;
        // Only an acceptable address leads to the question; a refused one sets the error message
        // without asking.
        EXPECT_EQ(alerts.size(), item.accepted ? 1u : 0u) << item.address;
        if (item.accepted) {
            const std::string trimmed = platform::foundation::trimmingWhitespaceAndNewlines(item.address);
            EXPECT_EQ(settings().cloudEndpoint, trimmed);
            EXPECT_NE(alerts.back().find(trimmed + "\n\nGesendet werden"), std::string::npos);
        } else {
            EXPECT_EQ(model.errorMessage.get(), "Bitte eine HTTPS-Adresse oder eine lokale Schnittstelle angeben.");
        }
    }

    section.editEndpoint("https://other.example.org");
    // The address is a valid one here, so the cancelled question alone keeps cloud off.
    choice = 1;
    section.setCloudEnabled(true);
    EXPECT_FALSE(settings().cloudEnabled) << "cancelled";
    section.setCloudEnabled(false);
    EXPECT_FALSE(settings().cloudEnabled);
}

TEST_F(TextStylesSectionTest, KeysAreTrimmedAndFailuresReported) {
    // A second storage with the same names on the same keychain, to read what the section really
    // wrote.
    core::KeychainStorage stored("com.tarvello.Parlanto", "cloud-api-key", keychain);
    section.key = "  sk-abc123\n";
    section.saveKey();
    EXPECT_EQ(stored.key(), "sk-abc123");
    EXPECT_TRUE(section.key.empty());
    section.removeKey();
    EXPECT_EQ(stored.key(), std::nullopt);
    // From here the keychain refuses. The failure must reach the user, and the typed key is still
    // cleared from the field.
    keychain.setFailure(platform::keychain::errSecNotAvailable);
    section.key = "sk-neu";
    section.saveKey();
    EXPECT_EQ(model.errorMessage.get(), "API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden.");
    EXPECT_TRUE(section.key.empty());
}

// Two applications of one name stay two lines of the picker.
TEST(DesktopApplications, PickerLinesTellApplicationsOfOneNameApart) {
    // Only names that occur twice get the identifier in brackets, and the lines keep the order of
    // the input.
    EXPECT_EQ(pickerLines({{"org.gnome.TextEditor", "Texteditor"}, {"kate", "Kate"}, {"gedit", "Texteditor"}}),
              (std::vector<std::string>{"Texteditor (org.gnome.TextEditor)", "Kate", "Texteditor (gedit)"}));
}

}  // namespace
}  // namespace parlanto::app

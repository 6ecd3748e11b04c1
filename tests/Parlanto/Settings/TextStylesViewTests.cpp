/*
 * Drives the text style settings through their real widgets, from picking an application to saving
 * an API key. One long test keeps a single view and model throughout, and later steps build on
 * earlier ones: the address typed must be valid before cloud can be switched on, and the key field
 * shows only while it is on. Clicks and typing go in through child widgets found by object name;
 * results are read from the model, the storage and the widgets.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Parlanto/Settings/TextStylesView.hpp"
#include "platform/Keychain/MemoryKeychain.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Typing.hpp"

namespace parlanto::app {
namespace {

TEST(TextStylesView, MappingAddressSwitchAndKeyThroughTheWidgets) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    platform::keychain::MemoryKeychain keychain;
    const core::KeychainStorage storage("com.tarvello.Parlanto", "cloud-api-key", keychain);
    // The dialogs are replaced by functions: the alert returns 0, which confirms, and the picker
    // returns the first choice.
    TextStylesView view(model,
                        TextStylesSection(model, storage, {{"firefox", "Firefox"}},
                                          [](const auto&, const auto&, const auto&) { return 0; }),
                        [](const auto& choices, const auto&) { return std::optional(choices.front().first); });
    // The view must be shown, because isVisible() below is false for a child of a hidden window.
    view.show();
    auto* pick = view.findChild<QPushButton*>("pickApp");
    EXPECT_EQ(pick->text(), "App auswählen …");
    EXPECT_FALSE(view.findChild<QPushButton*>("assign")->isEnabled());
    pick->click();
    EXPECT_EQ(pick->text(), "Firefox");
    view.findChild<QPushButton*>("assign")->click();
    EXPECT_EQ(model.document->settings.appStyles.at("firefox"), core::TextStyle::cleaned);
    // Widgets given to deleteLater() remain children until this event is handled, and findChildren
    // would count them as rows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChildren<QWidget*>("appRow").size(), 1);

    auto* endpoint = view.findChild<QLineEdit*>("endpoint");
    const std::string stored = model.document->settings.cloudEndpoint;
    // Typing replaces the selected text, so the field holds just the new address.
    endpoint->selectAll();
    type(*endpoint, "http://localhos");
    EXPECT_EQ(model.document->settings.cloudEndpoint, stored) << "an address the store refuses stays in the field";
    // Completes "localhos" to "localhost:8080"; only now does the document take the address.
    type(*endpoint, "t:8080");
    EXPECT_EQ(model.document->settings.cloudEndpoint, "http://localhost:8080");
    auto* cloud = view.findChild<QCheckBox*>();
    cloud->click();
    EXPECT_TRUE(model.document->settings.cloudEnabled);
    EXPECT_TRUE(view.findChild<QLineEdit*>("key")->isVisible());
    EXPECT_NE(view.findChild<QLabel*>("cloudText")->text().indexOf("an http://localhost:8080 gesendet"), -1);

    EXPECT_FALSE(view.findChild<QPushButton*>("saveKey")->isEnabled());
    type(*view.findChild<QLineEdit*>("key"), " sk-1 ");
    view.findChild<QPushButton*>("saveKey")->click();
    EXPECT_EQ(storage.key(), "sk-1");
    EXPECT_TRUE(view.findChild<QLineEdit*>("key")->text().isEmpty());

    // The user agreed to send text to one address, so that consent must not carry over to a
    // changed one.
    type(*endpoint, "/");
    EXPECT_FALSE(model.document->settings.cloudEnabled) << "any edit of the address switches cloud off";
    EXPECT_FALSE(view.findChild<QLineEdit*>("key")->isVisible());
}

}  // namespace
}  // namespace parlanto::app

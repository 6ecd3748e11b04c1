/*
 * Drives the permissions step through three combinations of the two grants and checks that the
 * buttons and the instructions follow the model's flags. Clicks end up as named calls in the fake
 * session, while the grants themselves are set by the test.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "Parlanto/Settings/PermissionsStep.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

TEST(PermissionsStep, RowsAndInstructionsFollowTheGrants) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model(fakes.services());
    FakeSession session;
    PermissionsStep step(model, session);
    struct Case {
        bool microphone, accessibility;
        const char* microphoneText;
        const char* accessibilityText;
    };
    // A granted right turns its button into a disabled "Erlaubt". The instructions depend on
    // accessibility alone, so they still show in the second case.
    const Case cases[] = {
        {false, false, "Freigeben", "Einstellungen öffnen"},
        {true, false, "Erlaubt", "Einstellungen öffnen"},
        {true, true, "Erlaubt", "Erlaubt"},
    };
    for (const auto& test : cases) {
        model.microphoneGranted.set(test.microphone);
        model.accessibilityGranted.set(test.accessibility);
        EXPECT_EQ(step.microphoneButton().text(), QString::fromUtf8(test.microphoneText));
        EXPECT_EQ(step.microphoneButton().isEnabled(), !test.microphone);
        EXPECT_EQ(step.accessibilityButton().text(), QString::fromUtf8(test.accessibilityText));
        EXPECT_EQ(step.accessibilityButton().isEnabled(), !test.accessibility);
        EXPECT_EQ(step.instructions().isVisibleTo(&step), !test.accessibility);
        // Only the first case lacks the microphone, so each button is clicked once and the session
        // ends up with exactly two calls, in click order.
        if (!test.microphone) {
            step.resize(700, 520);
            saveScreenshot(step, "permissions-missing");
            step.microphoneButton().click();
            step.accessibilityButton().click();
        }
    }
    EXPECT_EQ(session.calls, (std::vector<std::string>{"requestMicrophone", "requestAccessibility"}));
}

}  // namespace
}  // namespace parlanto::app

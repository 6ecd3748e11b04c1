/*
 * Checks that each way into the settings publishes a request for a section and then shows the
 * window. The overview action leads to the setup section until the onboarding is complete.
 */
#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

TEST(AppModelWindows, NavigationActionsRequestASectionThenShowTheWindow) {
    FakeServices fakes;
    FakeSettingsWindow window;
    AppModel model(fakes.services());
    model.settingsWindow = &window;
    std::vector<SettingsNavigation> requests;
    // The request is stored before the window is shown.
    const auto subscription = model.settingsNavigation.observe([&](const auto& request) {
        // Runs before the request is added, so both counts must agree: at the third request both
        // are 2. Had the window been shown first, shows would already be 3.
        EXPECT_EQ(window.shows, static_cast<int>(requests.size()));
        requests.push_back(*request);
    });

    model.openOverview();
    model.openSettings();
    model.openSettings();
    model.openHistory();
    // From here on the same openOverview call asks for the overview section.
    model.document.modify([](auto& document) { document.settings.onboardingComplete = true; });
    model.openOverview();

    ASSERT_EQ(requests.size(), 5u);
    const std::vector expected{SettingsSection::setup, SettingsSection::dictation, SettingsSection::dictation,
                               SettingsSection::history, SettingsSection::overview};
    for (std::size_t index = 0; index < requests.size(); ++index) {
        EXPECT_EQ(requests[index].section, expected[index]);
        EXPECT_FALSE(requests[index].setupStep);
    }
    // Asking twice for the same section is still a new request.
    EXPECT_NE(requests[1], requests[2]);
    EXPECT_EQ(window.shows, 5);
    EXPECT_TRUE(model.settingsOpen);
}

}  // namespace
}  // namespace parlanto::app

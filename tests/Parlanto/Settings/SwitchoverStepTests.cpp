/*
 * Checks the last setup step: the text that lists what is still missing, and the panel for ending
 * the other dictation app. The tests set observable fields of a shared AppModel and read the
 * widgets of SwitchoverStep straight afterwards, without running the event loop. Control also
 * flows back once, when a click on the missing-items button puts a request into
 * model.settingsNavigation.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "Parlanto/Settings/SwitchoverStep.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

struct SwitchoverStepTest : ::testing::Test {
    // isVisibleTo asks whether the widget would show if the step did, so the tests work without
    // ever showing the step itself.
    bool shown(QWidget& widget) { return widget.isVisibleTo(&step); }

    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    SwitchoverStep step{model};
};

// Exactly what is missing, whatever step is pending.
TEST_F(SwitchoverStepTest, MissingItemsListEverythingThatIsMissing) {
    model.loading = false;
    struct Case {
        bool models, downloading, microphone, accessibility;
        const char* items;
        const char* button;
    };
    // The button names the first thing the user can act on. With no models and no download it
    // leads to the models; once a download runs, it leads to the permissions even though the
    // models are still listed as missing. With only the trial dictation left, it starts that.
    const Case cases[] = {
        {false, false, false, false, "Modelle laden, Mikrofon und Bedienungshilfen freigeben, ein erfolgreiches Probediktat",
         "Zu den Modellen"},
        // The case a user met: accessibility granted, models still coming.
        {false, true, false, true, "Modelle laden, Mikrofon freigeben, ein erfolgreiches Probediktat", "Zu den Freigaben"},
        {false, true, true, false, "Modelle laden, Bedienungshilfen freigeben, ein erfolgreiches Probediktat",
         "Zu den Freigaben"},
        {true, false, true, true, "ein erfolgreiches Probediktat", "Probediktat starten"},
    };
    for (const auto& c : cases) {
        // Each round sets all four flags, so no case depends on what the one before left behind.
        model.modelsReady.set(c.models);
        model.downloading.set(c.downloading);
        model.microphoneGranted.set(c.microphone);
        model.accessibilityGranted.set(c.accessibility);
        const auto missing = missingSetupItems(model);
        ASSERT_TRUE(missing) << c.items;
        EXPECT_EQ(missing->first, c.items);
        EXPECT_EQ(missing->second, c.button);
    }
}

TEST_F(SwitchoverStepTest, FollowsWisprFlowAndTheSwitchOver) {
    EXPECT_TRUE(shown(step.notInstalled()));
    EXPECT_FALSE(shown(step.switchOver()));
    model.wisprInstalled.set(true);
    EXPECT_TRUE(shown(step.switchOver()));
    EXPECT_EQ(step.wisprStatus().text(), "Wispr Flow ist beendet");
    model.wisprRunning.set(true);
    EXPECT_EQ(step.wisprStatus().text(), QString::fromUtf8("Wispr Flow läuft noch"));
    EXPECT_FALSE(shown(step.receipt()));
    // While the switch runs, the button shows the progress and is disabled, which prevents a
    // second start. Clearing the flag enables it again.
    model.switchingWispr.set(true);
    EXPECT_EQ(step.switchButton().text(), QString::fromUtf8("Wispr Flow wird beendet …"));
    EXPECT_FALSE(step.switchButton().isEnabled());
    model.switchingWispr.set(false);
    model.switchReceipt.set("Wispr Flow wurde beendet.");
    EXPECT_TRUE(shown(step.receipt()));
    EXPECT_TRUE(step.switchButton().isEnabled());
    step.resize(700, 420);
    saveScreenshot(step, "switchover-running");
}

TEST_F(SwitchoverStepTest, TheMissingItemLeadsThereAndTheHintNamesTheShortcut) {
    model.loading = false;
    // The click below must lead to the pending step, so the test first makes sure which one that
    // is.
    ASSERT_EQ(model.pendingSetupStep(), SetupStep::models);
    EXPECT_EQ(step.missingText().text(),
              "Zum Abschluss fehlt noch: Modelle laden, Mikrofon und Bedienungshilfen freigeben, ein erfolgreiches "
              "Probediktat.");
    step.missingButton().click();
    // The request is optional; without this check the next lines would dereference an empty one.
    ASSERT_TRUE(model.settingsNavigation.get());
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_EQ(model.settingsNavigation->value().setupStep, SetupStep::models);
    // Completed onboarding hides the missing items, although this test never supplied the models
    // or permissions.
    model.document.modify([](auto& document) { document.settings.onboardingComplete = true; });
    EXPECT_FALSE(shown(step.missing()));
    EXPECT_EQ(step.howTo().text().toStdString(),
              "So diktierst du: " + model.document->settings.shortcut.spokenLabel() + " halten, sprechen, loslassen.");
}

}  // namespace
}  // namespace parlanto::app

/*
 * Changes the model or clicks a widget, then reads back the texts, visibility and section the
 * settings view ends up with. Each fixture test gets a fresh model on fake services and one view,
 * which hands out the dictation section and the shortcut settings. Both directions are covered:
 * model values reach the page, and clicks reach the model or the view's navigation.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "Parlanto/Settings/DictationSection.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/ShortcutSettings.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"
#include "tests/Parlanto/AppModel/RecordingSessionInspector.hpp"

namespace parlanto::app {
namespace {

struct DictationSectionTest : ::testing::Test {
    DictationSectionTest() {
        // The members below already exist when this body runs, so the view is built first and the
        // section chosen afterwards.
        model.loading = false;
        model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::dictation});
    }

    // Comes first because widgets need an application. Members are destroyed in reverse, so the
    // view goes before the session and the model handed to it.
    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView view{model, session, [] {}};
    DictationSection& section = view.dictation();
};

TEST(DictationReadiness, ModelsTitle) {
    EXPECT_EQ(modelsReadinessTitle(true, true), "Modelle geladen");
    // With the first flag false, the second decides between loading and missing.
    EXPECT_EQ(modelsReadinessTitle(false, true), "Modelle laden …");
    EXPECT_EQ(modelsReadinessTitle(false, false), "Modelle fehlen");
}

TEST_F(DictationSectionTest, ReadinessAndTheWayBackIntoTheSetup) {
    model.microphoneGranted.set(true);
    EXPECT_EQ(section.readiness(0).accessibleName(), "Mikrofon: bereit");
    EXPECT_EQ(section.readiness(1).accessibleName(), "Bedienungshilfen: offen");
    EXPECT_EQ(section.readiness(2).text(), "Modelle fehlen");
    EXPECT_EQ(section.setupLink().text(), "Einrichtung fortsetzen");
    section.setupLink().click();
    EXPECT_EQ(view.section(), SettingsSection::setup);
    // Something must be pending for this dereference, which holds while the setup is unfinished.
    EXPECT_EQ(view.step(), *model.pendingSetupStep());

    // Nothing pending: the link shows the setup at the permissions step.
    model.document.modify([](auto& document) {
        document.settings.onboardingComplete = true;
        document.settings.practiceCompleted = true;
    });
    // The microphone was granted at the start, so these two are the last things missing.
    model.accessibilityGranted.set(true);
    model.modelsReady.set(true);
    ASSERT_FALSE(model.pendingSetupStep());
    EXPECT_EQ(section.setupLink().text(), "Einrichtung anzeigen");
    section.setupLink().click();
    EXPECT_EQ(view.step(), SetupStep::permissions);
}

TEST_F(DictationSectionTest, AConflictLeadsToTheWisprFlowSection) {
    // The view is not shown here, so isVisible would be false either way; isVisibleTo tells
    // whether the button would appear along with its section.
    EXPECT_FALSE(section.conflictButton().isVisibleTo(&section));
    model.document.modify([](auto& document) { document.settings.importedWisprShortcut = true; });
    model.wisprRunning.set(true);
    model.updateHotkey();
    EXPECT_TRUE(section.conflictButton().isVisibleTo(&section));
    EXPECT_EQ(section.status().text(), QString::fromUtf8("Wispr Flow läuft. Bitte den Wechsel abschließen."));
    section.conflictButton().click();
    EXPECT_EQ(view.section(), SettingsSection::migration);
}

TEST_F(DictationSectionTest, TheShortcutSwitchPausesAndDiscards) {
    auto& shortcuts = view.shortcuts();
    EXPECT_TRUE(shortcuts.shortcutsActive().isChecked());
    EXPECT_FALSE(shortcuts.pausedNote().isVisibleTo(&shortcuts));
    model.state.set(PillState::recording);
    // Gives the model a session to lose; otherwise the missing session ID after the click would
    // prove nothing.
    RecordingSessionInspector(model).pretendRunning();
    shortcuts.shortcutsActive().click();
    EXPECT_TRUE(model.document->settings.paused);
    EXPECT_FALSE(model.sessionID());
    EXPECT_TRUE(shortcuts.pausedNote().isVisibleTo(&shortcuts));
    // Switching back on lifts the pause but does not bring the discarded session back.
    shortcuts.shortcutsActive().click();
    EXPECT_FALSE(model.document->settings.paused);
    EXPECT_FALSE(model.sessionID());
}

TEST_F(DictationSectionTest, TheLoginSwitchShowsWhatTheLoginItemBecame) {
    auto& login = view.shortcuts().launchAtLogin();
    EXPECT_FALSE(login.isChecked());
    login.click();
    EXPECT_TRUE(model.loginEnabled.get());
    EXPECT_TRUE(login.isChecked());
    login.click();
    EXPECT_FALSE(model.loginEnabled.get());
    EXPECT_FALSE(login.isChecked());
}

TEST_F(DictationSectionTest, ShortcutsAndLanguagesStackInANarrowWindow) {
    view.resize(1120, 860);
    view.show();
    // Showing and resizing take effect through events, so these run before the layout is asked
    // for.
    QCoreApplication::processEvents();
    EXPECT_TRUE(section.sideBySide());
    saveScreenshot(view, "dictation-wide");
    view.resize(640, 560);
    QCoreApplication::processEvents();
    EXPECT_FALSE(section.sideBySide());
    saveScreenshot(view, "dictation-narrow");
}

}  // namespace
}  // namespace parlanto::app

/*
 * Takes the application model through start-up, permission refresh, shortcut gestures, sleep,
 * reopening and quitting, all on fake services. The fixture builds the model from the fakes and
 * gives it a fake settings window before launch. Work runs when a test drives the fake loop:
 * settle finishes what is ready, while delayed work such as a save or the one-second refresh needs
 * advance. Tests change a fake, drive the loop and then read the model's observable values and the
 * calls the fakes counted.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/AppModel/RecordingSessionInspector.hpp"

namespace parlanto::app {
namespace {

class AppModelLaunch : public ::testing::Test {
protected:
    // Launches and runs the start-up to its end.
    void launchAndSettle() {
        model.launch();
        fakes.loop.settle();
    }

    // The fakes and the window are declared before the model, so they exist when it is built and
    // outlive it.
    FakeServices fakes;
    FakeSettingsWindow window;
    AppModel model{fakes.services()};

    // Set before launch, because the start-up itself may open the window.
    void SetUp() override { model.settingsWindow = &window; }
};

TEST_F(AppModelLaunch, FirstStartRunsOnDefaultsAndOpensTheSetup) {
    model.launch();
    // Nothing of the start-up runs before the event loop does.
    EXPECT_TRUE(model.loading);
    EXPECT_EQ(window.shows, 0);
    // Two steps instead of settle, to stop between the loaded settings and the finished models
    // check.
    fakes.loop.runPending();
    fakes.loop.runBackground();  // the settings are loaded
    EXPECT_FALSE(model.loading);
    EXPECT_TRUE(model.checkingModels.get());
    EXPECT_EQ(model.state.get(), PillState::loading) << "the idle state waits for the models check";
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_EQ(window.shows, 1);
    fakes.loop.settle();

    EXPECT_FALSE(model.checkingModels.get());
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    EXPECT_EQ(model.document.get(), core::ExportDocument{});
    EXPECT_EQ(model.state.get(), PillState::needsSetup);
    EXPECT_EQ(model.status.get(), "Modelle einrichten");
    EXPECT_EQ(fakes.speech->prepares, 0);
    // A second is well beyond the 0.2 s after which a changed document is saved, so a save wrongly
    // scheduled by loading would show up.
    fakes.loop.advance(1);
    EXPECT_TRUE(fakes.store.saves.empty()) << "the loaded document is not written back";
}

TEST_F(AppModelLaunch, InstalledModelsArePreparedBeforeTheIdleStateIsDerived) {
    fakes.store.stored.settings.onboardingComplete = true;
    fakes.store.stored.dictionary.push_back({.id = "1", .phrase = "Korimo"});
    fakes.downloader.isInstalled = true;
    // Records each state change from launch on. The first must be loading, which shows that no
    // idle state was derived ahead of the preparation.
    std::vector<PillState> states;
    const auto subscription = model.state.observe([&](PillState state) { states.push_back(state); });
    launchAndSettle();

    EXPECT_EQ(model.document.get(), fakes.store.stored);
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::overview);
    EXPECT_EQ(window.shows, 0);
    EXPECT_EQ(fakes.speech->prepares, 1);
    EXPECT_EQ(fakes.formatter->prepares, 1);
    EXPECT_TRUE(model.modelsReady.get());
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_EQ(model.status.get(), "Bereit zum Diktieren");
    EXPECT_TRUE(fakes.hotkey.enabled);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), PillState::loading);
    fakes.loop.advance(1);
    EXPECT_TRUE(fakes.store.saves.empty());
}

// Without a tray the window is the way in: the start-up opens it on the overview.
TEST_F(AppModelLaunch, WithoutATrayTheStartUpOpensTheOverview) {
    fakes.store.stored.settings.onboardingComplete = true;
    // Must be set before the launch that reads it. With a tray, the same completed onboarding
    // leaves the window closed, as the test above expects.
    model.trayAvailable = false;
    launchAndSettle();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::overview);
    EXPECT_EQ(window.shows, 1);
}

// The failure shows no banner; the user is led to the models step as if nothing were installed.
TEST_F(AppModelLaunch, AFailedModelsCheckCountsAsNotInstalled) {
    fakes.downloader.checkFails = true;
    launchAndSettle();
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    EXPECT_EQ(model.status.get(), "Modelle einrichten");
    EXPECT_EQ(model.pendingSetupStep(), SetupStep::models);
}

TEST_F(AppModelLaunch, AnUnreadableSettingsFileIsKeptAsideAndLaterChangesAreSaved) {
    const auto support = fakes.folder / "support";
    std::filesystem::create_directories(support);
    // JSON cut off in the middle. The fake store reports the load error by itself; this real file
    // is there to be moved aside.
    std::ofstream(support / "settings.json") << "{\"dictionary\": [{\"phrase\": \"Korimo\"";
    fakes.store.loadError = "Die Einstellungsdatei ist beschädigt.";
    launchAndSettle();

    const auto banner = model.errorMessage.get().value_or("");
    EXPECT_TRUE(banner.starts_with("Einstellungen konnten nicht geladen werden: Die Einstellungsdatei ist beschädigt."))
        << banner;
    EXPECT_FALSE(std::filesystem::exists(support / "settings.json"));
    // Exactly one entry may be left in the folder: the file is renamed, not copied, and no new
    // settings file is written beside it.
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(support)) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("settings.json.unreadable-"));
    // The banner has to name the file, since its new name is how the user finds the old settings
    // again.
    EXPECT_NE(banner.find(aside[0].filename().string()), std::string::npos) << banner;
    std::ostringstream kept;
    kept << std::ifstream(aside[0]).rdbuf();
    EXPECT_EQ(kept.str(), "{\"dictionary\": [{\"phrase\": \"Korimo\"");
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_EQ(window.shows, 1);

    fakes.loop.advance(1);
    EXPECT_TRUE(fakes.store.saves.empty()) << "nothing is written until the user changes something";
    // The first change by the user ends the restraint: it is saved after the usual 0.2 s delay,
    // over defaults rather than the unreadable content.
    model.document.modify([](auto& document) { document.settings.languages = {"de"}; });
    fakes.loop.advance(0.2);
    ASSERT_EQ(fakes.store.saves.size(), 1u);
    EXPECT_EQ(fakes.store.saves[0].settings.languages, std::vector<std::string>{"de"});
    // The write's result still has to reach the model, which then clears the banner.
    fakes.loop.settle();
    EXPECT_EQ(model.errorMessage.get(), std::nullopt) << "the file is written anew: its banner goes";
}

TEST_F(AppModelLaunch, TheOneSecondRefreshFollowsThePermissionsUntilQuit) {
    fakes.system.trusted = false;
    launchAndSettle();
    EXPECT_FALSE(model.accessibilityGranted.get());
    fakes.system.trusted = true;
    // The refresh comes once a second: at 0.9 s the new permission is not noticed yet, at 1.0 s it
    // is.
    fakes.loop.advance(0.9);
    EXPECT_FALSE(model.accessibilityGranted.get());
    fakes.loop.advance(0.1);
    EXPECT_TRUE(model.accessibilityGranted.get());

    // Quitting ends the refresh, so two seconds later the withdrawn permission still reads as
    // granted.
    model.applicationShouldTerminate([] {});
    fakes.system.trusted = false;
    fakes.loop.advance(2);
    EXPECT_TRUE(model.accessibilityGranted.get());
}

TEST_F(AppModelLaunch, GesturesAndShortcutFailuresReachTheModel) {
    launchAndSettle();
    // The launch must have installed the handler; calling an empty one below would throw.
    ASSERT_TRUE(fakes.hotkey.onGesture);
    // Gives the model a running session, so that the cancel gesture has something to end.
    RecordingSessionInspector(model).pretendRunning();
    model.state.set(PillState::recording);
    fakes.hotkey.onGesture(DictationGesture::handsFree);
    EXPECT_EQ(model.state.get(), PillState::recording);
    fakes.hotkey.onGesture(DictationGesture::cancel);
    EXPECT_FALSE(model.sessionID());
    // With the session gone the idle state is derived anew, and without installed models that is
    // the setup.
    EXPECT_EQ(model.state.get(), PillState::needsSetup);

    FakePill pill;
    model.pill = &pill;
    // A failing shortcut has no window of its own to report in, so the pill must appear with the
    // message.
    fakes.hotkey.onFailure("Globales Tastenkürzel benötigt Bedienungshilfen. Bitte die Freigabe prüfen.");
    EXPECT_EQ(model.state.get(), PillState::error);
    EXPECT_EQ(model.status.get(), "Globales Tastenkürzel benötigt Bedienungshilfen. Bitte die Freigabe prüfen.");
    EXPECT_TRUE(pill.visible);
}

TEST_F(AppModelLaunch, SleepPausesUntilWake) {
    fakes.downloader.isInstalled = true;
    launchAndSettle();
    ASSERT_EQ(model.state.get(), PillState::ready);
    // Calls the observer the model registered, as the system would. Waking derives the idle state
    // again and needs no new launch.
    fakes.system.observer(SystemEvent::willSleep);
    EXPECT_EQ(model.state.get(), PillState::paused);
    EXPECT_EQ(model.status.get(), "Computer im Ruhezustand");
    fakes.system.observer(SystemEvent::didWake);
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_EQ(model.status.get(), "Bereit zum Diktieren");
}

TEST_F(AppModelLaunch, ReopeningOpensTheOverviewOrTheSetup) {
    launchAndSettle();
    EXPECT_TRUE(model.applicationShouldHandleReopen());
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::setup);
    model.markSetupComplete();
    EXPECT_TRUE(model.applicationShouldHandleReopen());
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::overview);
    // One opening by the start-up and one by each of the two reopenings; completing the setup
    // opens nothing.
    EXPECT_EQ(window.shows, 3);
}

TEST_F(AppModelLaunch, QuitWaitsForTheSaveThenTheHistoryWriteThenShutsTheFormatterDown) {
    launchAndSettle();
    // Leaves three things open at the time of quitting: a download, a save still in its delay and
    // a history write.
    model.installModels();
    model.document.modify([](auto& document) { document.settings.languages = {"en"}; });
    // This task stays unfinished until the test calls finish, which holds the shutdown at a known
    // point.
    auto history = MainTask::make();
    model.historyWriteTask = history;

    int replies = 0;
    EXPECT_EQ(model.applicationShouldTerminate([&] { ++replies; }), AppModel::TerminateReply::later);
    EXPECT_TRUE(model.quitting);
    EXPECT_FALSE(fakes.hotkey.enabled);
    // A second request while quitting must wait too, and its callback is dropped: calling it would
    // add 100 to the replies.
    EXPECT_EQ(model.applicationShouldTerminate([&] { replies += 100; }), AppModel::TerminateReply::later);

    // The download is cancelled and not awaited.
    fakes.loop.settle();
    EXPECT_FALSE(model.downloading.get());
    EXPECT_EQ(model.downloadLabel.get(), "Download pausiert. Beim nächsten Start geht es weiter.");
    EXPECT_EQ(fakes.downloader.installs, 1);
    // The save still in its delay completes its write.
    EXPECT_TRUE(fakes.store.saves.empty());
    fakes.loop.advance(0.2);
    ASSERT_EQ(fakes.store.saves.size(), 1u);
    EXPECT_EQ(fakes.store.saves[0].settings.languages, std::vector<std::string>{"en"});
    EXPECT_EQ(fakes.formatter->shutdowns, 0) << "the history write is still running";
    EXPECT_EQ(replies, 0);

    // The last thing waited for. Only now may the formatter shut down, and the one reply follows.
    history->finish();
    fakes.loop.settle();
    EXPECT_EQ(fakes.formatter->shutdowns, 1);
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(model.shutdownComplete);
    // Once the shutdown is complete the answer is immediate: the callback is not called and the
    // formatter is not shut down again.
    EXPECT_EQ(model.applicationShouldTerminate([&] { replies += 100; }), AppModel::TerminateReply::now);
    fakes.loop.settle();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(fakes.formatter->shutdowns, 1);
}

TEST_F(AppModelLaunch, QuitWithNothingPendingShutsDownAtOnceButRepliesLater) {
    launchAndSettle();
    int replies = 0;
    EXPECT_EQ(model.applicationShouldTerminate([&] { ++replies; }), AppModel::TerminateReply::later);
    // The reply comes through the loop even when nothing is pending, so the caller never gets it
    // before the return value.
    EXPECT_EQ(replies, 0);
    fakes.loop.settle();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(fakes.formatter->shutdowns, 1);
}

}  // namespace
}  // namespace parlanto::app

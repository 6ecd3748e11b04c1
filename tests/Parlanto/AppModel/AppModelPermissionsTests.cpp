/*
 * Checks how the application model follows permissions, the login entry, the model download and
 * the loading of the models. The first group runs on fake services after a finished start-up
 * without installed models; tests change a fake, drive the loop and read the model's values and
 * banner. The second group puts the real local formatter with a tiny model file in place of the
 * fake one. There a scripted clock decides how long the warm-up seems to take, while the fake
 * loop's time decides when a failed warm-up is tried again.
 */
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Shell/LocalFormatterService.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/AppModel/RecordingSessionInspector.hpp"

namespace parlanto::app {
namespace {

class AppModelPermissions : public ::testing::Test {
protected:
    // Each test begins with the start-up over, the one-second refresh running and the models not
    // installed.
    void SetUp() override {
        model.launch();
        fakes.loop.settle();
    }

    FakeServices fakes;
    AppModel model{fakes.services()};
};

TEST_F(AppModelPermissions, RefreshWritesOnlyChangesAndCompletesTheSetupByItself) {
    int writes = 0;
    // The array keeps all four subscriptions for the whole test, and they share one counter.
    const Subscription subscriptions[] = {model.microphoneGranted.observe([&](bool) { ++writes; }),
                                           model.accessibilityGranted.observe([&](bool) { ++writes; }),
                                           model.wisprRunning.observe([&](bool) { ++writes; }),
                                           model.loginEnabled.observe([&](bool) { ++writes; })};
    fakes.system.trusted = false;
    model.refreshPermissions();
    model.refreshPermissions();
    // Two refreshes look at four values each, but only accessibility changed, and only at the
    // first of them. A write per refresh would notify every observer each second.
    EXPECT_EQ(writes, 1);

    // Models loaded and the practice done: granting the last permission ends the onboarding.
    fakes.downloader.isInstalled = true;
    // Loads the models without a check or a download, so that accessibility is the last condition
    // missing.
    model.prepareModels();
    fakes.loop.settle();
    model.document.modify([](auto& document) { document.settings.practiceCompleted = true; });
    EXPECT_FALSE(model.document->settings.onboardingComplete);
    fakes.system.trusted = true;
    // No explicit refresh here: the one-second timer has to notice the permission and complete the
    // setup.
    fakes.loop.advance(1);
    EXPECT_TRUE(model.document->settings.onboardingComplete);
    EXPECT_EQ(model.state.get(), PillState::ready);

    fakes.system.wisprInstances = 1;
    model.refreshPermissions();
    EXPECT_TRUE(model.wisprRunning.get());
    EXPECT_TRUE(model.wisprInstalled.get());
    fakes.system.wisprInstances = 0;
    model.refreshPermissions();
    EXPECT_FALSE(model.wisprRunning.get());
    // Having been seen running is enough to count as installed, and that stays after the last
    // instance has ended.
    EXPECT_TRUE(model.wisprInstalled.get());
}

TEST_F(AppModelPermissions, NoAutomaticCompletionWhileWisprFlowConflicts) {
    // Set directly, without a preparation, so that all conditions for completing are met except
    // the conflict.
    model.modelsReady.set(true);
    model.document.modify([](auto& document) {
        document.settings.practiceCompleted = true;
        // The conflict takes both: the imported shortcut and a running instance. In the test
        // above, an instance alone caused none.
        document.settings.importedWisprShortcut = true;
    });
    fakes.system.wisprInstances = 1;
    model.refreshPermissions();
    EXPECT_FALSE(model.document->settings.onboardingComplete);
    EXPECT_EQ(model.state.get(), PillState::conflict);
}

TEST_F(AppModelPermissions, MicrophoneIsAskedForOnceThenTheSettingsOpen) {
    fakes.system.microphone = MicrophoneAuthorization::undetermined;
    // Brings the model to not granted, so that the later change to granted can be seen.
    model.refreshPermissions();
    model.requestMicrophone();
    ASSERT_TRUE(fakes.system.microphoneAnswer);
    EXPECT_TRUE(fakes.system.panesOpened.empty());
    fakes.system.microphone = MicrophoneAuthorization::authorized;
    // Answers in place of the system, which may call back on any thread. The model only posts a
    // job, so nothing changes until the loop runs.
    fakes.system.microphoneAnswer(true);
    EXPECT_FALSE(model.microphoneGranted.get()) << "the answer hops to the main thread";
    fakes.loop.runPending();
    EXPECT_TRUE(model.microphoneGranted.get());

    // Without an input device the answer says in German what is missing, until one is found.
    fakes.system.microphone = MicrophoneAuthorization::undetermined;
    model.requestMicrophone();
    // Refused while the state is still undetermined: this is the case of a missing device, not of
    // a denied permission.
    fakes.system.microphoneAnswer(false);
    fakes.loop.runPending();
    EXPECT_FALSE(model.microphoneGranted.get());
    EXPECT_EQ(model.errorMessage.get(),
              "Kein Mikrofon gefunden: Das Tonsystem (PipeWire, PulseAudio oder ALSA) bietet kein Aufnahmegerät an. "
              "Schließe ein Mikrofon an oder wähle in den Toneinstellungen ein Eingabegerät und tippe dann erneut auf "
              "„Freigeben“.");
    model.requestMicrophone();
    fakes.system.microphone = MicrophoneAuthorization::authorized;
    fakes.system.microphoneAnswer(true);
    fakes.loop.runPending();
    EXPECT_TRUE(model.microphoneGranted.get());
    // The message about the missing microphone goes once the permission is there.
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);

    fakes.system.microphone = MicrophoneAuthorization::denied;
    // Drops the callback of the earlier question, so that a new one would be noticed. After a
    // denial the system is not asked again; its settings pane opens instead.
    fakes.system.microphoneAnswer = nullptr;
    model.requestMicrophone();
    EXPECT_FALSE(fakes.system.microphoneAnswer);
    EXPECT_EQ(fakes.system.panesOpened, std::vector{SettingsPane::microphone});

    // Cleared so that the list holds only what the next call asks.
    fakes.system.trustQuestions.clear();
    model.requestAccessibility();
    EXPECT_EQ(fakes.system.trustQuestions, std::vector{true});
    EXPECT_EQ(fakes.system.panesOpened.back(), SettingsPane::accessibility);
}

TEST_F(AppModelPermissions, LaunchAtLoginWritesTheAutostartEntry) {
    EXPECT_FALSE(model.loginEnabled.get());
    model.setLogin(true);
    EXPECT_TRUE(model.loginEnabled.get());
    EXPECT_TRUE(std::filesystem::exists(fakes.loginItem.entry()));
    model.setLogin(false);
    EXPECT_FALSE(model.loginEnabled.get());
    EXPECT_FALSE(std::filesystem::exists(fakes.loginItem.entry()));
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);

    // A file where the autostart folder belongs.
    std::filesystem::remove_all(fakes.loginItem.entry().parent_path());
    std::ofstream(fakes.loginItem.entry().parent_path()) << "in the way";
    model.setLogin(true);
    EXPECT_FALSE(model.loginEnabled.get());
    EXPECT_TRUE(model.errorMessage.get().value_or("").starts_with("Autostart konnte nicht geändert werden: "));
}

TEST_F(AppModelPermissions, DownloadReportsProgressThenPreparesTheModels) {
    // A thousand received chunks before the main thread gets to them: one job shows the newest.
    fakes.downloader.progressSteps = {{1, 0, "qwen"}};
    for (int chunk = 1; chunk <= 1000; ++chunk) fakes.downloader.progressSteps.emplace_back(chunk * 1500, 3'000'000, "parakeet");
    model.errorMessage.set("alter Fehler");
    model.installModels();
    EXPECT_TRUE(model.downloading.get());
    // Starting a download clears the old banner at once, before any progress arrives.
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    model.installModels();
    std::vector<std::pair<double, std::string>> progress;
    const auto subscription =
        model.downloadLabel.observe([&](const std::string& label) { progress.emplace_back(model.downloadFraction.get(), label); });
    // Runs the download but leaves what it posts for the main thread in the queue, where it can be
    // counted.
    fakes.loop.runBackground(false);
    auto posted = fakes.loop.takePosted();
    EXPECT_EQ(posted.size(), 2u) << "the progress and the end of the download";
    // Run in the order they were posted, so the progress is shown before the end of the download.
    for (auto& job : posted) job();
    fakes.loop.settle();

    EXPECT_EQ(fakes.downloader.installs, 1) << "a second request during the download does nothing";
    EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{{0.5, "Spracherkennung: 1,5 MB von 3 MB"}}));
    EXPECT_FALSE(model.downloading.get());
    EXPECT_TRUE(model.modelsReady.get());
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_TRUE(model.downloadTask->isFinished());

    // Progress after the shown one is shown again; a size not known yet counts as one byte.
    fakes.downloader.progressSteps = {{1, 0, "qwen"}};
    model.installModels();
    fakes.loop.settle();
    // One byte of an unknown size is divided by one instead of zero, which gives 1.0; the label
    // still names the size as 0.
    EXPECT_EQ(progress.back(), (std::pair<double, std::string>{1.0, "Textoptimierung: 1 Byte von 0 Byte"}));
}

TEST_F(AppModelPermissions, APausedDownloadShowsNoErrorAndResumesLater) {
    model.installModels();
    // Pausing ends the download through the same path as a failure would, but must leave the
    // banner empty.
    model.pauseDownload();
    fakes.loop.settle();
    EXPECT_EQ(fakes.downloader.cancels, 1);
    EXPECT_FALSE(model.downloading.get());
    EXPECT_EQ(model.downloadLabel.get(), "Download pausiert. Beim nächsten Start geht es weiter.");
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    EXPECT_FALSE(model.modelsReady.get());

    model.installModels();
    fakes.loop.settle();
    // The paused request counts as the first install and the resumed one as the second.
    EXPECT_EQ(fakes.downloader.installs, 2);
    EXPECT_TRUE(model.modelsReady.get());

    // Unlike a pause, a real failure shows its own text, unchanged, in the banner.
    fakes.downloader.installError = "Prüfsumme stimmt nicht. Die Datei wurde isoliert; bitte Download erneut starten.";
    model.installModels();
    fakes.loop.settle();
    EXPECT_EQ(model.errorMessage.get(), "Prüfsumme stimmt nicht. Die Datei wurde isoliert; bitte Download erneut starten.");
    EXPECT_FALSE(model.downloading.get());
}

TEST_F(AppModelPermissions, PreparationRunsOnceAtATimeSpeechFirst) {
    auto first = model.prepareModels();
    EXPECT_TRUE(model.preparing.get());
    EXPECT_EQ(model.state.get(), PillState::loading);
    EXPECT_EQ(model.status.get(), "Modelle werden geladen …");
    // A request during a running preparation gets the same task back, so both callers wait for one
    // loading.
    EXPECT_EQ(model.prepareModels(), first);
    fakes.loop.settle();
    EXPECT_EQ(fakes.speech->prepares, 1);
    EXPECT_EQ(fakes.formatter->prepares, 1);
    EXPECT_TRUE(first->isFinished());

    fakes.speech->prepareError = "Spracherkennung konnte nicht geladen werden";
    // The first task is finished, so this call starts a new one. Its failure also takes back the
    // readiness that the first had reached.
    auto second = model.prepareModels();
    EXPECT_NE(second, first);
    fakes.loop.settle();
    EXPECT_EQ(fakes.formatter->prepares, 1) << "a failed speech preparation leaves the formatter alone";
    EXPECT_FALSE(model.modelsReady.get());
    EXPECT_FALSE(model.preparing.get());
    EXPECT_EQ(model.errorMessage.get(), "Spracherkennung konnte nicht geladen werden");
    EXPECT_EQ(model.state.get(), PillState::needsSetup);
    EXPECT_EQ(model.status.get(), "Modelle einrichten");
}

// The speech model set is placed by hand: while it lacks files, the models are not loaded and no
// error is shown; the models step lists what is missing. Once placed, a new check loads them.
TEST_F(AppModelPermissions, AnIncompleteSpeechModelSetIsReportedNotLoaded) {
    fakes.downloader.isInstalled = true;
    fakes.downloader.missingSpeech = {"Encoder.mlmodelc", "parakeet_vocab.json"};
    model.checkModels();
    // Set as soon as the check is requested, before the loop runs any of it.
    EXPECT_TRUE(model.checkingModels.get());
    fakes.loop.settle();
    EXPECT_FALSE(model.checkingModels.get());
    // The downloaded part counts as installed on its own; the missing speech files are reported
    // separately, and both are needed before anything is loaded.
    EXPECT_TRUE(model.downloadInstalled.get());
    EXPECT_EQ(model.missingSpeechFiles.get(), fakes.downloader.missingSpeech);
    EXPECT_EQ(fakes.speech->prepares, 0);
    EXPECT_FALSE(model.modelsReady.get());
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    EXPECT_EQ(model.pendingSetupStep(), SetupStep::models);

    fakes.downloader.missingSpeech.clear();
    model.checkModels();
    fakes.loop.settle();
    // The new check replaces the old list, and with nothing missing it goes on to load the models.
    EXPECT_TRUE(model.missingSpeechFiles->empty());
    EXPECT_TRUE(model.modelsReady.get());
}

// An error banner goes when its cause does: models that load after all, a settings file written.
TEST_F(AppModelPermissions, TheBannerGoesWithItsCause) {
    fakes.downloader.isInstalled = true;
    fakes.speech->prepareError = "Spracherkennung konnte nicht geladen werden";
    model.checkModels();
    fakes.loop.settle();
    ASSERT_EQ(model.errorMessage.get(), "Spracherkennung konnte nicht geladen werden");
    fakes.speech->prepareError.reset();
    model.checkModels();
    fakes.loop.settle();
    EXPECT_TRUE(model.modelsReady.get());
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);

    // Another failure meanwhile keeps its banner.
    fakes.speech->prepareError = "Spracherkennung konnte nicht geladen werden";
    model.prepareModels();
    fakes.loop.settle();
    // Takes the place of the preparation's own message. The successful preparation that follows
    // may clear only a banner it caused, so this one stays.
    model.errorMessage.set("Autostart konnte nicht geändert werden: x");
    fakes.speech->prepareError.reset();
    model.prepareModels();
    fakes.loop.settle();
    EXPECT_EQ(model.errorMessage.get(), "Autostart konnte nicht geändert werden: x");

    fakes.store.saveError = "Platte voll";
    model.document.modify([](auto& document) { document.settings.paused = true; });
    // Lets the save delay pass; settle then brings the failed write back to the model.
    fakes.loop.advance(0.2);
    fakes.loop.settle();
    ASSERT_TRUE(model.errorMessage.get().value_or("").starts_with("Einstellungen konnten nicht gespeichert werden: "));
    fakes.store.saveError.reset();
    // A further change is needed for another write, and its success is what removes the banner.
    model.document.modify([](auto& document) { document.settings.paused = false; });
    fakes.loop.advance(0.2);
    fakes.loop.settle();
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
}

TEST_F(AppModelPermissions, QuittingDuringPreparationLeavesTheFormatterUnprepared) {
    model.prepareModels();
    // Quits before the loop has run, so the preparation finds the application quitting between its
    // speech part and its formatter part.
    model.applicationShouldTerminate([] {});
    fakes.loop.settle();
    EXPECT_EQ(fakes.speech->prepares, 1);
    EXPECT_EQ(fakes.formatter->prepares, 0);
    EXPECT_FALSE(model.modelsReady.get());
    // After quitting a request returns a task that is already finished and starts nothing: the
    // count of speech preparations stays at one.
    EXPECT_TRUE(model.prepareModels()->isFinished());
    EXPECT_EQ(fakes.speech->prepares, 1);
}

TEST_F(AppModelPermissions, ABacklogBeyondThirtySecondsIsShownWhileRecording) {
    auto pipeline = std::make_shared<FakePipeline>();
    RecordingSessionInspector(model).pretendRunning(false, pipeline);
    // The limit itself is still accepted: 30.0 gives no warning, 30.5 does.
    for (const auto& [backlog, warned] : {std::pair{30.0, false}, {30.5, true}}) {
        pipeline->backlog = backlog;
        model.state.set(PillState::recording);
        // Emptied in each round, so that a text from an earlier one cannot count as the warning.
        model.status.set("");
        model.refreshPermissions();
        fakes.loop.settle();
        EXPECT_EQ(model.status.get() == "Verarbeitung verzögert sich. Audio bleibt erhalten.", warned) << backlog;
    }
    // An answer that arrives after the recording ended is dropped.
    model.refreshPermissions();
    // The backlog is still 30.5 and its answer is on the way; leaving the recording state first
    // must keep the warning from appearing.
    model.state.set(PillState::processing);
    model.status.set("");
    fakes.loop.settle();
    EXPECT_EQ(model.status.get(), "");
}

// A busy machine as the formatter's deadlines see it: a generation that began at one read of the
// clock finds `busy` seconds gone at every later read.
class BusyClock : public platform::concurrency::UptimeClock {
public:
    // After busyFor(10) the reads give 0, 10, 10 and so on. Only the generation that makes the
    // first read sees ten seconds pass; for a later one no time passes at all.
    double now() const override { return reads_++ == 0 ? 0 : busy_.load(); }
    // From the next generation on.
    void busyFor(double seconds) {
        // The seconds are set before the count is reset, so a generation that starts with the
        // reset already finds the new value.
        busy_ = seconds;
        reads_ = 0;
    }

private:
    // Mutable because now() is const, and atomic so that reads from a worker thread do not race
    // with the test's thread.
    mutable std::atomic<int> reads_{0};
    std::atomic<double> busy_{0};
};

const std::filesystem::path tinyModel = std::filesystem::path(TINY_QWEN_MODEL_DIR) / "tiny-qwen-long.gguf";

// The application on the real local formatter with the model `gguf`, on a machine that is busy for
// `seconds` during the formatter's warm-up; launched with the models installed.
struct BusyStart {
    explicit BusyStart(double seconds, const std::filesystem::path& gguf = tinyModel)
        : formatter(std::make_shared<LocalFormatterService>(
              gguf, core::LocalFormatter::Options{.clock = &clock, .activeProcessorCount = 3})) {
        // Has to come before the launch, since the warm-up runs while the loop settles.
        clock.busyFor(seconds);
        fakes.downloader.isInstalled = true;
        model.launch();
        fakes.loop.settle();
    }
    // Replaces only the formatter and leaves the other services fake. The model's initializer
    // calls this, so the formatter and the fakes must exist by then.
    AppServices services() {
        auto services = fakes.services();
        services.formatter = formatter;
        return services;
    }
    // Formats a section that needs the model: empty when it could.
    std::string formatError() {
        try {
            // Throws a VoiceError while the formatter is not prepared, which makes this a probe
            // for whether the warm-up succeeded.
            formatter->format("hallo welt wie geht es", core::TextStyle::email, "", {}, {});
        } catch (const core::VoiceError& error) {
            return error.text();
        }
        return "";
    }

    // The order of these members matters: the formatter holds a pointer to the clock, and the
    // model is built from the formatter and the fakes. Destruction runs the other way, so the
    // clock goes last.
    BusyClock clock;
    std::shared_ptr<LocalFormatterService> formatter;
    FakeServices fakes;
    AppModel model{services()};
};

// A warm-up slower than a formatting may take is no missing model: the application ends ready.
TEST(AppModelFormatterWarmUp, ASlowWarmUpEndsReadyToDictate) {
    // Ten seconds pass during the warm-up and must be allowed there. The formatting at the end
    // sees none pass, because the clock then stays at 10.
    BusyStart start(10);
    EXPECT_TRUE(start.model.modelsReady.get());
    EXPECT_EQ(start.model.state.get(), PillState::ready);
    EXPECT_EQ(start.model.status.get(), "Bereit zum Diktieren");
    EXPECT_TRUE(start.fakes.hotkey.enabled);
    EXPECT_EQ(start.model.errorMessage.get(), std::nullopt);
    EXPECT_EQ(start.formatError(), "");
}

// A formatter that cannot be warmed up leaves the shortcut on (dictations go in as spoken) and is
// prepared again in the background, at growing intervals while the machine stays busy. A model
// file gone meanwhile asks for the setup.
TEST(AppModelFormatterWarmUp, AFormatterThatCannotWarmUpIsPreparedAgainInTheBackground) {
    // Too long even for a warm-up, so the formatter stays unprepared, yet the models count as
    // ready and no banner appears.
    BusyStart start(1'000);
    auto& model = start.model;
    auto& loop = start.fakes.loop;
    EXPECT_TRUE(model.modelsReady.get());
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_TRUE(start.fakes.hotkey.enabled);
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    EXPECT_EQ(start.formatError(), "Lokale Formatierung ist nicht vorbereitet");

    // The first try again after 30 s finds the machine still busy; the next waits twice as long.
    start.clock.busyFor(1'000);
    loop.advance(30);
    loop.settle();
    EXPECT_EQ(start.formatError(), "Lokale Formatierung ist nicht vorbereitet");
    // The machine is free from here on, so only the waiting time still holds the formatter back.
    start.clock.busyFor(0);
    // The second wait is 60 s: after 59 s nothing has been tried, and the one second below
    // completes it.
    loop.advance(59);
    loop.settle();
    EXPECT_EQ(start.formatError(), "Lokale Formatierung ist nicht vorbereitet");
    loop.advance(1);
    loop.settle();
    EXPECT_EQ(start.formatError(), "");
    EXPECT_EQ(model.state.get(), PillState::ready);
    // A successful try must not schedule another one.
    EXPECT_EQ(loop.activeTimers(), 1u) << "only the one-second refresh is left";
}

TEST(AppModelFormatterWarmUp, AModelFileGoneBeforeTheNextTryAsksForTheSetup) {
    testsupport::TemporaryDirectory folder;
    const auto copy = folder.path() / "formatter.gguf";
    // The test deletes the model file, so it works on a copy and leaves the shared one for the
    // other tests.
    std::filesystem::copy_file(tinyModel, copy);
    BusyStart start(1'000, copy);
    auto& model = start.model;
    auto& fakes = start.fakes;
    ASSERT_EQ(model.state.get(), PillState::ready);

    std::filesystem::remove(copy);
    // The first new try comes after 30 s. The clock is not restarted, so no time seems to pass
    // during it and the missing file alone makes it fail.
    fakes.loop.advance(30);
    fakes.loop.settle();
    // Unlike a busy machine, a missing file cannot be waited out: the readiness is withdrawn, the
    // shortcut goes off and a banner gives the reason.
    EXPECT_FALSE(model.modelsReady.get());
    EXPECT_EQ(model.state.get(), PillState::needsSetup);
    EXPECT_EQ(model.status.get(), "Modelle einrichten");
    EXPECT_FALSE(fakes.hotkey.enabled);
    EXPECT_TRUE(model.errorMessage.get().has_value());
}

}  // namespace
}  // namespace parlanto::app

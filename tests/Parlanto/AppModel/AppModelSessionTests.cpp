/*
 * Runs whole dictations through the model, from the press of the shortcut to the insertion, and
 * through refusals, cancels, failures and limits on the way. start opens the microphone and queues
 * the session's work, chunks arrive through the capture's callback, stop queues the finish, and
 * the fake loop carries each step between the main thread and the background. Most tests set up a
 * fake's outcome or error before the step that uses it, then compare the pill, the recovery
 * window, the result list and the history. Where a test must act between two steps, it runs the
 * loop in parts instead of settling it.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/NoSpeechDetected.hpp"
#include "ParlantoCore/Contracts/SpeechInputError.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ProcessingPipeline/PartialDictationError.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "tests/Parlanto/AppModel/RecordingSessionInspector.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::app {
namespace {

using core::DeliveryStatus;
using core::PracticeFeedback;

// fakes, pill and recovery are declared before the model, which uses all three and is destroyed
// before them.
class AppModelSession : public ::testing::Test {
protected:
    void SetUp() override {
        fakes.downloader.isInstalled = true;
        model.pill = &pill;
        model.recoveryWindow = &recovery;
        recovery.visible = false;
        // Connected before launch, so that fakes.recorded() can show what the model writes to the
        // history.
        fakes.attachHistory(model);
        model.launch();
        fakes.loop.settle();
        // The tests start from the ready state. When this assertion fails in SetUp, gtest skips
        // the test's body, so a failed launch does not show up as many unrelated failures.
        ASSERT_EQ(model.state.get(), PillState::ready);
    }
    // Starts a dictation and runs its session task: the capture runs and the pipeline started.
    FakePipeline& startRecording(bool practice = false) {
        // The start must be accepted, since the last line takes the newest pipeline without
        // checking that there is one. Tests that act before the pipeline exists call start and run
        // the loop themselves.
        model.start(practice);
        fakes.loop.settle();
        EXPECT_TRUE(fakes.capture.running);
        return *fakes.pipelines.back();
    }
    // Records a chunk and hands it over from the audio thread.
    void speak(std::size_t count, float level = 0.5f) { fakes.capture.onSamples(fakes.capture.record(count, 1), level); }
    // Releases the shortcut and lets everything finish.
    void stopAndSettle() {
        model.stop();
        fakes.loop.settle();
    }

    FakeServices fakes;
    FakePill pill;
    FakeRecovery recovery;
    AppModel model{fakes.services()};
};

// The pipeline checks the formatting for a terminal when the dictation goes into one.
TEST_F(AppModelSession, ADictationIntoATerminalIsFormattedForIt) {
    auto focus = std::make_shared<FakeFocus>();
    focus->bundle = "org.gnome.Terminal";
    focus->target = core::TextTarget::terminal;
    fakes.delivery.focused = focus;
    model.start(false);
    fakes.loop.advance(0.05);
    // The field's target is read in the background, so the pipeline gets it only after the loop
    // has settled.
    fakes.loop.settle();
    EXPECT_EQ(fakes.pipelines.back()->target, core::TextTarget::terminal);
}

// Without a focused field at the press, where the text will go cannot be told: the answer is
// checked as for a terminal, the safe side. A practice dictation goes nowhere but the practice page.
TEST_F(AppModelSession, ADictationWithoutAFocusedFieldIsFormattedAsForATerminal) {
    fakes.delivery.focused = nullptr;
    EXPECT_EQ(startRecording().target, core::TextTarget::terminal);
    // A press during a running session is ignored, so the first dictation has to end before the
    // practice starts.
    model.cancel();
    fakes.loop.settle();
    EXPECT_EQ(startRecording(true).target, core::TextTarget::textField);
}

// The dictation's delivery carries the text checked for a terminal besides the one formatted for
// the field, for a focus that moves within the window to a terminal before it: the answer where it
// passes a terminal's check, else the dictation as spoken, with the dictionary's spellings.
TEST_F(AppModelSession, ADictationsDeliveryCarriesTheTextCheckedForATerminal) {
    fakes.delivery.focused = std::make_shared<FakeFocus>();
    model.document.modify([](auto& document) { document.dictionary = {{.id = "1", .phrase = "korimo", .replacement = "Korimo"}}; });
    struct Case {
        std::string text, forTerminal;
    };
    // The first answer has line breaks, so its version for a terminal is the spoken text with
    // "korimo" written as "Korimo". The second is one line and serves for both.
    for (const auto& c : std::initializer_list<Case>{
             {"Git status\nrm temp\nKorimo", "git status rm temp Korimo"},
             {"Git status, rm temp Korimo.", "Git status, rm temp Korimo."},
         }) {
        auto& pipeline = startRecording();
        // The pipeline has started, but it hands out its result only at the finish, so the result
        // can still be chosen here.
        pipeline.result = {.text = c.text, .original = "git status rm temp korimo", .duration = 2};
        speak(8000);
        stopAndSettle();
        ASSERT_FALSE(fakes.delivery.delivered.empty());
        EXPECT_EQ(fakes.delivery.delivered.back().first, c.text);
        EXPECT_EQ(fakes.delivery.forTerminal.back(), c.forTerminal);
    }
}

TEST_F(AppModelSession, ADictationFromStartToInsertion) {
    auto focus = std::make_shared<FakeFocus>();
    focus->bundle = "org.gnome.TextEditor";
    focus->name = "Texteditor";
    fakes.delivery.focused = focus;
    // The style is looked up by the bundle of the focused application. The pipeline must later
    // receive both the email style and the dictionary entry.
    model.document.modify([](auto& document) {
        document.settings.appStyles["org.gnome.TextEditor"] = core::TextStyle::email;
        document.dictionary = {{.id = "1", .phrase = "Korimo"}};
    });

    model.start(false);
    EXPECT_EQ(model.state.get(), PillState::recording);
    EXPECT_TRUE(pill.visible);
    EXPECT_TRUE(fakes.hotkey.cancellationEnabled);
    EXPECT_TRUE(fakes.capture.running) << "the microphone runs from the press";
    EXPECT_TRUE(fakes.pipelines.empty()) << "the session task runs after start returns";
    fakes.loop.advance(0.05);
    fakes.loop.settle();
    auto& pipeline = *fakes.pipelines.back();
    EXPECT_FALSE(model.captureReady.get()) << "the recording shows once samples flow";
    EXPECT_EQ(model.captureStartupMilliseconds.get(), std::nullopt);
    EXPECT_EQ(pipeline.parameters, DictationPipeline::Parameters{});
    // At 16,000 samples a second, 224,000 samples are 14 s.
    EXPECT_EQ(pipeline.parameters.coreSamples, 224'000u);
    EXPECT_EQ(pipeline.formatter, fakes.formatter);
    EXPECT_EQ(pipeline.style, core::TextStyle::email);
    EXPECT_EQ(pipeline.target, core::TextTarget::textField);
    EXPECT_EQ(pipeline.dictionary.size(), 1u);

    // Chunks reach the main thread out of order (the second first) and the pipeline in order.
    fakes.capture.onSamples(fakes.capture.record(4000, 1), 0.2f);
    fakes.capture.onSamples(fakes.capture.record(4000, 2), 0.3f);
    fakes.capture.onSamples({}, 0.9f);
    // Takes the jobs out of the loop, so that the test can run them in any order it likes.
    auto posted = fakes.loop.takePosted();
    ASSERT_EQ(posted.size(), 2u) << "an empty chunk is not handed on";
    // The main thread is 20 ms late here. The startup time must still be 50 ms and not 70, because
    // it is measured when the samples arrive and not when the main thread handles them.
    fakes.loop.advance(0.02);
    // Runs the second chunk's job first. The recording already counts as started, but the chunk
    // waits as pending and none of its samples are accepted, since the one before it is missing.
    posted[1]();
    EXPECT_TRUE(model.captureReady.get());
    EXPECT_NEAR(model.captureStartupMilliseconds->value_or(0), 50, 1e-6) << "from the press to the first samples";
    EXPECT_EQ(RecordingSessionInspector(model).acceptedSamples(), 0u);
    EXPECT_EQ(RecordingSessionInspector(model).pendingChunks(), 1u);
    // The first chunk closes the gap, so both are accepted at once: 4000 + 4000 = 8000.
    posted[0]();
    EXPECT_EQ(RecordingSessionInspector(model).acceptedSamples(), 8000u);
    EXPECT_EQ(RecordingSessionInspector(model).pendingChunks(), 0u);
    // The level is that of the job that ran last, which is the first chunk's.
    EXPECT_EQ(model.level.get(), 0.2f);
    fakes.loop.settle();
    ASSERT_EQ(pipeline.appended.size(), 2u);
    EXPECT_EQ(pipeline.appended[0], std::vector<float>(4000, 1));
    EXPECT_EQ(pipeline.appended[1], std::vector<float>(4000, 2));
    fakes.capture.record(24'000, 3);  // the rest of the 2 s held, still in the capture buffer at the release

    fakes.loop.advance(2.05);
    EXPECT_NEAR(model.elapsed.get(), 2, 0.11);
    model.stop();
    EXPECT_EQ(model.state.get(), PillState::processing);
    EXPECT_EQ(model.status.get(), "Text wird aufbereitet …");
    EXPECT_FALSE(fakes.hotkey.enabled);
    fakes.loop.settle();

    // The last 24,000 samples never came through the callback. That they are here shows that the
    // stop fetches the rest from the capture and appends it.
    EXPECT_EQ(pipeline.allAppended(), fakes.capture.recording);
    EXPECT_EQ(pipeline.calls.back(), "finish");
    ASSERT_EQ(fakes.delivery.delivered.size(), 1u);
    EXPECT_EQ(fakes.delivery.delivered[0].first, "Hallo Welt.");
    // The same focus object as at the press, so the text goes to the field that was focused then.
    EXPECT_EQ(fakes.delivery.delivered[0].second, focus);
    EXPECT_EQ(model.state.get(), PillState::success);
    EXPECT_EQ(model.status.get(), "Eingefügt");
    ASSERT_EQ(model.results->size(), 1u);
    const auto recorded = fakes.recorded();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].delivery, DeliveryStatus::confirmed);
    EXPECT_EQ(recorded[0].appBundleID, "org.gnome.TextEditor");
    EXPECT_EQ(recorded[0].appName, "Texteditor");
    EXPECT_EQ(recorded[0].style, core::TextStyle::email);
    EXPECT_EQ(recorded[0].text, "Hallo Welt.");
    EXPECT_FALSE(model.sessionID());
    EXPECT_FALSE(RecordingSessionInspector(model).pipeline());

    // The success shows for 1.5 s: it is still there after 1.4 s and gone 0.1 s later.
    fakes.loop.advance(1.4);
    EXPECT_EQ(model.state.get(), PillState::success);
    fakes.loop.advance(0.1);
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_FALSE(pill.visible);
}

TEST_F(AppModelSession, StartIsRefusedUnlessReady) {
    struct Case {
        const char* name;
        std::function<void(AppModel&, FakeServices&)> arrange;
        bool practice;
        const char* practiceMessage;  // none: the practice starts
    };
    const char* models = "Die Modelle sind noch nicht bereit. Lade sie im Schritt „Modelle“.";
    const char* microphone =
        "Die Mikrofonfreigabe fehlt. Öffne den Schritt „Freigaben“ und erlaube Korimo Direz den Zugriff.";
    // A conflict needs both the imported shortcut and a running instance. The refresh makes the
    // model notice it at once instead of at its next regular check.
    auto conflict = [](AppModel& model, FakeServices& fakes) {
        model.document.modify([](auto& document) { document.settings.importedWisprShortcut = true; });
        fakes.system.wisprInstances = 1;
        model.refreshPermissions();
    };
    const std::vector<Case> cases{
        {"preparing", [](AppModel& model, FakeServices&) { model.preparing.set(true); }, false, nullptr},
        {"preparing, practice", [](AppModel& model, FakeServices&) { model.preparing.set(true); }, true, models},
        {"models not ready, practice", [](AppModel& model, FakeServices&) { model.modelsReady.set(false); }, true, models},
        {"microphone missing", [](AppModel& model, FakeServices&) { model.microphoneGranted.set(false); }, false, nullptr},
        {"microphone missing, practice", [](AppModel& model, FakeServices&) { model.microphoneGranted.set(false); }, true,
         microphone},
        {"quitting", [](AppModel& model, FakeServices&) { model.quitting = true; }, false, nullptr},
        {"Wispr Flow conflict", conflict, false, nullptr},
    };
    for (const auto& c : cases) {
        // New services and a new model for each case, because the arranged states would otherwise
        // pile up.
        FakeServices fakes;
        fakes.downloader.isInstalled = true;
        AppModel model{fakes.services()};
        model.launch();
        fakes.loop.settle();
        c.arrange(model, fakes);
        // Read after arrange, which may change the status itself, so that only a change made by
        // start counts.
        const auto status = model.status.get();
        model.start(c.practice);
        fakes.loop.settle();
        EXPECT_FALSE(model.sessionID()) << c.name;
        EXPECT_EQ(fakes.capture.starts, 0) << c.name;
        // A refused practice explains itself in the practice step. A refused dictation leaves that
        // step untouched.
        if (c.practice) {
            EXPECT_EQ(model.practiceFeedback->phase(), PracticeFeedback::Phase::failed) << c.name;
            EXPECT_EQ(model.practiceFeedback->message(), c.practiceMessage) << c.name;
        } else {
            EXPECT_EQ(model.practiceFeedback->phase(), PracticeFeedback::Phase::idle) << c.name;
            // Only the conflict writes a status of its own. The name is turned into a std::string
            // because comparing two char pointers would compare addresses.
            EXPECT_EQ(model.status.get(), std::string(c.name) == "Wispr Flow conflict" ? "Wispr zuerst beenden" : status)
                << c.name;
        }
    }
    // A practice skips the conflict test and a second start while one runs is ignored.
    FakeServices fakes;
    fakes.downloader.isInstalled = true;
    AppModel model{fakes.services()};
    model.launch();
    fakes.loop.settle();
    conflict(model, fakes);
    model.start(true);
    const auto id = model.sessionID();
    ASSERT_TRUE(id);
    model.start(true);
    EXPECT_EQ(model.sessionID(), id);
    EXPECT_FALSE(fakes.hotkey.cancellationEnabled) << "a practice is not cancelled by the global Escape";
}

TEST_F(AppModelSession, OutcomesOfTheDelivery) {
    struct Case {
        const char* name;
        core::DeliveryOutcome outcome;
        bool fallback;
        PillState state;
        const char* status;
        bool recoveryShown;
        bool quiet;
        bool backToIdle;
        // How long the pill shows the outcome before it goes back to idle.
        double shownFor = 1.5;
    };
    // The outcome decides between pill and window. Text that was inserted, or sent without a
    // confirmation, stays with the pill, and a warning there lasts 5 s instead of 1.5. Text that
    // was not sent opens the recovery window, and so does an unconfirmed one whose previous
    // clipboard was not restored. The window cases do not go back to idle by themselves.
    const std::vector<Case> cases{
        {"confirmed", {DeliveryStatus::confirmed, "", true}, false, PillState::success, "Eingefügt", false, false, true},
        {"confirmed with fallback", {DeliveryStatus::confirmed, "Eingefügt.", true}, true, PillState::success,
         "Original eingefügt", false, false, true},
        {"confirmed, the clipboard too large to keep",
         {DeliveryStatus::confirmed, "Bestätigt. Zu groß.", true, core::PreviousClipboard::tooLarge}, false,
         PillState::error, "Eingefügt. Vorherige Zwischenablage zu groß, nicht erhalten.", false, true, true, 5},
        {"confirmed, the clipboard taken over the restored one",
         {DeliveryStatus::confirmed, "Bestätigt. Nicht wiederhergestellt.", true, core::PreviousClipboard::notRestored},
         true, PillState::error, "Original eingefügt. Vorherige Zwischenablage konnte nicht wiederhergestellt werden.",
         false, true, true, 5},
        {"uncertain, input submitted", {DeliveryStatus::uncertain, "Unklar.", true}, false, PillState::error,
         "Einfügen nicht bestätigt. Text über Letzte Ergebnisse verfügbar.", false, true, true, 5},
        {"uncertain, not submitted", {DeliveryStatus::uncertain, "Unklar.", false}, false, PillState::error,
         "Text verfügbar", true, false, false},
        {"uncertain, input submitted, the dictation left over the user's copy",
         {DeliveryStatus::uncertain, "Unklar. Nicht wiederhergestellt.", true, core::PreviousClipboard::notRestored},
         false, PillState::error, "Text verfügbar", true, false, false},
        {"failed", {DeliveryStatus::failed, "Kein Textfeld.", false}, false, PillState::error, "Text verfügbar", true,
         false, false},
    };
    for (const auto& c : cases) {
        fakes.delivery.outcome = c.outcome;
        fakes.nextPipeline->result.usedFallback = c.fallback;
        recovery.visible = false;
        recovery.presentations.clear();
        // Marks the clipboard, so that the check below can tell whether the recovery window copied
        // the text over it.
        fakes.clipboard.contents = "Diktat";
        startRecording();
        speak(8000);
        stopAndSettle();
        EXPECT_EQ(model.state.get(), c.state) << c.name;
        EXPECT_EQ(model.status.get(), c.status) << c.name;
        EXPECT_EQ(recovery.visible, c.recoveryShown) << c.name;
        EXPECT_EQ(RecordingSessionInspector(model).quietDeliveryFeedback(), c.quiet) << c.name;
        EXPECT_EQ(pill.visible, !c.recoveryShown) << c.name;
        // A fallback to the original text is added to the delivery's own reason and does not
        // replace it.
        EXPECT_EQ(model.recoveryReason.get(),
                  c.outcome.reason + (c.fallback ? " Die Optimierung war nicht verfügbar; verfügbar ist der Originaltext." : ""))
            << c.name;
        if (c.recoveryShown) {
            EXPECT_EQ(recovery.presentations, std::vector{false}) << c.name << ": not focused";
            // After the keystroke the target may still read the clipboard: it is left as it is.
            EXPECT_EQ(fakes.clipboard.contents == "Diktat", c.outcome.inputWasSubmitted) << c.name;
        }
        EXPECT_EQ(fakes.recorded().front().delivery, c.outcome.status) << c.name;
        // A warning stays as long as the recovery window's countdown, long enough to be read.
        fakes.loop.advance(c.shownFor - 0.05);
        EXPECT_EQ(model.status.get(), c.status) << c.name;
        EXPECT_NE(model.state.get(), PillState::ready) << c.name;
        fakes.loop.advance(0.05);
        EXPECT_EQ(model.state.get() == PillState::ready, c.backToIdle) << c.name;
        // The cases that stay in error have to be cleared by hand before the next dictation.
        model.dismissError();
    }
    // The table has eight cases with one dictation each, so the three oldest results have been
    // dropped.
    EXPECT_EQ(model.results->size(), 5u) << "the newest five are kept";
}

// The sound server started recording late, into speech: what was said first is lost. The rest is
// inserted and kept in the history, but the pill and the outcome say that the beginning may be
// missing, and the outcome does not call the text complete. A late start into silence, before the
// speaker begins, loses nothing; nor does a start as late as a sound server's on a normal day.
TEST_F(AppModelSession, ARecordingThatStartedLateIntoSpeechIsNeverAPlainSuccess) {
    struct Case {
        const char* name;
        double silentStart;
        // The level of the first half second heard; later the speaker talks at 0.5.
        float firstHeard;
        bool warns;
    };
    const Case cases[] = {
        {"late into speech", 2.0, 0.5f, true},
        {"late into silence", 2.0, 0.002f, false},
        {"on time", 0.4, 0.5f, false},
    };
    // The reason calls the text complete. The late case must replace exactly this claim, and the
    // others must keep it.
    fakes.delivery.outcome.reason = "Vollständiger Text im ursprünglichen Ziel bestätigt.";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The history grows over the cases, so only the difference is checked.
        const auto entries = fakes.recorded().size();
        model.start(false);
        fakes.loop.advance(test.silentStart);
        // The rest of a 4 s hold is heard, in pieces of 0.1 s.
        for (double heard = test.silentStart; heard < 4 - 1e-9; heard += 0.1) {
            const float level = heard < test.silentStart + 0.5 - 1e-9 ? test.firstHeard : 0.5f;
            // The samples have the level as their value, so the sound and its reported level
            // agree. 1600 samples are 0.1 s.
            fakes.capture.onSamples(fakes.capture.record(1'600, level), level);
            fakes.loop.advance(0.1);
        }
        stopAndSettle();
        EXPECT_EQ(fakes.delivery.delivered.size(), 1u);
        fakes.delivery.delivered.clear();
        ASSERT_EQ(fakes.recorded().size(), entries + 1);
        EXPECT_EQ(fakes.recorded().front().delivery, DeliveryStatus::confirmed);
        if (test.warns) {
            EXPECT_EQ(model.state.get(), PillState::error);
            EXPECT_EQ(model.status.get(), "Eingefügt. Der Anfang fehlt möglicherweise.");
            // The reason from the delivery now begins with recognised instead of complete text,
            // and a sentence about the late microphone follows.
            EXPECT_EQ(model.recoveryReason.get(),
                      "Erkannter Text im ursprünglichen Ziel bestätigt. Das Mikrofon startete verspätet; der Anfang "
                      "des Diktats fehlt möglicherweise.");
            EXPECT_EQ(model.pillActionLabel(), "Eingefügt. Der Anfang fehlt möglicherweise. Klicken, um den Text zu prüfen.");
        } else {
            EXPECT_EQ(model.state.get(), PillState::success);
            EXPECT_EQ(model.status.get(), "Eingefügt");
            EXPECT_EQ(model.recoveryReason.get(), "Vollständiger Text im ursprünglichen Ziel bestätigt.");
        }
        // 5 s are enough for both endings, the success after 1.5 s and the warning after 5 s.
        fakes.loop.advance(5);
        EXPECT_EQ(model.state.get(), PillState::ready);
    }
}

// The same on recorded speech: a microphone that starts 2 s late in the middle of a sentence warns;
// one that starts in the pause before the next sentence, 0.8 s before its first word, does not.
TEST_F(AppModelSession, ALateStartWarnsOnlyWhereRecordedSpeechWasCutOff) {
    REQUIRE_SHARED_DATA(speechFile, "speech-en-60s.wav");
    // The offsets and piece lengths below count 16,000 samples a second, so the file has to be
    // brought to that rate first.
    const auto speech = sonavox::AudioConverter().resampleAudioFile(speechFile);
    struct Case {
        const char* name;
        double heardFrom;
        bool warns;
    };
    for (const auto& test : {Case{"into a sentence", 0.3, true}, Case{"into a pause", 1.92, false}}) {
        SCOPED_TRACE(test.name);
        model.start(false);
        // Nothing is heard for 2 s after the press. This is the late start, and it is the same in
        // both cases.
        fakes.loop.advance(2);
        auto next = speech.begin() + static_cast<std::ptrdiff_t>(test.heardFrom * 16'000);
        // 20 pieces of 0.1 s give 2 s of speech, starting at 0.3 s or 1.92 s into the file.
        for (int piece = 0; piece < 20; ++piece, next += 1'600) {
            // record fills a chunk with a single value, so real speech is put into the capture's
            // recording directly. It has to match the chunks handed over, since the stop takes
            // what is left from that recording.
            fakes.capture.recording.insert(fakes.capture.recording.end(), next, next + 1'600);
            // The level is 0.5 in both cases, so the difference between them can come only from
            // the samples.
            fakes.capture.onSamples(std::vector<float>(next, next + 1'600), 0.5f);
            fakes.loop.advance(0.1);
        }
        stopAndSettle();
        EXPECT_EQ(model.status.get(), test.warns ? "Eingefügt. Der Anfang fehlt möglicherweise." : "Eingefügt");
        fakes.loop.advance(5);
    }
}

// The watch after a confirmed delivery finds that the user's copy was taken again: the outcome shown
// turns into that of a clipboard not restored.
TEST_F(AppModelSession, AUsersCopyLostAfterTheOutcomeTurnsItIntoTheWarning) {
    fakes.delivery.outcome = {DeliveryStatus::confirmed, "Bestätigt.", true};
    // The delivery first reports a plain confirmation and then, when its watch ends, this outcome.
    // Both happen while the loop settles, so the test sees the second.
    fakes.delivery.afterWatch =
        core::DeliveryOutcome{DeliveryStatus::confirmed, "Bestätigt. Nicht wiederhergestellt.", true,
                              core::PreviousClipboard::notRestored};
    startRecording();
    speak(8000);
    stopAndSettle();
    EXPECT_EQ(model.state.get(), PillState::error);
    EXPECT_EQ(model.status.get(), "Eingefügt. Vorherige Zwischenablage konnte nicht wiederhergestellt werden.");
    EXPECT_EQ(model.recoveryReason.get(), "Bestätigt. Nicht wiederhergestellt.");
    // The text reached its target, so the pill's warning is enough and no window opens.
    EXPECT_FALSE(recovery.visible);
}

// The watch ends with a dictation on the clipboard long after the pill went back to rest: the
// warning shows then.
TEST_F(AppModelSession, AUsersCopyLostLongAfterTheOutcomeShowsTheWarningThen) {
    fakes.delivery.outcome = {DeliveryStatus::confirmed, "Bestätigt.", true};
    startRecording();
    speak(8000);
    stopAndSettle();
    EXPECT_EQ(model.status.get(), "Eingefügt");
    // The success went away after 1.5 s, so the pill has long been idle when the report comes.
    fakes.loop.advance(5);
    ASSERT_TRUE(fakes.delivery.watchChanged);
    // Calls the callback that the model gave to the delivery, as the delivery does when its watch
    // ends.
    fakes.delivery.watchChanged(core::DeliveryOutcome{DeliveryStatus::confirmed, "Bestätigt. Nicht wiederhergestellt.",
                                                      true, core::PreviousClipboard::notRestored});
    fakes.loop.settle();
    EXPECT_EQ(model.state.get(), PillState::error);
    EXPECT_EQ(model.status.get(), "Eingefügt. Vorherige Zwischenablage konnte nicht wiederhergestellt werden.");
    EXPECT_FALSE(recovery.visible);
}

// The watch gives up while the person records the next dictation: the warning shows once that
// dictation ends without a delivery; one that delivers took the watch over and shows its own outcome.
TEST_F(AppModelSession, AUsersCopyLostDuringTheNextDictationShowsTheWarningAfterIt) {
    for (const bool nextDelivers : {false, true}) {
        SCOPED_TRACE(nextDelivers ? "the next dictation delivers" : "the next dictation has no speech");
        fakes.delivery.outcome = {DeliveryStatus::confirmed, "Bestätigt.", true};
        fakes.nextPipeline->result.text = "Erstes Diktat.";
        startRecording();
        speak(8000);
        stopAndSettle();
        ASSERT_EQ(model.status.get(), "Eingefügt");
        ASSERT_TRUE(fakes.delivery.watchChanged);
        // Kept as a copy, because the next delivery brings a callback of its own. The test needs
        // the one from the first dictation.
        const auto changed = fakes.delivery.watchChanged;
        fakes.loop.advance(5);

        // Spaces and line breaks alone count as no speech, so this second dictation ends without a
        // delivery.
        fakes.nextPipeline->result.text = nextDelivers ? "Zweites Diktat." : " \n ";
        startRecording();
        speak(8000);
        changed(core::DeliveryOutcome{DeliveryStatus::confirmed, "Bestätigt. Nicht wiederhergestellt.", true,
                                      core::PreviousClipboard::notRestored});
        fakes.loop.settle();
        // The report must not disturb the recording. It is held back until this dictation has
        // ended.
        EXPECT_EQ(model.state.get(), PillState::recording);
        stopAndSettle();
        // The notice that no speech was found lasts 1.5 s. After 2 s it is over, and the warning
        // that waited can be seen.
        fakes.loop.advance(2);
        const std::string warning = "Eingefügt. Vorherige Zwischenablage konnte nicht wiederhergestellt werden.";
        if (nextDelivers) {
            // The second delivery's own reason. The old report would have put its longer reason
            // here.
            EXPECT_EQ(model.recoveryReason.get(), "Bestätigt.");
            EXPECT_NE(model.status.get(), warning);
        } else {
            EXPECT_EQ(model.state.get(), PillState::error);
            EXPECT_EQ(model.status.get(), warning);
        }
        // Lets the notice or the warning run out, so that the second pass starts from idle.
        fakes.loop.advance(10);
    }
}

TEST_F(AppModelSession, TextsThatAreNotInserted) {
    // An incomplete result.
    fakes.nextPipeline->result.isComplete = false;
    startRecording();
    speak(8000);
    stopAndSettle();
    EXPECT_TRUE(fakes.delivery.delivered.empty());
    EXPECT_EQ(model.recoveryReason.get(), "Dieses Ergebnis ist unvollständig und wird nicht automatisch eingefügt.");
    EXPECT_EQ(fakes.recorded().front().delivery, DeliveryStatus::notAttempted);
    EXPECT_EQ(recovery.presentations, std::vector{true}) << "opened without copying, with the focus";
    model.dismissError();

    // Wispr Flow came back with a conflicting shortcut while the text was prepared.
    startRecording();
    speak(8000);
    model.stop();
    // The conflict arises after the stop but before the queued work has run, so the text is
    // finished and then held back at the last step before the insertion.
    model.document.modify([](auto& document) { document.settings.importedWisprShortcut = true; });
    fakes.system.wisprInstances = 1;
    model.refreshPermissions();
    fakes.loop.settle();
    EXPECT_TRUE(fakes.delivery.delivered.empty());
    EXPECT_EQ(model.recoveryReason.get(), "Wispr ist wieder gestartet. Dein Diktat bleibt verfügbar; der Hotkey ist pausiert.");
    EXPECT_EQ(recovery.presentations.back(), false) << "copied, without the focus";
    EXPECT_EQ(fakes.recorded().front().delivery, DeliveryStatus::notAttempted);
}

TEST_F(AppModelSession, AConflictDuringTheRecordingStopsAndKeepsIt) {
    startRecording();
    speak(8000);
    model.document.modify([](auto& document) { document.settings.importedWisprShortcut = true; });
    fakes.system.wisprInstances = 1;
    // No refresh is called here: the model's check once a second has to find the conflict and end
    // the recording by itself.
    fakes.loop.advance(1);
    fakes.loop.settle();
    EXPECT_FALSE(model.sessionID());
    EXPECT_TRUE(fakes.delivery.delivered.empty());
    // The recording ended early, but the text is kept and goes into the history as not attempted.
    EXPECT_EQ(model.results->size(), 1u);
    EXPECT_EQ(fakes.recorded().front().delivery, DeliveryStatus::notAttempted);
}

TEST_F(AppModelSession, SleepFinishesTheDictationWithoutInsertingIt) {
    startRecording();
    speak(8000);
    // Ends the recording like a release of the shortcut, but marks this session as one that must
    // not insert its text.
    fakes.system.observer(SystemEvent::willSleep);
    EXPECT_EQ(model.state.get(), PillState::processing);
    fakes.loop.settle();
    EXPECT_TRUE(fakes.delivery.delivered.empty());
    ASSERT_EQ(model.results->size(), 1u);
    EXPECT_EQ(fakes.recorded().front().delivery, DeliveryStatus::notAttempted);
    EXPECT_TRUE(recovery.visible);
    EXPECT_EQ(model.status.get(), "Text verfügbar");

    // The next dictation inserts again.
    model.dismissError();
    // The mark belongs to the session that went to sleep, so it must not hold back this one.
    startRecording();
    speak(8000);
    stopAndSettle();
    EXPECT_EQ(fakes.delivery.delivered.size(), 1u);
}

TEST_F(AppModelSession, FailuresOfTheFinish) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::size_t spoken;
        PillState state;
        const char* status;
        std::optional<std::string> title;
        std::optional<std::string> reason;
        bool kept;
    };
    // The model's two sentences come first, followed by the error's own text with the cause
    // "Modell ausgefallen" at its end.
    const std::string partialText =
        "Die Erkennung wurde unterbrochen. Dieser Teiltext ist unvollständig und wurde nicht eingefügt. "
        "Das Diktat ist unvollständig: Modell ausgefallen";
    // Only the partial result leaves something behind, a text in the list and an entry in the
    // history. With no audio at all the session ends as no speech, without a failure title.
    const std::vector<Case> cases{
        {"nothing recorded", nullptr, 0, PillState::error, "Keine Sprache erkannt", std::nullopt, std::nullopt, false},
        {"too short", std::make_exception_ptr(core::SpeechInputError::tooShort()), 8000, PillState::error,
         "Aufnahme prüfen", "Audio zu kurz",
         "Der Audioabschnitt war zu kurz. Halte dein Tastenkürzel beim Sprechen etwas länger gedrückt.", false},
        {"general error", std::make_exception_ptr(core::VoiceError::message("Kaputt.")), 8000, PillState::error,
         "Aufnahme prüfen", "Aufnahme nicht erkannt", "Kaputt.", false},
        {"partial result",
         std::make_exception_ptr(core::PartialDictationError({.text = "Halb", .isComplete = false}, "Modell ausgefallen")),
         8000, PillState::error, "Teiltext anzeigen", std::nullopt, partialText, true},
    };
    for (const auto& c : cases) {
        // A null pointer means that finish does not fail. The first case gets its outcome from the
        // missing audio.
        fakes.nextPipeline->finishError = c.error;
        // Counted before each case, since what an earlier case kept stays in the list and in the
        // history.
        const auto kept = model.results->size();
        const auto recorded = fakes.recorded().size();
        startRecording();
        if (c.spoken) speak(c.spoken);
        stopAndSettle();
        EXPECT_EQ(model.state.get(), c.state) << c.name;
        EXPECT_EQ(model.status.get(), c.status) << c.name;
        EXPECT_FALSE(model.sessionID()) << c.name;
        EXPECT_EQ(model.recoveryFailureTitle.get(), c.title) << c.name;
        if (c.reason) {
            EXPECT_EQ(model.recoveryReason.get(), *c.reason) << c.name;
            EXPECT_EQ(model.errorMessage.get(), *c.reason) << c.name;
        }
        EXPECT_EQ(model.results->size(), kept + (c.kept ? 1 : 0)) << c.name;
        EXPECT_EQ(fakes.recorded().size(), recorded + (c.kept ? 1 : 0)) << c.name;
        EXPECT_TRUE(fakes.delivery.delivered.empty()) << c.name;
        model.dismissError();
    }
}

TEST_F(AppModelSession, NoSpeechYieldsToTheIdleStateUnlessSomethingTookOver) {
    fakes.nextPipeline->result.text = " \n ";
    startRecording();
    speak(8000);
    stopAndSettle();
    EXPECT_EQ(model.status.get(), "Keine Sprache erkannt");
    EXPECT_TRUE(model.results->empty());
    EXPECT_TRUE(fakes.recorded().empty());
    fakes.loop.advance(1.5);
    EXPECT_EQ(model.state.get(), PillState::ready);

    startRecording();
    stopAndSettle();
    EXPECT_EQ(model.status.get(), "Keine Sprache erkannt");
    // The notice would end 1.5 s after it appeared. The new dictation starts after 1 s, and 0.5 s
    // later the old end falls into it. It must not put the pill back to idle.
    fakes.loop.advance(1);
    startRecording();
    fakes.loop.advance(0.5);
    EXPECT_EQ(model.state.get(), PillState::recording) << "a new dictation is not ended by the old notice";
}

TEST_F(AppModelSession, SessionStartFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeServices&)> arrange;
        std::string message;
    };
    // The cases build on one another. The first has no key, the second cannot read one, the third
    // clears that error and stores a key but refuses the microphone, and the fourth keeps the key
    // and fails in the pipeline.
    const std::vector<Case> cases{
        {"cloud without a key",
         [](FakeServices&) {}, "Cloud-Optimierung benötigt einen API-Schlüssel."},
        {"locked keyring",
         [](FakeServices& fakes) {
             fakes.keyError = std::make_exception_ptr(
                 core::VoiceError::message("Der Schlüsselbund ist gesperrt. Bitte entsperre ihn und versuche es erneut."));
         },
         "Der Schlüsselbund ist gesperrt. Bitte entsperre ihn und versuche es erneut."},
        {"capture refused", [](FakeServices& fakes) { fakes.keyError = nullptr; fakes.storedKey = "sk"; fakes.capture.startError = "Mikrofonzugriff fehlt"; },
         "Mikrofonzugriff fehlt"},
        {"pipeline refused",
         [](FakeServices& fakes) {
             fakes.storedKey = "sk";
             fakes.nextPipeline->startError =
                 std::make_exception_ptr(core::VoiceError::message("Cloud-Optimierung benötigt HTTPS; HTTP ist nur lokal erlaubt."));
         },
         "Cloud-Optimierung benötigt HTTPS; HTTP ist nur lokal erlaubt."},
    };
    model.document.modify([](auto& document) { document.settings.cloudEnabled = true; });
    for (const auto& c : cases) {
        c.arrange(fakes);
        recovery.presentations.clear();
        model.start(false);
        fakes.loop.settle();
        EXPECT_EQ(model.state.get(), PillState::error) << c.name;
        EXPECT_EQ(model.status.get(), "Aufnahme prüfen") << c.name;
        EXPECT_EQ(model.recoveryReason.get(), c.message) << c.name;
        EXPECT_EQ(model.recoveryFailureTitle.get(), "Aufnahme nicht erkannt") << c.name;
        EXPECT_EQ(recovery.presentations, std::vector{false}) << c.name;
        EXPECT_TRUE(model.recoveryTransient.get()) << c.name;
        // In the key and pipeline cases the microphone was already running from the press, so the
        // failure has to stop it.
        EXPECT_FALSE(fakes.capture.running) << c.name;
        model.dismissError();
        // Left in place, the refused microphone would also end the next case before its own error
        // is reached.
        fakes.capture.startError.reset();
    }
    ASSERT_EQ(fakes.cloudFormatters.size(), 1u) << "a refused microphone ends the start before the key is read";
    EXPECT_EQ(fakes.cloudFormatters[0], std::make_tuple(std::string("https://api.openai.com/v1"), std::string("gpt-4.1-mini"),
                                                        std::string("sk")));

    // In practice the failure goes to the practice step.
    fakes.storedKey.reset();
    model.start(true);
    fakes.loop.settle();
    EXPECT_EQ(model.status.get(), "Probediktat prüfen");
    EXPECT_EQ(model.practiceFeedback->phase(), PracticeFeedback::Phase::failed);
    EXPECT_EQ(model.practiceFeedback->message(), "Cloud-Optimierung benötigt einen API-Schlüssel.");
    EXPECT_TRUE(RecordingSessionInspector(model).practiceError());
}

// A keyring may hang: the main thread never waits for it.
TEST_F(AppModelSession, TheKeyIsReadOffTheMainThread) {
    fakes.storedKey = "sk";
    model.document.modify([](auto& document) { document.settings.cloudEnabled = true; });
    model.start(false);
    // Runs only the main thread's jobs. The read is still waiting in the background, so the count
    // of reads must be 0 until settle runs it.
    fakes.loop.runPending();
    EXPECT_EQ(fakes.keyReads, 0);
    EXPECT_EQ(fakes.loop.backgroundWaiting(), 1u);
    fakes.loop.settle();
    EXPECT_EQ(fakes.keyReads, 1);
    EXPECT_TRUE(fakes.capture.running);
    ASSERT_EQ(fakes.cloudFormatters.size(), 1u);
}

TEST_F(AppModelSession, TheOriginalStyleNeverReadsTheKey) {
    model.document.modify([](auto& document) {
        document.settings.cloudEnabled = true;
        document.settings.manualStyle = core::TextStyle::original;
    });
    auto& pipeline = startRecording();
    // No key is stored, so a start that needed one would fail. The original style uses the local
    // formatter even with the cloud switched on.
    EXPECT_EQ(fakes.keyReads, 0);
    EXPECT_EQ(pipeline.formatter, fakes.formatter);
    EXPECT_EQ(pipeline.style, core::TextStyle::original);
}

TEST_F(AppModelSession, CancelDuringProcessingLeavesNoTrace) {
    startRecording();
    speak(8000);
    model.stop();
    // Called right after the stop, before any of the queued work has run.
    model.cancel();
    fakes.loop.settle();
    EXPECT_TRUE(fakes.delivery.delivered.empty());
    EXPECT_TRUE(fakes.recorded().empty());
    EXPECT_TRUE(model.results->empty());
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_FALSE(recovery.visible);

    // Cancelled while the pipeline finishes: the result is dropped; a chunk after the end too.
    auto& pipeline = startRecording();
    speak(8000);
    model.stop();
    // Steps the loop only until finish has been called. settle would run on and deliver the text
    // before the test could cancel.
    while (std::ranges::count(pipeline.calls, "finish") == 0) {
        fakes.loop.runPending();
        fakes.loop.runBackground(false);
    }
    // The result is on its way back to the main thread.
    model.cancel();
    // A chunk that the audio thread hands over after the end belongs to no session and must not be
    // counted.
    speak(100);
    fakes.loop.settle();
    EXPECT_TRUE(model.results->empty());
    EXPECT_TRUE(fakes.delivery.delivered.empty());
    EXPECT_TRUE(pipeline.cancelled);
    EXPECT_EQ(RecordingSessionInspector(model).acceptedSamples(), 0u);
}

// Escape while the insertion is checked shows nothing; text that reached the target stays in the
// history, text that never left does not.
TEST_F(AppModelSession, CancelDuringTheInsertionShowsNothingAndRecordsWhatWasSent) {
    for (const bool submitted : {true, false}) {
        SCOPED_TRACE(submitted);
        fakes.delivery.outcome = {DeliveryStatus::uncertain, "", submitted};
        const auto before = fakes.recorded().size();
        startRecording();
        speak(8000);
        model.stop();
        // The deliveries of the first pass are still in the list, so the loop waits for one more
        // and not for the first.
        const auto deliveries = fakes.delivery.delivered.size();
        // Stops as soon as the text has been handed to the delivery, while its outcome has not yet
        // reached the model. The cancel then falls into the insertion.
        while (fakes.delivery.delivered.size() == deliveries) {
            fakes.loop.runPending();
            fakes.loop.runBackground(false);
        }
        model.cancel();
        fakes.loop.settle();
        // A sent text may be in the target, so the history must have it even after the cancel. One
        // that was not sent leaves no entry.
        EXPECT_EQ(fakes.recorded().size(), before + (submitted ? 1 : 0));
        if (submitted) {
            EXPECT_EQ(fakes.recorded().front().delivery, DeliveryStatus::uncertain);
        }
        EXPECT_EQ(model.state.get(), PillState::ready);
        EXPECT_FALSE(recovery.visible);
    }
    EXPECT_EQ(model.results->size(), 2u) << "kept before the insertion was tried";
}

// The insertion gives the user's clipboard back when it ends: quitting waits for it, as it waits
// for the settings save.
TEST_F(AppModelSession, QuittingWaitsForTheInsertion) {
    startRecording();
    speak(8000);
    model.stop();
    while (fakes.delivery.delivered.empty()) {
        fakes.loop.runPending();
        fakes.loop.runBackground(false);
    }
    // Takes the end of the insertion out of the loop. However long the loop runs, the insertion
    // now looks unfinished to the model until the test runs these jobs.
    auto insertionEnd = fakes.loop.takePosted();
    int replies = 0;
    EXPECT_EQ(model.applicationShouldTerminate([&] { ++replies; }), AppModel::TerminateReply::later);
    // Everything else may finish, yet there must be no reply and no shutdown of the formatter
    // while the insertion is open.
    fakes.loop.settle();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(fakes.formatter->shutdowns, 0);
    for (auto& job : insertionEnd) job();
    fakes.loop.settle();
    // The reply comes exactly once, and the formatter is shut down only now.
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(fakes.formatter->shutdowns, 1);
}

// The focused application may take seconds to answer: the microphone runs meanwhile, and a release
// before the answer still finishes everything said, in order, for the field read at the press.
TEST_F(AppModelSession, ReleasedWhileTheFocusIsRead) {
    auto focus = std::make_shared<FakeFocus>();
    focus->bundle = "org.gnome.TextEditor";
    fakes.delivery.focused = focus;
    model.document.modify([](auto& document) { document.settings.appStyles["org.gnome.TextEditor"] = core::TextStyle::email; });
    model.start(false);
    // Runs the main thread's part and leaves the focus read waiting, like an application that is
    // slow to answer.
    fakes.loop.runPending();
    ASSERT_TRUE(fakes.capture.running);
    EXPECT_EQ(fakes.loop.backgroundWaiting(), 1u) << "the focus is read off the main thread";
    speak(4000, 0.2f);
    speak(4000);
    // The chunks are accepted while no pipeline exists yet. The model has to hold them until there
    // is one.
    fakes.loop.runPending();
    EXPECT_TRUE(model.captureReady.get());
    EXPECT_EQ(RecordingSessionInspector(model).acceptedSamples(), 8000u);
    // Recorded but not handed over, so the stop has to fetch these 1000 samples as the rest.
    fakes.capture.record(1000, 3);
    model.stop();
    EXPECT_EQ(model.state.get(), PillState::processing);
    EXPECT_TRUE(fakes.pipelines.empty());
    fakes.loop.settle();

    ASSERT_EQ(fakes.pipelines.size(), 1u);
    const auto& pipeline = *fakes.pipelines.back();
    // Two chunks of 4000 and the rest of 1000 make three appends, all between start and finish,
    // although the stop came before the pipeline was made.
    EXPECT_EQ(pipeline.calls, (std::vector<std::string>{"start", "append", "append", "append", "finish"}));
    EXPECT_EQ(pipeline.allAppended(), fakes.capture.recording);
    EXPECT_EQ(pipeline.style, core::TextStyle::email);
    ASSERT_EQ(fakes.delivery.delivered.size(), 1u);
    EXPECT_EQ(fakes.delivery.delivered[0].second, focus);
    ASSERT_EQ(fakes.recorded().size(), 1u);
    EXPECT_EQ(fakes.recorded()[0].appBundleID, "org.gnome.TextEditor");
    EXPECT_EQ(model.state.get(), PillState::success);

    // Released before anything was heard: nothing was recorded, as before.
    fakes.loop.advance(1.5);
    model.start(false);
    model.stop();
    fakes.loop.settle();
    EXPECT_EQ(model.status.get(), "Keine Sprache erkannt");
    EXPECT_FALSE(model.sessionID());
}

// Escape and a new press while the focused application still has to answer: its late answer
// belongs to no session, and only the new dictation's audio reaches its pipeline.
TEST_F(AppModelSession, CancelledWhileTheFocusIsRead) {
    model.start(false);
    fakes.loop.runPending();
    ASSERT_TRUE(fakes.capture.running);
    speak(4000, 0.5f);
    fakes.loop.runPending();
    model.cancel();
    EXPECT_FALSE(fakes.capture.running);
    EXPECT_EQ(model.state.get(), PillState::ready);

    model.start(false);
    ASSERT_TRUE(fakes.capture.running);
    speak(2000, 0.5f);
    // The cancel does not take back the first read. Its answer still arrives and has to be
    // ignored.
    EXPECT_EQ(fakes.loop.backgroundWaiting(), 2u) << "both answers are still to come";
    fakes.loop.settle();
    ASSERT_EQ(fakes.pipelines.size(), 1u);
    // Only the 2000 samples of the second press. With the cancelled 4000 it would be 6000.
    EXPECT_EQ(fakes.pipelines[0]->allAppended(), std::vector<float>(2000, 1));
    EXPECT_EQ(model.state.get(), PillState::recording);
    stopAndSettle();
    EXPECT_EQ(fakes.delivery.delivered.size(), 1u);
    EXPECT_EQ(fakes.recorded().size(), 1u);
    EXPECT_FALSE(recovery.visible);
}

TEST_F(AppModelSession, TheSixthResultPushesTheOldestOut) {
    for (int index = 0; index < 6; ++index) {
        fakes.nextPipeline->result.text = "Satz " + std::to_string(index);
        startRecording();
        speak(8000);
        stopAndSettle();
    }
    // Six results, "Satz 0" to "Satz 5", and room for five: "Satz 0" has dropped out at the back.
    ASSERT_EQ(model.results->size(), 5u);
    EXPECT_EQ(model.results->front().text, "Satz 5");
    EXPECT_EQ(model.results->back().text, "Satz 1");
}

TEST_F(AppModelSession, TheClockWarnsBeforeTheLimitAndStopsAtIt) {
    startRecording();
    speak(8000);
    // The warning is due after 19 minutes, 1140 s. This stops 0.05 s before it, and the next step
    // passes it by 0.05 s.
    fakes.loop.advance(1139.95);
    EXPECT_NE(model.status.get(), "Noch eine Minute bis zum Aufnahmelimit");
    fakes.loop.advance(0.1);
    EXPECT_EQ(model.status.get(), "Noch eine Minute bis zum Aufnahmelimit");
    EXPECT_EQ(model.state.get(), PillState::recording);
    // The total is now 1200.05 s, just past the limit of 20 minutes.
    fakes.loop.advance(60);
    EXPECT_FALSE(model.sessionID());
    EXPECT_EQ(fakes.delivery.delivered.size(), 1u) << "stopped and delivered normally";
}

TEST_F(AppModelSession, CaptureMessagesStopOrFail) {
    startRecording();
    speak(8000);
    // After this message the dictation ends as after a release, and its text is delivered.
    fakes.capture.onError("Mikrofon wurde geändert. Das bisherige Diktat wird abgeschlossen.");
    fakes.loop.settle();
    EXPECT_EQ(fakes.delivery.delivered.size(), 1u);

    startRecording();
    // This message ends the session as a failure and is shown as the reason.
    fakes.capture.onError("Das Audiogerät ist verschwunden.");
    fakes.loop.settle();
    EXPECT_EQ(model.status.get(), "Aufnahme prüfen");
    EXPECT_EQ(model.recoveryReason.get(), "Das Audiogerät ist verschwunden.");
    model.dismissError();

    // The error comes from the pipeline while the recording runs, so the session has to end
    // without a stop.
    fakes.nextPipeline->appendError = std::make_exception_ptr(core::VoiceError::message("Audio enthält ungültige Samples"));
    startRecording();
    speak(100);
    fakes.loop.settle();
    EXPECT_EQ(model.recoveryReason.get(), "Audio enthält ungültige Samples");
    EXPECT_FALSE(model.sessionID());
}

TEST_F(AppModelSession, APracticeStopsByItselfAndIsNeverInserted) {
    // Open again, so that the test can see the practice complete the setup as its last missing
    // step.
    model.document.modify([](auto& document) { document.settings.onboardingComplete = false; });
    // A field is focused on purpose. The practice must not pick it up as a target.
    fakes.delivery.focused = std::make_shared<FakeFocus>();
    startRecording(true);
    EXPECT_FALSE(RecordingSessionInspector(model).focus()) << "a practice has no target";
    EXPECT_EQ(model.practiceFeedback->phase(), PracticeFeedback::Phase::recording);
    // 160 steps are 16 s, enough for the limit of 15 s and a bound in case the practice does not
    // stop by itself.
    for (int step = 0; step < 160; ++step) {
        speak(1600, 0.5f);  // continuous voice
        fakes.loop.advance(0.1);
        if (!model.sessionID()) break;
    }
    EXPECT_FALSE(model.sessionID());
    EXPECT_NEAR(model.elapsed.get(), 15, 0.11);
    EXPECT_TRUE(fakes.delivery.delivered.empty());
    EXPECT_TRUE(fakes.recorded().empty());
    // A practice text is kept in the list of results but does not enter the history, unlike a
    // dictation.
    EXPECT_EQ(model.results->size(), 1u);
    EXPECT_EQ(model.status.get(), "Probediktat erkannt");
    EXPECT_EQ(model.practiceFeedback->phase(), PracticeFeedback::Phase::recognized);
    EXPECT_EQ(model.document->settings.practiceCompleted, true);
    EXPECT_TRUE(model.document->settings.onboardingComplete) << "everything else was done";
    fakes.loop.advance(1.5);
    EXPECT_EQ(model.state.get(), PillState::ready);

    // Voice only at the start: stops 2 s after the last voice, not before 3 s.
    startRecording(true);
    speak(1600, 0.5f);
    fakes.loop.advance(0.1);
    // The voice ends after about 0.1 s, so the 2 s of silence are over at about 2.1 s. The minimum
    // of 3 s decides here. The 60 steps, 6 s, only bound the loop.
    for (int step = 0; step < 60 && model.sessionID(); ++step) {
        // A level of 0.01 counts as silence, while the 0.5 above counts as voice.
        speak(1600, 0.01f);
        fakes.loop.advance(0.1);
    }
    EXPECT_NEAR(model.elapsed.get(), 3, 0.11);

    // An incomplete practice text leaves the pill in error.
    fakes.nextPipeline->result.isComplete = false;
    startRecording(true);
    speak(8000);
    stopAndSettle();
    EXPECT_EQ(model.status.get(), "Probediktat unvollständig");
    EXPECT_TRUE(RecordingSessionInspector(model).practiceError());
    // The time after which a recognised practice goes back to idle. An incomplete one must still
    // show its error.
    fakes.loop.advance(1.5);
    EXPECT_EQ(model.state.get(), PillState::error);
}

}  // namespace
}  // namespace parlanto::app

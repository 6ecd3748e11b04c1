/*
 * Checks what can be done with results the model already holds: copy one, paste the last again,
 * ask for the original text, and open the right window from the pill. The tests set the result
 * list or the pill's state directly, call the model or send a hotkey gesture, and run the fake
 * loop where the work is queued. What happened is read from the fake clipboard, the delivery's
 * list and the two fake windows, while RecordingSessionInspector reaches session state that the
 * model does not show.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/AppModel/RecordingSessionInspector.hpp"

namespace parlanto::app {
namespace {

class AppModelResults : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before launch, so that the model finds the models installed and can become ready.
        fakes.downloader.isInstalled = true;
        model.recoveryWindow = &recovery;
        model.settingsWindow = &window;
        recovery.visible = false;
        model.launch();
        fakes.loop.settle();
        // The newest comes first, so index 0 is "Neu." and index 1 is "Alt.".
        model.results.set({newest, older});
    }

    FakeServices fakes;
    FakeRecovery recovery;
    FakeSettingsWindow window;
    AppModel model{fakes.services()};
    core::DictationResult newest{.text = "Neu."};
    core::DictationResult older{.text = "Alt."};
};

TEST_F(AppModelResults, CopyingAResultShowsItWithoutTakingTheFocus) {
    // The valid indices are 0 and 1. One past the end and a negative one are both ignored, without
    // opening the window.
    model.copyResult(2);
    model.copyResult(-1);
    EXPECT_TRUE(recovery.presentations.empty());
    model.copyResult(1);
    EXPECT_EQ(fakes.clipboard.contents, "Alt.");
    EXPECT_EQ(model.recoverySelection.get(), older.id);
    EXPECT_EQ(recovery.presentations, std::vector{false});
    EXPECT_TRUE(model.recoveryTransient.get());
    EXPECT_EQ(model.recoveryTitle(), "Kopiert");

    // The copy-last gesture copies the newest.
    fakes.hotkey.onGesture(DictationGesture::copyLast);
    // The older result was copied just before, so this shows that the gesture takes the front of
    // the list and not the last selection.
    EXPECT_EQ(fakes.clipboard.contents, "Neu.");
    fakes.clipboard.nextCopy = RecoveryClipboard::CopyResult::failed;
    model.copyResult(0);
    EXPECT_FALSE(model.recoveryTransient.get()) << "a failed copy is no passing notice";
}

TEST_F(AppModelResults, PastingTheLastResultAgain) {
    auto focus = std::make_shared<FakeFocus>();
    fakes.delivery.focused = focus;
    fakes.hotkey.onGesture(DictationGesture::pasteLast);
    // The first request has only queued its work so far. The single delivery after the loop has
    // settled shows that this one was dropped.
    model.pasteLastResult();  // a second request while the first runs
    EXPECT_EQ(model.state.get(), PillState::processing);
    EXPECT_EQ(model.status.get(), "Text wird eingefügt …");
    EXPECT_FALSE(RecordingSessionInspector(model).focus()) << "the dictation's focus is left alone";
    fakes.loop.settle();
    ASSERT_EQ(fakes.delivery.delivered.size(), 1u);
    EXPECT_EQ(fakes.delivery.delivered[0].first, "Neu.");
    EXPECT_EQ(fakes.delivery.delivered[0].second, focus);
    EXPECT_EQ(model.status.get(), "Eingefügt");
    EXPECT_FALSE(model.sessionID());
    EXPECT_TRUE(fakes.recorded().empty()) << "a paste is not a new dictation";

    // Cancelled before it inserts: nothing is inserted or shown.
    model.pasteLastResult();
    // The paste has a session but its work still waits in the loop, so the cancel comes before the
    // insertion. The count of deliveries stays at 1.
    model.cancel();
    fakes.loop.settle();
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_EQ(fakes.delivery.delivered.size(), 1u);

    // A partial newest result is shown, not pasted.
    model.results.modify([](auto& results) { results.front().isComplete = false; });
    model.pasteLastResult();
    EXPECT_EQ(model.recoveryReason.get(), "Dieser Teiltext wird nicht automatisch eingefügt.");
    // One presentation in the whole test: neither the paste that worked nor the cancelled one
    // opened the window.
    EXPECT_EQ(recovery.presentations, std::vector{true});
    EXPECT_FALSE(model.sessionID());
    EXPECT_EQ(fakes.delivery.delivered.size(), 1u);
}

// The last result goes where the focus is now. Into a terminal, an answer formatted for a text
// field is refused and the text goes as spoken, with the dictionary's spellings; one that passes the
// terminal's check goes as it is, and so does any into a text field.
TEST_F(AppModelResults, PastingTheLastResultIntoATerminalChecksItForOne) {
    auto focus = std::make_shared<FakeFocus>();
    fakes.delivery.focused = focus;
    model.document.modify([](auto& document) { document.dictionary = {{.id = "1", .phrase = "korimo", .replacement = "Korimo"}}; });
    // Lower case and without line breaks, so the delivered text tells whether the answer or the
    // spoken text was used.
    const std::string original = "git status rm temp korimo";
    struct Case {
        core::TextTarget target;
        std::string text, delivered;
    };
    // The first answer has line breaks, which a terminal would take as separate commands. It falls
    // back to the original, where the dictionary turns "korimo" into "Korimo". The second is a
    // single line and passes unchanged, full stop included. The third has the breaks of the first,
    // but a text field takes them.
    for (const auto& c : std::initializer_list<Case>{
             {core::TextTarget::terminal, "Git status\nrm temp\nKorimo", "git status rm temp Korimo"},
             {core::TextTarget::terminal, "Git status, rm temp Korimo.", "Git status, rm temp Korimo."},
             {core::TextTarget::textField, "Git status\nrm temp\nKorimo", "Git status\nrm temp\nKorimo"},
         }) {
        focus->target = c.target;
        model.results.set({core::DictationResult{.text = c.text, .original = original}});
        model.pasteLastResult();
        fakes.loop.settle();
        ASSERT_FALSE(fakes.delivery.delivered.empty());
        // Deliveries add up over the cases, so the last one belongs to this case.
        EXPECT_EQ(fakes.delivery.delivered.back().first, c.delivered) << c.text;
        EXPECT_EQ(fakes.delivery.delivered.back().second, focus);
    }
}

TEST_F(AppModelResults, TheOriginalTextReachesThePipelineBeforeItFinishes) {
    model.useOriginal();
    EXPECT_FALSE(RecordingSessionInspector(model).originalRequested()) << "only while a dictation is processed";
    model.start(false);
    fakes.loop.settle();
    auto& pipeline = *fakes.pipelines.back();
    fakes.capture.onSamples(fakes.capture.record(8000, 1), 0.5f);
    model.stop();
    // stop has only queued the finish, so the request can still overtake it. The positions in the
    // pipeline's list of calls then prove the order.
    model.useOriginal();
    EXPECT_EQ(model.status.get(), "Originaltext wird abgeschlossen …");
    fakes.loop.settle();
    const auto original = std::ranges::find(pipeline.calls, "requestOriginal");
    // The position is used in a subtraction next, so a missing call must end the test here.
    ASSERT_NE(original, pipeline.calls.end());
    EXPECT_LT(original - pipeline.calls.begin(), std::ranges::find(pipeline.calls, "finish") - pipeline.calls.begin());
}

TEST_F(AppModelResults, ThePillsLabelAndClick) {
    struct Case {
        PillState state;
        bool quiet;
        bool practiceError;
        const char* label;
    };
    model.status.set("Text verfügbar");
    // An error with quiet feedback shows its status and a hint to click, since no window opened to
    // explain it. Without quiet feedback the label is a fixed prompt, and in success the status
    // follows the action.
    for (const auto& c : std::vector<Case>{
             {PillState::error, true, false, "Text verfügbar Klicken, um den Text zu prüfen."},
             {PillState::error, false, false, "Diktat prüfen"},
             {PillState::success, false, false, "Korimo Direz öffnen: Text verfügbar"},
         }) {
        model.state.set(c.state);
        RecordingSessionInspector(model).setQuietDeliveryFeedback(c.quiet);
        EXPECT_EQ(model.pillActionLabel(), c.label);
    }

    model.state.set(PillState::error);
    model.recoveryFailureTitle.set("Audio zu kurz");
    model.openFromPill();
    EXPECT_EQ(recovery.presentations, std::vector{true});
    // A click on the pill keeps the failure that is being reported, unlike openResults from the
    // menu, which clears it and shows the newest result.
    EXPECT_EQ(model.recoveryFailureTitle.get(), "Audio zu kurz");

    // The pill is still in the error state with a failure title, but a practice error comes first
    // and leads to the practice step.
    RecordingSessionInspector(model).setPracticeError(true);
    model.openFromPill();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_EQ(model.settingsNavigation->value().setupStep, SetupStep::practice);

    model.state.set(PillState::success);
    model.openFromPill();
    EXPECT_EQ(model.settingsNavigation->value().setupStep, SetupStep::practice) << "the practice is still pending";
    model.document.modify([](auto& document) { document.settings.practiceCompleted = true; });
    model.state.set(PillState::success);
    model.openFromPill();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::dictation);
    // The earlier clicks left a setup step in the navigation. It must be gone once the click leads
    // to the dictation section.
    EXPECT_EQ(model.settingsNavigation->value().setupStep, std::nullopt);
}

TEST_F(AppModelResults, ThePracticeResultIsCopiedAsPlainText) {
    // There is no practice result yet, so the clipboard must keep what it had.
    model.copyPracticeResult();
    EXPECT_EQ(fakes.clipboard.contents, "vorher");
    const platform::foundation::UUID id;
    // finish is given the same ID as begin, so the result belongs to the attempt that is open.
    model.practiceFeedback.modify([&](auto& feedback) {
        feedback.begin(id);
        feedback.finish(id, core::DictationResult{.text = "Probe."});
    });
    model.copyPracticeResult();
    EXPECT_EQ(fakes.clipboard.contents, "Probe.");
}

}  // namespace
}  // namespace parlanto::app

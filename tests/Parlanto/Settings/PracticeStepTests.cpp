/*
 * Plays practice dictations through the practice step without recording anything. The tests move
 * the pill state and the practice feedback in the model by hand, as a dictation would, and check
 * the title, buttons, result card and hints that follow. Button clicks are seen either as calls in
 * the fake session or as a step change in the SettingsView.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "Parlanto/Settings/PracticeStep.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

using Phase = core::PracticeFeedback::Phase;

struct PracticeStepTest : ::testing::Test {
    // The step lets a practice start only with the models ready and the microphone granted, so
    // each test begins from a startable state.
    PracticeStepTest() {
        model.modelsReady.set(true);
        model.microphoneGranted.set(true);
    }
    bool shown(QWidget& widget) { return widget.isVisibleTo(&practice); }
    // Several transitions can go into one change, so the step's final display can be tested
    // without checking the stages between.
    void feedback(const std::function<void(core::PracticeFeedback&)>& change) { model.practiceFeedback.modify(change); }

    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView view{model, session, [] {}};
    PracticeStep practice{model, session, view};
    platform::foundation::UUID id;
};

TEST_F(PracticeStepTest, FollowsThePracticeFromStartToResult) {
    EXPECT_EQ(practice.title().text(), QString::fromUtf8("Ein Satz genügt"));
    EXPECT_EQ(practice.primaryButton().text(), "Probediktat starten");
    EXPECT_FALSE(shown(practice.cancelButton()));
    practice.primaryButton().click();

    // The pill state and the practice feedback are separate fields of the model. The test moves
    // both at each stage, since the click itself is only checked as a recorded call.
    model.state.set(PillState::recording);
    feedback([&](auto& value) { value.begin(id); });
    EXPECT_TRUE(shown(practice.listening()));
    EXPECT_EQ(practice.listeningText().text(), QString::fromUtf8("Mikrofon wird gestartet …"));
    // Until the capture is ready the text speaks of the microphone starting; afterwards it shows
    // the elapsed time, so 3 seconds become 00:03.
    model.captureReady.set(true);
    model.elapsed.set(3);
    EXPECT_EQ(practice.listeningText().text(), QString::fromUtf8("Ich höre zu · 00:03"));
    EXPECT_EQ(practice.primaryButton().text(), "Jetzt stoppen");
    EXPECT_TRUE(practice.primaryButton().isEnabled());
    EXPECT_TRUE(shown(practice.cancelButton()));
    practice.primaryButton().click();

    model.state.set(PillState::processing);
    feedback([&](auto& value) { value.processing(id); });
    EXPECT_FALSE(shown(practice.listening()));
    EXPECT_TRUE(shown(practice.processing()));
    EXPECT_EQ(practice.primaryButton().text(), "Noch einmal testen");
    // The label already offers another try, but the button stays disabled while the last recording
    // is processed.
    EXPECT_FALSE(practice.primaryButton().isEnabled());

    model.state.set(PillState::success);
    feedback([&](auto& value) {
        value.finish(id, core::DictationResult{.text = "Dies ist ein kurzer Test.", .usedFallback = true});
    });
    EXPECT_EQ(practice.title().text(), "Diktat erkannt");
    EXPECT_FALSE(shown(practice.processing()));
    EXPECT_FALSE(shown(practice.cancelButton()));
    EXPECT_TRUE(shown(practice.message()));
    EXPECT_TRUE(shown(practice.resultCard()));
    EXPECT_EQ(practice.resultHeading().text(), "Erkannter Text");
    EXPECT_EQ(practice.resultText().text(), "Dies ist ein kurzer Test.");
    EXPECT_TRUE(shown(practice.fallbackNote()));
    practice.resize(700, 500);
    saveScreenshot(practice, "practice-recognized");
    // The same primary button led to both calls: it starts a practice when idle and stops it while
    // recording.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"startPractice", "stop"}));
}

TEST_F(PracticeStepTest, PartialCancelledAndEarlierSuccess) {
    // A failed practice can still carry text. isComplete = false is what turns the heading into
    // "Erkannter Teiltext", and without usedFallback the note stays hidden.
    feedback([&](auto& value) {
        value.begin(id);
        value.fail(id, "Nur ein Teil wurde erkannt.", core::DictationResult{.text = "Dies ist", .isComplete = false});
    });
    EXPECT_EQ(practice.resultHeading().text(), "Erkannter Teiltext");
    EXPECT_FALSE(shown(practice.fallbackNote()));

    const platform::foundation::UUID next;
    // The new practice replaces the partial result, so its cancellation leaves no card behind. No
    // earlier success is shown either, as practiceCompleted is not yet set.
    feedback([&](auto& value) {
        value.begin(next);
        value.cancel(next);
    });
    EXPECT_EQ(practice.message().text(), "Probediktat abgebrochen. Es wurde kein Text eingefügt.");
    EXPECT_FALSE(shown(practice.resultCard()));
    EXPECT_FALSE(shown(practice.earlierSuccess()));

    // An earlier success shows only while no practice of this run has a result.
    model.document.modify([](auto& document) { document.settings.practiceCompleted = true; });
    model.practiceFeedback.set(core::PracticeFeedback{});
    // With the feedback back at its initial value, the stored practiceCompleted flag is all that
    // is left to report.
    EXPECT_TRUE(shown(practice.earlierSuccess()));
}

TEST_F(PracticeStepTest, ReadinessDecidesWhetherAPracticeCanStart) {
    // A normal dictation that records keeps the practice from starting.
    model.state.set(PillState::recording);
    EXPECT_FALSE(practice.primaryButton().isEnabled());
    model.state.set(PillState::ready);
    EXPECT_TRUE(practice.primaryButton().isEnabled());
    EXPECT_FALSE(shown(practice.microphoneButton()));

    // The hint depends on whether a download runs: if so it asks to wait, otherwise it points to
    // the models step.
    model.modelsReady.set(false);
    model.downloading.set(true);
    EXPECT_FALSE(practice.primaryButton().isEnabled());
    EXPECT_EQ(practice.waitingHint().text(), QString::fromUtf8("Die Probe ist möglich, sobald die Modelle geladen sind."));
    model.downloading.set(false);
    EXPECT_EQ(practice.waitingHint().text(), QString::fromUtf8("Lade zuerst die Modelle im Schritt „Modelle“."));

    model.microphoneGranted.set(false);
    // The models are still missing here, yet the missing microphone comes first: its button takes
    // the place of the hint.
    EXPECT_FALSE(shown(practice.waitingHint()));
    practice.microphoneButton().click();
    EXPECT_EQ(view.step(), SetupStep::permissions);
}

}  // namespace
}  // namespace parlanto::app

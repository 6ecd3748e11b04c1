/*
 * Tests how the setup leads through its six steps. The first test checks the pure function that
 * picks the primary button's title, state and target; the others check the same button, the step
 * indicators, the download display and the accessible texts inside a SettingsView. The current
 * step lives in the view, while what is done or still missing comes from the model, so the tests
 * change one or the other and read the widgets. Finishing the setup is seen as a call in the fake
 * session.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/Settings/PracticeStep.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/SetupSteps.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

using Phase = core::PracticeFeedback::Phase;

TEST(SetupPrimaryButton, ChosenByStepPracticeAndWhatIsPending) {
    // The first four fields are the inputs and the last three the expected button. An empty
    // pending means that nothing is left to do; an empty goesTo means that the click leads to no
    // step.
    struct Case {
        SetupStep step;
        Phase phase;
        std::optional<SetupStep> pending;
        bool canComplete;
        std::string title;
        bool enabled;
        std::optional<SetupStep> goesTo;
    };
    using enum SetupStep;
    // Until a practice is recognized, the button reads "Weiter" and goes to the next step whatever
    // is pending: with permissions pending, a failed practice still leads to switchover. Once it
    // is recognized, the target is the pending step itself, such as permissions or models. On
    // switchover the button has no target, and canComplete alone decides whether it is enabled.
    const std::vector<Case> cases{
        {models, Phase::idle, models, false, "Weiter", true, wispr},
        {practice, Phase::idle, practice, false, "Weiter", true, switchover},
        {practice, Phase::failed, permissions, false, "Weiter", true, switchover},
        {practice, Phase::recognized, permissions, false, "Bedienungshilfen freigeben", true, permissions},
        {practice, Phase::recognized, switchover, true, "Weiter zum Wispr-Flow-Wechsel", true, switchover},
        {practice, Phase::recognized, std::nullopt, true, "Zum Diktieren", true, std::nullopt},
        {practice, Phase::recognized, models, false, "Zum Diktieren", true, models},
        {switchover, Phase::recognized, std::nullopt, false, "Einrichtung abschließen", false, std::nullopt},
        {switchover, Phase::idle, switchover, true, "Einrichtung abschließen", true, std::nullopt},
    };
    for (const auto& test : cases) {
        const auto button = setupPrimaryButton(test.step, test.phase, test.pending, test.canComplete);
        EXPECT_EQ(button.title, test.title) << stepNumber(test.step);
        EXPECT_EQ(button.enabled, test.enabled) << stepNumber(test.step);
        EXPECT_EQ(button.goesTo, test.goesTo) << stepNumber(test.step);
    }
}

struct SetupStepsTest : ::testing::Test {
    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView view{model, session, [] {}};
    // Refers to the steps owned by the view, so it has to be declared after the view.
    SetupSteps& steps = view.setupSteps();
};

TEST_F(SetupStepsTest, StepsMoveByIndicatorsBackAndNext) {
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::setup});
    EXPECT_EQ(view.step(), SetupStep::models);
    // Models is the first step, so there is nothing to go back to.
    EXPECT_FALSE(steps.backButton().isVisibleTo(&steps));
    EXPECT_TRUE(steps.stepPage(SetupStep::models).parentWidget()->isVisibleTo(&steps));
    steps.primaryButton().click();
    EXPECT_EQ(view.step(), SetupStep::wispr);
    EXPECT_TRUE(steps.backButton().isVisibleTo(&steps));
    // No step is locked.
    steps.indicator(SetupStep::switchover).click();
    EXPECT_EQ(view.step(), SetupStep::switchover);
    EXPECT_EQ(steps.primaryButton().text(), QString::fromUtf8("Einrichtung abschließen"));
    // A jump to the last step does not bypass the requirements: nothing has been granted, loaded
    // or practised, so the setup cannot be finished.
    EXPECT_FALSE(steps.primaryButton().isEnabled());
    steps.backButton().click();
    EXPECT_EQ(view.step(), SetupStep::practice);
    EXPECT_FALSE(steps.stepPage(SetupStep::switchover).parentWidget()->isVisibleTo(&steps));
}

// A dimmed button tells a screen reader what the view shows about it: what the setup still
// lacks, or what the practice waits for.
TEST_F(SetupStepsTest, DisabledButtonsSayWhatIsMissing) {
    // Built by the test on the same model, so that its button can be checked while the view shows
    // the switchover step.
    PracticeStep practice{model, session, view};
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::setup, .setupStep = SetupStep::switchover});
    struct Case {
        std::function<void()> change;
        QString finishWhyNot;
        bool practiceEnabled;
        QString practiceWhyNot;
    };
    // The changes add up: each case runs on the state left by the ones before, so their order
    // matters. In the third case, for example, the microphone is still granted from the second,
    // and loading the models is all the practice was waiting for.
    const std::vector<Case> cases{
        {[] {},
         "Zum Abschluss fehlt noch: Modelle laden, Mikrofon und Bedienungshilfen freigeben, ein erfolgreiches Probediktat.",
         false, "Mikrofon freigeben"},
        {[&] { model.microphoneGranted.set(true); },
         "Zum Abschluss fehlt noch: Modelle laden, Bedienungshilfen freigeben, ein erfolgreiches Probediktat.", false,
         QString::fromUtf8("Lade zuerst die Modelle im Schritt „Modelle“.")},
        {[&] { model.modelsReady.set(true); },
         "Zum Abschluss fehlt noch: Bedienungshilfen freigeben, ein erfolgreiches Probediktat.", true, ""},
        // A dictation that records keeps the practice from starting; the view says nothing of it.
        {[&] { model.state.set(PillState::recording); },
         "Zum Abschluss fehlt noch: Bedienungshilfen freigeben, ein erfolgreiches Probediktat.", false, ""},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        cases[index].change();
        // Asks for what a screen reader would get, the disabled state and the description, and not
        // for the widget's own properties.
        auto* finish = QAccessible::queryAccessibleInterface(&steps.primaryButton());
        // Holds in all four cases, since none of them grants accessibility or completes a
        // practice.
        EXPECT_TRUE(finish->state().disabled) << index;
        EXPECT_EQ(finish->text(QAccessible::Description), cases[index].finishWhyNot) << index;
        auto* start = QAccessible::queryAccessibleInterface(&practice.primaryButton());
        EXPECT_EQ(start->state().disabled, !cases[index].practiceEnabled) << index;
        // Only one reason is given at a time, the microphone before the models: the first case
        // lacks both and names the microphone.
        EXPECT_EQ(start->text(QAccessible::Description), cases[index].practiceWhyNot) << index;
    }
}

TEST_F(SetupStepsTest, IndicatorsAndStatusFollowTheModel) {
    EXPECT_EQ(steps.indicator(SetupStep::models).accessibleName(), "Schritt 1: Modelle");
    model.modelsReady.set(true);
    EXPECT_EQ(steps.indicator(SetupStep::models).accessibleName(), "Schritt 1: Modelle, erledigt");
    // The permissions step gets no "erledigt" yet, as neither right has been granted.
    EXPECT_EQ(steps.indicator(SetupStep::permissions).accessibleName(), "Schritt 4: Freigaben");
    EXPECT_FALSE(steps.completed().isVisibleTo(&steps));

    // Both flags are stored in the document; the models and the two grants are separate fields.
    // The completed note is checked after all of them are set.
    model.document.modify([](auto& document) {
        document.settings.onboardingComplete = true;
        document.settings.practiceCompleted = true;
    });
    model.microphoneGranted.set(true);
    model.accessibilityGranted.set(true);
    EXPECT_TRUE(steps.completed().isVisibleTo(&steps));
    view.setStep(SetupStep::practice);
    // Being complete is not enough for this button: it is offered on switchover but not on
    // practice.
    EXPECT_FALSE(steps.toDictation().isVisibleTo(&steps));
    view.setStep(SetupStep::switchover);
    EXPECT_TRUE(steps.toDictation().isVisibleTo(&steps));
    EXPECT_TRUE(steps.primaryButton().isEnabled());
    view.resize(1120, 860);
    // The view starts on the overview, so the setup has to be selected for the picture. The
    // request names no step, which keeps switchover.
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::setup});
    saveScreenshot(view, "setup-switchover");

    steps.primaryButton().click();
    // The click is passed on to the session, which does the completing.
    EXPECT_EQ(session.calls, std::vector<std::string>{"completeSetup"});
    steps.toDictation().click();
    EXPECT_EQ(view.section(), SettingsSection::dictation);
}

// The view begins on the models step, so the progress is hidden there first and appears once
// another step is chosen. Ending the download hides it again.
TEST_F(SetupStepsTest, TheDownloadShowsOnEveryStepButTheModels) {
    model.downloading.set(true);
    model.downloadFraction.set(0.25);
    model.downloadLabel.set("Spracherkennung: 150 MB von 600 MB");
    EXPECT_FALSE(steps.downloadProgress().isVisibleTo(&steps));
    view.setStep(SetupStep::language);
    EXPECT_TRUE(steps.downloadProgress().isVisibleTo(&steps));
    // indexOf gives -1 when the text is not found, so this only asks for the amount to appear
    // somewhere in the label.
    EXPECT_NE(steps.downloadProgress().findChild<QLabel*>()->text().indexOf("150 MB"), -1);
    model.downloading.set(false);
    EXPECT_FALSE(steps.downloadProgress().isVisibleTo(&steps));
}

TEST_F(SetupStepsTest, ARecognisedPracticeLeadsToWhatIsPending) {
    view.setStep(SetupStep::practice);
    model.modelsReady.set(true);
    model.microphoneGranted.set(true);
    const platform::foundation::UUID id;
    // begin and finish take the same id, which ties the result to the practice that was started.
    model.practiceFeedback.modify([&](auto& feedback) {
        feedback.begin(id);
        feedback.finish(id, core::DictationResult{.text = "Dies ist ein Test."});
    });
    model.document.modify([](auto& document) { document.settings.practiceCompleted = true; });
    // Stops the test here if the feedback did not take the result, since the button's title below
    // depends on this phase.
    ASSERT_EQ(model.practiceFeedback->phase(), Phase::recognized);
    // Models, microphone and practice are done, so the missing accessibility grant is what is
    // pending.
    EXPECT_EQ(steps.primaryButton().text(), "Bedienungshilfen freigeben");
    steps.primaryButton().click();
    EXPECT_EQ(view.step(), SetupStep::permissions);
    // The button only leads to the permissions step; requesting the right is left to the buttons
    // there.
    EXPECT_TRUE(session.calls.empty());
}

}  // namespace
}  // namespace parlanto::app

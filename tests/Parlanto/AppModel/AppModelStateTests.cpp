/*
 * Checks how the model turns its flags into a state, a status text and a hotkey set-up, and how a
 * running session, an error or quitting changes that result. The tests never launch the model;
 * they assign its fields directly and then rely on its observers or call an update method.
 * FakeHotkey, FakePill and FakeRecovery record what the model decided, and
 * RecordingSessionInspector puts it into a session without a real recording. Conflict detection,
 * setup steps and pausing are tested on the same flags.
 */
#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/AppModel/RecordingSessionInspector.hpp"

namespace parlanto::app {
namespace {

using core::Shortcut;
using core::ShortcutBindings;
using platform::foundation::UUID;

class AppModelState : public ::testing::Test {
protected:
    // Start-up done, models loaded, both permissions granted.
    void makeReady() {
        // Sets the inputs only. The tests then trigger the derivation themselves, with
        // updateHotkey, a document change or dismissError.
        model.loading = false;
        model.modelsReady.set(true);
        model.microphoneGranted.set(true);
        model.accessibilityGranted.set(true);
    }
    void makeConflict() {
        model.wisprRunning.set(true);
        model.document.modify([](auto& document) { document.settings.importedWisprShortcut = true; });
    }

    FakeServices fakes;
    // Refers into fakes and so has to be declared after it.
    FakeHotkey& hotkey = fakes.hotkey;
    AppModel model{fakes.services()};
};

TEST_F(AppModelState, IdleDerivation) {
    struct Case {
        const char* name;
        bool models, microphone, accessibility, conflict, paused, capture, preparing, loading;
        PillState state;
        const char* status;
        bool enabled;
    };
    // The rows fix an order of precedence. Loading wins over conflict and pause, a conflict wins
    // over pause, and missing models are reported before missing permissions. Preparing counts as
    // loading only while the models are missing: with models present the state stays ready.
    // Recording a shortcut leaves the state alone and just switches the hotkey off.
    const std::vector<Case> cases{
        {"everything ready", true, true, true, false, false, false, false, false, PillState::ready,
         "Bereit zum Diktieren", true},
        {"microphone refused", true, false, true, false, false, false, false, false, PillState::needsSetup,
         "Mikrofon freigeben", false},
        {"accessibility refused", true, true, false, false, false, false, false, false, PillState::needsSetup,
         "Bedienungshilfen freigeben", false},
        {"models missing", false, true, true, false, false, false, false, false, PillState::needsSetup,
         "Modelle einrichten", false},
        {"models missing, nothing granted", false, false, false, false, false, false, false, false,
         PillState::needsSetup, "Modelle einrichten", false},
        {"paused", true, true, true, false, true, false, false, false, PillState::paused,
         "Tastenkürzel ausgeschaltet", false},
        {"paused during a conflict", true, true, true, true, true, false, false, false, PillState::conflict,
         "Wispr Flow läuft. Bitte den Wechsel abschließen.", false},
        {"preparing", false, false, false, true, true, false, true, false, PillState::loading,
         "Modelle werden geladen", false},
        {"starting up", true, true, true, true, false, false, false, true, PillState::loading,
         "Modelle werden geladen", false},
        {"ready while preparing again", true, true, true, false, false, false, true, false, PillState::ready,
         "Bereit zum Diktieren", true},
        {"recording a shortcut", true, true, true, false, false, true, false, false, PillState::ready,
         "Bereit zum Diktieren", false},
        {"recording a shortcut without microphone", true, false, true, false, false, true, false, false,
         PillState::needsSetup, "Mikrofon freigeben", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // These shadow the fixture's members, so no row starts with flags or hotkey settings left
        // by the one before.
        FakeServices fakes;
        FakeHotkey& hotkey = fakes.hotkey;
        AppModel model{fakes.services()};
        model.loading = each.loading;
        model.shortcutCapture.set(each.capture);
        model.modelsReady.set(each.models);
        model.microphoneGranted.set(each.microphone);
        model.accessibilityGranted.set(each.accessibility);
        model.preparing.set(each.preparing);
        model.wisprRunning.set(each.conflict);
        model.document.modify([&](auto& document) {
            // With the imported flag set in every row, a conflict depends on wisprRunning alone.
            document.settings.importedWisprShortcut = true;
            document.settings.paused = each.paused;
        });
        // The assignments above may already have installed the hotkey through observers. After the
        // reset the count covers just the call below.
        hotkey.installs = 0;
        model.updateHotkey();
        EXPECT_EQ(model.state.get(), each.state);
        EXPECT_EQ(model.status.get(), each.status);
        EXPECT_EQ(hotkey.enabled, each.enabled);
        // A hotkey that ends up disabled must not be installed at all.
        EXPECT_EQ(hotkey.installs > 0, each.enabled);
        EXPECT_EQ(model.conflict(), each.conflict);
    }
}

TEST_F(AppModelState, SessionStatesKeepStateAndStatusButRefreshTheShortcut) {
    makeReady();
    const ShortcutBindings bindings{.cancel = {{.keyCode = 53}}};
    model.document.modify([&](auto& document) {
        document.settings.shortcut = {.keyCode = 3, .modifiers = Shortcut::command};
        document.settings.shortcutBindings = bindings;
    });
    RecordingSessionInspector session(model);
    session.pretendRunning();
    // Set by hand, since the inspector supplies the session and the test wants to see that
    // updateHotkey keeps this state and status instead of deriving ready.
    model.state.set(PillState::recording);
    model.status.set("Aufnahme");
    model.updateHotkey();
    EXPECT_EQ(model.state.get(), PillState::recording);
    EXPECT_EQ(model.status.get(), "Aufnahme");
    // The session protects the state and the status, not the shortcut: the one from the document
    // still reaches the hotkey.
    EXPECT_EQ(hotkey.shortcut, (Shortcut{.keyCode = 3, .modifiers = Shortcut::command}));
    EXPECT_EQ(hotkey.bindings, bindings);
    EXPECT_TRUE(hotkey.enabled);
    EXPECT_TRUE(hotkey.cancellationEnabled);

    // While recording, both the shortcut and cancelling were on. During processing a new dictation
    // gesture is refused and only cancelling remains.
    model.state.set(PillState::processing);
    model.updateHotkey();
    EXPECT_FALSE(hotkey.enabled);
    EXPECT_TRUE(hotkey.cancellationEnabled);

    // Escape belongs to the practice step during a practice dictation.
    session.pretendRunning(true);
    model.updateHotkey();
    EXPECT_FALSE(hotkey.cancellationEnabled);
    // Back to an ordinary session, in which cancelling was on a moment ago. Recording a shortcut
    // and then a missing accessibility permission must each keep it off.
    session.pretendRunning();
    model.shortcutCapture.set(true);
    EXPECT_FALSE(hotkey.cancellationEnabled);
    model.shortcutCapture.set(false);
    model.accessibilityGranted.set(false);
    model.updateHotkey();
    EXPECT_FALSE(hotkey.cancellationEnabled);

    // The bindings are optional in the document. Without a value the hotkey gets default ones, and
    // the document change alone passes them on, with no call to updateHotkey.
    model.document.modify([](auto& document) { document.settings.shortcutBindings.reset(); });
    EXPECT_EQ(hotkey.bindings, ShortcutBindings());
}

TEST_F(AppModelState, QuittingSwitchesEverythingOff) {
    makeReady();
    model.updateHotkey();
    // The inspector is a temporary, but the session it pretends stays in the model.
    RecordingSessionInspector(model).pretendRunning();
    model.state.set(PillState::recording);
    // The hotkey was on until here, so the checks below see it being switched off rather than
    // never switched on.
    model.quitting = true;
    model.updateHotkey();
    EXPECT_FALSE(hotkey.enabled);
    EXPECT_FALSE(hotkey.cancellationEnabled);
    // Quitting does not derive a new state; the recording one is left as it was.
    EXPECT_EQ(model.state.get(), PillState::recording);
}

TEST_F(AppModelState, ObserversRunAfterAssignmentsOnly) {
    const auto untouched = hotkey.bindings;
    EXPECT_EQ(model.state.get(), PillState::loading);
    EXPECT_EQ(model.status.get(), "Einrichtung abschließen");
    EXPECT_EQ(hotkey.bindings, untouched);
    // Construction derives nothing: state and status still have their initial values and no hotkey
    // was installed.
    EXPECT_EQ(hotkey.installs, 0);

    // An assignment of the same document still re-derives readiness.
    makeReady();
    model.document.set(core::ExportDocument());
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_EQ(hotkey.bindings, ShortcutBindings());

    FakePill pill;
    model.pill = &pill;
    // Setting the state is enough to show the pill; updatePillVisibility is not called here.
    model.state.set(PillState::recording);
    EXPECT_TRUE(pill.visible);
}

TEST_F(AppModelState, ShortcutConflictWithWisprFlow) {
    const Shortcut ours{.keyCode = 49, .modifiers = Shortcut::control | Shortcut::option};
    const Shortcut fn{.modifiers = Shortcut::function};
    struct Case {
        const char* name;
        bool running;
        bool imported;
        std::optional<ShortcutBindings> ourBindings;
        std::optional<Shortcut> theirs;
        ShortcutBindings theirBindings;
        bool conflict;
    };
    // Wispr Flow must be running for a conflict. Then an imported shortcut is enough, even if it
    // differs by now; otherwise one of our shortcuts, main or binding, has to equal one of theirs.
    // Equal means key and modifiers: control with key 49 does not match control and option with
    // key 49, nor does key 48 with the same modifiers. A shortcut made of modifiers alone can
    // match too, but not a main shortcut that is unknown.
    const std::vector<Case> cases{
        {"not running, imported shortcut", false, true, {}, ours, {}, false},
        {"not running, same shortcut", false, false, {}, ours, {}, false},
        {"running, imported shortcut that differs", true, true, {}, fn, {}, true},
        {"running, same main shortcut", true, false, {}, ours, {}, true},
        {"running, our main is their hands-free", true, false, {}, std::nullopt, {.handsFree = {ours}}, true},
        {"running, our binding is their main", true, false, ShortcutBindings{.pasteLast = {fn}}, fn, {}, true},
        {"running, other modifiers", true, false, {}, Shortcut{.keyCode = 49, .modifiers = Shortcut::control}, {},
         false},
        {"running, other key", true, false, {}, Shortcut{.keyCode = 48, .modifiers = ours.modifiers}, {}, false},
        {"running, nothing known of theirs", true, false, ShortcutBindings{.holdExtras = {fn}}, std::nullopt, {},
         false},
        {"running, modifier-only shortcuts alike", true, false, ShortcutBindings{.holdExtras = {fn}}, std::nullopt,
         {.copyLast = {fn}}, true},
    };
    for (const auto& each : cases) {
        FakeServices fakes;
        AppModel model{fakes.services()};
        model.wisprRunning.set(each.running);
        model.document.modify([&](auto& document) {
            document.settings.shortcut = ours;
            document.settings.shortcutBindings = each.ourBindings;
            document.settings.importedWisprShortcut = each.imported;
        });
        // Their shortcuts come from the import preview, so without a preview only the imported
        // flag can reveal a conflict.
        model.importPreview.modify([&](auto& preview) {
            preview.shortcut = each.theirs;
            preview.shortcutBindings = each.theirBindings;
        });
        EXPECT_EQ(model.conflict(), each.conflict) << each.name;
    }
}

TEST_F(AppModelState, PendingSetupStep) {
    struct Case {
        const char* name;
        bool models, downloading, microphone, accessibility, practiced, conflict;
        std::optional<SetupStep> step;
    };
    // Steps are asked for in the order models, permissions, practice, switchover. A running
    // download lets the user move on: with the microphone missing the step is permissions, not
    // models. Practice stays pending until the models are there, even if the practice flag is
    // already set, as the fourth row shows.
    const std::vector<Case> cases{
        {"nothing done", false, false, false, false, false, false, SetupStep::models},
        {"downloading, microphone missing", false, true, false, true, false, false, SetupStep::permissions},
        {"accessibility missing", true, false, true, false, true, false, SetupStep::permissions},
        {"downloading, permissions granted", false, true, true, true, true, false, SetupStep::practice},
        {"not practised", true, false, true, true, false, false, SetupStep::practice},
        {"all done", true, false, true, true, true, false, std::nullopt},
        {"all done, Wispr Flow still conflicts", true, false, true, true, true, true, SetupStep::switchover},
    };
    for (const auto& each : cases) {
        FakeServices fakes;
        AppModel model{fakes.services()};
        model.modelsReady.set(each.models);
        model.downloading.set(each.downloading);
        model.microphoneGranted.set(each.microphone);
        model.accessibilityGranted.set(each.accessibility);
        model.wisprRunning.set(each.conflict);
        model.document.modify([&](auto& document) {
            document.settings.practiceCompleted = each.practiced;
            document.settings.importedWisprShortcut = true;
        });
        EXPECT_EQ(model.pendingSetupStep(), each.step) << each.name;
        // Stricter than the pending step in one way and looser in another: a download in progress
        // does not count as models, and a conflict does not prevent completion.
        EXPECT_EQ(model.canCompleteSetup(), each.models && each.microphone && each.accessibility && each.practiced)
            << each.name;
    }
}

TEST_F(AppModelState, SetupStepsDone) {
    EXPECT_TRUE(model.setupStepDone(SetupStep::wispr));
    // Without Wispr Flow installed there is nothing to import and the step counts as done. Once it
    // is installed, either an import revision above 0 or an available undo completes the step.
    model.wisprInstalled.set(true);
    EXPECT_FALSE(model.setupStepDone(SetupStep::wispr));
    model.importRevision.set(1);
    EXPECT_TRUE(model.setupStepDone(SetupStep::wispr));
    // Back to 0, so that the undo flag alone has to complete the step.
    model.importRevision.set(0);
    model.canUndoImport.set(true);
    EXPECT_TRUE(model.setupStepDone(SetupStep::wispr));

    EXPECT_TRUE(model.setupStepDone(SetupStep::language));
    // The initial document already has a language, so the step is open only after the list is
    // emptied.
    model.document.modify([](auto& document) { document.settings.languages.clear(); });
    EXPECT_FALSE(model.setupStepDone(SetupStep::language));

    model.microphoneGranted.set(true);
    // One permission of the two is not enough.
    EXPECT_FALSE(model.setupStepDone(SetupStep::permissions));
    model.accessibilityGranted.set(true);
    EXPECT_TRUE(model.setupStepDone(SetupStep::permissions));

    // An explicit practice flag wins over the completed onboarding.
    model.document.modify([](auto& document) {
        document.settings.onboardingComplete = true;
        document.settings.practiceCompleted = false;
    });
    EXPECT_FALSE(model.setupStepDone(SetupStep::practice));
    // The practice flag has three states. True or false decides by itself; without a value the
    // completed onboarding counts as practised.
    model.document.modify([](auto& document) { document.settings.practiceCompleted.reset(); });
    EXPECT_TRUE(model.setupStepDone(SetupStep::practice));

    EXPECT_TRUE(model.setupStepDone(SetupStep::switchover));
    model.wisprRunning.set(true);
    EXPECT_FALSE(model.setupStepDone(SetupStep::switchover));
}

TEST_F(AppModelState, DictationGesturesAndDurationLabel) {
    // Success and error accept a gesture, so a new dictation can follow without waiting for the
    // idle state.
    const std::vector<std::pair<PillState, bool>> accepted{
        {PillState::ready, true},       {PillState::recording, true}, {PillState::success, true},
        {PillState::error, true},       {PillState::processing, false}, {PillState::paused, false},
        {PillState::loading, false},    {PillState::needsSetup, false}, {PillState::conflict, false}};
    for (const auto& [state, accepts] : accepted) {
        model.state.set(state);
        EXPECT_EQ(model.acceptsDictationGesture(), accepts) << rawValue(state);
    }
    model.state.set(PillState::error);
    // The error state accepts gestures only after its session has ended.
    RecordingSessionInspector(model).pretendRunning();
    EXPECT_FALSE(model.acceptsDictationGesture());

    // Seconds are cut off, not rounded: 59.99 gives 00:59, and 75.4 gives 1 minute and 15 seconds.
    for (const auto& [seconds, label] : std::vector<std::pair<double, std::string>>{
             {0, "00:00"}, {59.99, "00:59"}, {75.4, "01:15"}, {600, "10:00"}, {3599, "59:59"}}) {
        model.elapsed.set(seconds);
        EXPECT_EQ(model.durationLabel(), label);
    }
}

TEST_F(AppModelState, PillShowsDuringSessionsAndErrorsWithoutRecovery) {
    FakePill pill;
    FakeRecovery recovery;
    model.pill = &pill;
    for (auto state : {PillState::recording, PillState::processing, PillState::success}) {
        model.state.set(state);
        EXPECT_TRUE(pill.visible) << rawValue(state);
    }
    model.state.set(PillState::ready);
    EXPECT_FALSE(pill.visible);
    model.state.set(PillState::error);
    EXPECT_TRUE(pill.visible);
    // The recovery window is visible from the start and takes over showing the error, so the pill
    // hides. Assigning the pointer notifies nobody, which is why the update is called by hand here
    // and after the next changes.
    model.recoveryWindow = &recovery;
    model.updatePillVisibility();
    EXPECT_FALSE(pill.visible);
    recovery.visible = false;
    model.updatePillVisibility();
    EXPECT_TRUE(pill.visible);
    // The state is still error and the recovery window hidden, which showed the pill just now.
    // Quitting overrides that.
    model.quitting = true;
    model.updatePillVisibility();
    EXPECT_FALSE(pill.visible);
    // The panel is only ordered when its visibility changes.
    const auto orders = pill.shows + pill.hides;
    model.updatePillVisibility();
    EXPECT_EQ(pill.shows + pill.hides, orders);
}

TEST_F(AppModelState, DismissErrorReturnsToIdleOnlyWithoutSession) {
    makeReady();
    FakeRecovery recovery;
    model.recoveryWindow = &recovery;
    RecordingSessionInspector session(model);
    // With a session still running, dismissing clears the message but leaves the state and the
    // recovery window to the session.
    session.pretendRunning();
    model.state.set(PillState::error);
    model.errorMessage.set("Fehler");
    model.dismissError();
    EXPECT_EQ(model.state.get(), PillState::error);
    EXPECT_FALSE(model.errorMessage.get());
    EXPECT_EQ(recovery.closes, 0);

    session.pretendEnded();
    // Now the idle state is derived again from the flags of makeReady, and the recovery window is
    // closed once.
    model.dismissError();
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_EQ(model.status.get(), "Bereit zum Diktieren");
    EXPECT_EQ(recovery.closes, 1);
}

TEST_F(AppModelState, TogglePauseCancelsAndResumes) {
    makeReady();
    model.updateHotkey();
    const UUID practice;
    RecordingSessionInspector session(model);
    // The session and the feedback below share this id, so that cancelling the session can be
    // matched to the practice attempt.
    session.pretendRunning(true, nullptr, practice);
    model.practiceFeedback.modify([&](auto& feedback) { feedback.begin(practice); });
    model.state.set(PillState::recording);

    // Pausing ends the session before it derives the state; a session left running would keep
    // recording in place of paused.
    model.togglePause();
    EXPECT_TRUE(model.document->settings.paused);
    EXPECT_EQ(model.state.get(), PillState::paused);
    EXPECT_EQ(model.status.get(), "Tastenkürzel ausgeschaltet");
    EXPECT_FALSE(model.sessionID());
    EXPECT_FALSE(model.sessionID());
    EXPECT_EQ(model.practiceFeedback->phase(), core::PracticeFeedback::Phase::cancelled);
    EXPECT_FALSE(hotkey.enabled);
    // At least one, because the number of resets on the way is not part of the contract.
    EXPECT_GE(hotkey.resets, 1);

    model.togglePause();
    EXPECT_FALSE(model.document->settings.paused);
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_TRUE(hotkey.enabled);

    // Resuming clears an error left without a session.
    model.document.modify([](auto& document) { document.settings.paused = true; });
    model.state.set(PillState::error);
    model.errorMessage.set("Fehler");
    model.togglePause();
    EXPECT_EQ(model.state.get(), PillState::ready);
    EXPECT_FALSE(model.errorMessage.get());
}

TEST_F(AppModelState, MarkSetupCompleteUnpauses) {
    makeReady();
    model.document.modify([](auto& document) { document.settings.paused = true; });
    // The document change alone led to paused. The next call has to lift that, or the user would
    // finish the setup with the shortcut switched off.
    EXPECT_EQ(model.state.get(), PillState::paused);
    model.markSetupComplete();
    EXPECT_TRUE(model.document->settings.onboardingComplete);
    EXPECT_FALSE(model.document->settings.paused);
    EXPECT_EQ(model.state.get(), PillState::ready);
    // Finishing the setup counts as practised, although the test never set the practice flag.
    EXPECT_TRUE(model.practiceComplete());
}

}  // namespace
}  // namespace parlanto::app

/*
 * Works out what the application shows and accepts from the document, the permissions, the models
 * and the session. updateHotkey is the centre: it sets up the shortcut and, outside a dictation,
 * picks the idle state and its status text. The setup queries read the same values to find the
 * step still open. Methods that leave an error or complete the setup end in updateHotkey, so that
 * state, text and shortcut fit together again.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

namespace {

// States that belong to a dictation or its outcome. updateHotkey does not replace them with an
// idle state, so a success or an error stays until other code changes it.
bool isSessionState(PillState state) {
    return state == PillState::recording || state == PillState::processing || state == PillState::success ||
           state == PillState::error;
}

}  // namespace

// Brings the shortcut, the idle state and the status text in line with the current values. It can
// be called again at any time, since it works everything out anew.
void AppModel::updateHotkey() {
    if (quitting) {
        hotkey_.setEnabled(false);
        hotkey_.setCancellationEnabled(false);
        return;
    }
    const auto current = state.get();
    // A practice dictation is never cancelled by the global Escape.
    hotkey_.setCancellationEnabled(sessionID() && !session_.isPractice() &&
                                   (current == PillState::recording || current == PillState::processing) &&
                                   accessibilityGranted.get() && !shortcutCapture.get());
    const auto& settings = document->settings;
    hotkey_.setShortcut(settings.shortcut);
    hotkey_.setBindings(settings.shortcutBindings.value_or(core::ShortcutBindings{}));

    // Recording a shortcut only switches the shortcut off: the application stays ready, and the
    // page that records it does not turn into a setup request.
    const bool ready = modelsReady.get() && microphoneGranted.get() && accessibilityGranted.get() && !conflict() &&
                       !settings.paused;
    const bool listening = ready && !shortcutCapture.get();
    if (listening) {
        // Judged by the state before this call; the last line corrects it when the state becomes
        // ready below.
        hotkey_.setEnabled(acceptsDictationGesture());
        hotkey_.install();
    } else {
        hotkey_.setEnabled(false);
    }
    if (isSessionState(current)) return;

    // Stays in place for the last three branches, which differ only in the text naming what is
    // missing.
    PillState idle = PillState::needsSetup;
    std::string text;
    if (ready) {
        idle = PillState::ready;
        text = "Bereit zum Diktieren";
    } else if (preparing.get() || checkingModels.get() || loading) {
        // The order of the branches sets the priority: while models load, neither a conflict nor a
        // pause is reported.
        idle = PillState::loading;
        text = "Modelle werden geladen";
    } else if (conflict()) {
        idle = PillState::conflict;
        text = "Wispr Flow läuft. Bitte den Wechsel abschließen.";
    } else if (settings.paused) {
        idle = PillState::paused;
        text = "Tastenkürzel ausgeschaltet";
    } else if (!modelsReady.get()) {
        text = "Modelle einrichten";
    } else if (microphoneGranted.get()) {
        // Models, conflict and pause are ruled out by now, so with the microphone granted only
        // accessibility can be missing.
        text = "Bedienungshilfen freigeben";
    } else {
        text = "Mikrofon freigeben";
    }
    if (state.get() != idle) state.set(idle);
    if (status.get() != text) status.set(text);
    // Repeated because the state may have just changed. Coming from loading, the call above
    // refused the gesture; now that the state is ready, the shortcut has to be switched on.
    hotkey_.setEnabled(listening);
}

void AppModel::updatePillVisibility() {
    const auto current = state.get();
    // An error is shown either by the recovery window or by the pill, not by both.
    const bool recoveryShown = recoveryWindow && recoveryWindow->isVisible();
    const bool visible = !quitting && (current == PillState::recording || current == PillState::processing ||
                                       current == PillState::success || (current == PillState::error && !recoveryShown));
    if (!pill || pill->isVisible() == visible) return;
    if (visible) {
        pill->show();
    } else {
        pill->hide();
    }
}

bool AppModel::acceptsDictationGesture() const {
    switch (state.get()) {
    case PillState::ready:
    case PillState::recording:
    case PillState::success: return true;
    // An error lets a new dictation start only once the failed session has no id any more.
    case PillState::error: return !sessionID();
    default: return false;
    }
}

// True when Wispr Flow runs and both applications would react to the same keys. An imported
// shortcut counts as shared without a comparison; otherwise one match is enough, as with ours {A,
// B} and theirs {B, C}.
bool AppModel::conflict() const {
    if (!wisprRunning.get()) return false;
    const auto& settings = document->settings;
    if (settings.importedWisprShortcut) return true;
    std::vector<core::Shortcut> ours{settings.shortcut};
    if (settings.shortcutBindings) std::ranges::copy(settings.shortcutBindings->all(), std::back_inserter(ours));
    std::vector<core::Shortcut> theirs = importPreview->shortcutBindings.all();
    if (importPreview->shortcut) theirs.push_back(*importPreview->shortcut);
    return std::ranges::any_of(ours, [&](const auto& shortcut) { return std::ranges::find(theirs, shortcut) != theirs.end(); });
}

bool AppModel::practiceComplete() const {
    const auto& settings = document->settings;
    // Without a stored practice flag, a completed setup counts as practised.
    return settings.practiceCompleted.value_or(settings.onboardingComplete);
}

bool AppModel::canCompleteSetup() const {
    return core::PracticeSession::canFinish(modelsReady.get(), microphoneGranted.get(), accessibilityGranted.get(),
                                            practiceComplete());
}

bool AppModel::canImportWispr() const {
    return !loading && importPreviewLoaded.get() && !importRefreshing.get() && !importing.get();
}

// Returns the first step that still needs the user, or none when all is done. Models that are
// being downloaded, prepared or checked are passed over, so the user can go on with the
// permissions meanwhile.
std::optional<SetupStep> AppModel::pendingSetupStep() const {
    if (!modelsReady.get() && !downloading.get() && !preparing.get() && !checkingModels.get()) return SetupStep::models;
    if (!microphoneGranted.get() || !accessibilityGranted.get()) return SetupStep::permissions;
    if (modelsReady.get() && practiceComplete()) {
        // Asked last, so the switch comes up only when dictation could otherwise work.
        if (conflict()) return SetupStep::switchover;
        return std::nullopt;
    }
    return SetupStep::practice;
}

bool AppModel::setupStepDone(SetupStep step) const {
    switch (step) {
    case SetupStep::models: return modelsReady.get();
    // Done when there is nothing to import from, when an import can be undone, or when one has
    // succeeded since the counter was 0.
    case SetupStep::wispr: return !wisprInstalled.get() || canUndoImport.get() || importRevision.get() > 0;
    case SetupStep::language: return !document->settings.languages.empty();
    case SetupStep::permissions: return microphoneGranted.get() && accessibilityGranted.get();
    case SetupStep::practice: return practiceComplete();
    case SetupStep::switchover: return !wisprRunning.get();
    }
    return false;
}

std::string AppModel::durationLabel() const {
    // Fractions are cut off, and minutes do not roll over into hours: 75.9 gives "01:15" and 3600
    // gives "60:00".
    const auto seconds = static_cast<long long>(elapsed.get());
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// Also lifts the pause, which would otherwise keep updateHotkey from becoming ready.
void AppModel::markSetupComplete() {
    document.modify([](auto& value) { value.settings.onboardingComplete = true; });
    document.modify([](auto& value) { value.settings.paused = false; });
    updateHotkey();
}

void AppModel::togglePause() {
    document.modify([](auto& value) { value.settings.paused = !value.settings.paused; });
    if (document->settings.paused) {
        // Pausing ends a running dictation; resuming instead clears an error left on show.
        cancel();
    } else if (state.get() == PillState::error) {
        dismissError();
    }
}

void AppModel::dismissError() {
    errorMessage.set(std::nullopt);
    // The message is cleared in any case, but the state changes only for an error without a
    // session.
    if (sessionID() || state.get() != PillState::error) return;
    if (recoveryWindow) recoveryWindow->close();
    // Only a stepping stone: updateHotkey returns early for an error, so the state must leave it
    // before the real idle state can be chosen.
    state.set(PillState::paused);
    updateHotkey();
}

}  // namespace parlanto::app

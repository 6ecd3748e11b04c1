#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

void AppModel::copyResult(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= results->size()) return;
    const auto result = results.get()[static_cast<std::size_t>(index)];
    recoverySelection.set(result.id);
    recoveryTransient.set(true);
    copyRecoveryText(result);
    showRecovery(false, false, result.id, recoveryCanUndo.get(), std::nullopt);
}

void AppModel::pasteLastResult() {
    if (sessionID || conflict() || results->empty()) return;
    const auto result = results->front();
    if (!result.isComplete) {
        recoveryReason.set("Dieser Teiltext wird nicht automatisch eingefügt.");
        showRecovery(false, true, std::nullopt, false, std::nullopt);
        return;
    }
    const auto target = services_.delivery.captureFocus();
    const platform::foundation::UUID id;
    sessionID = id;
    if (recoveryWindow) recoveryWindow->close();
    state.set(PillState::processing);
    updatePillVisibility();
    status.set("Text wird eingefügt …");
    updateHotkey();
    auto task = MainTask::make();
    operation = task;
    deliverInBackground(result.text, target, task->stopToken(), [this, task, id, result](const core::DeliveryOutcome& outcome) {
        if (sessionID == id && !task->isCancelled()) {
            sessionID.reset();
            operation.reset();
            hotkey_.setCancellationEnabled(false);
            presentDelivery(outcome, result);
        }
        task->finish();
    });
}

void AppModel::copyPracticeResult() {
    if (const auto& result = practiceFeedback->result()) services_.clipboard.writePlainText(result->text);
}

std::string AppModel::pillActionLabel() const {
    if (state.get() == PillState::error && quietDeliveryFeedback) return status.get() + " Klicken, um den Text zu prüfen.";
    if (state.get() == PillState::error) return "Diktat prüfen";
    return "Korimo Direz öffnen: " + status.get();
}

void AppModel::openFromPill() {
    const auto navigate = [this](SettingsSection section, std::optional<SetupStep> step) {
        settingsNavigation.set(SettingsNavigation{.section = section, .setupStep = step});
        showSettings();
    };
    if (state.get() == PillState::error) {
        if (practiceError) {
            navigate(SettingsSection::setup, SetupStep::practice);
        } else {
            showRecovery(false, true, std::nullopt, false, recoveryFailureTitle.get());
        }
    } else if (state.get() == PillState::success) {
        const auto step = pendingSetupStep();
        navigate(step ? SettingsSection::setup : SettingsSection::dictation, step);
    }
}

void AppModel::useOriginal() {
    if (state.get() != PillState::processing || !sessionID) return;
    originalRequested = true;
    status.set("Originaltext wird abgeschlossen …");
    if (pipeline) inBackground([running = pipeline] { running->requestOriginal(); }, [](std::exception_ptr) {});
}

}  // namespace parlanto::app

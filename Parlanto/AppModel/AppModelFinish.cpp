#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

using platform::foundation::UUID;

namespace {

constexpr std::size_t recentResults = 5;
constexpr double feedbackDelay = 1.5;
}  // namespace

void AppModel::keepResult(const core::DictationResult& result) {
    results.modify([&](auto& list) {
        list.insert(list.begin(), result);
        if (list.size() > recentResults) list.resize(recentResults);
    });
}

void AppModel::presentDelivery(const core::DeliveryOutcome& outcome, const core::DictationResult& result) {
    const UUID feedbackID;
    deliveryFeedbackID_ = feedbackID;
    const bool show = outcome.shouldShowRecovery();
    const bool confirmed = outcome.status == core::DeliveryStatus::confirmed;
    quietDeliveryFeedback_ = !show && !confirmed;
    recoveryReason.set(outcome.reason +
                       (result.usedFallback ? " Die Optimierung war nicht verfügbar; verfügbar ist der Originaltext." : ""));
    recoveryFailureTitle.set(std::nullopt);
    if (show) {
        state.set(PillState::error);
        updatePillVisibility();
        status.set("Text verfügbar");
        showRecovery(result.isComplete, true, std::nullopt, false, std::nullopt);
        return;
    }
    if (recoveryWindow) recoveryWindow->close();
    const auto shownState = confirmed ? PillState::success : PillState::error;
    // "Eingefügt" is taken in at a glance; a warning has to be read, and stays as long as the
    // recovery window would.
    using core::PreviousClipboard;
    const bool warning = !confirmed || outcome.previousClipboard != PreviousClipboard::kept;
    const std::string shownStatus =
        !confirmed ? "Einfügen nicht bestätigt. Text über Letzte Ergebnisse verfügbar."
        : outcome.previousClipboard == PreviousClipboard::tooLarge
            ? "Eingefügt. Vorherige Zwischenablage zu groß, nicht erhalten."
        : outcome.previousClipboard == PreviousClipboard::notRestored
            ? "Eingefügt. Vorherige Zwischenablage konnte nicht wiederhergestellt werden."
        : result.usedFallback ? "Original eingefügt"
                              : "Eingefügt";
    state.set(shownState);
    updatePillVisibility();
    status.set(shownStatus);
    updateHotkey();
    afterFeedbackDelay([this, shownState, shownStatus, feedbackID, resultID = result.id] {
        if (sessionID() || state.get() != shownState || status.get() != shownStatus || deliveryFeedbackID_ != feedbackID ||
            results->empty() || results->front().id != resultID || (recoveryWindow && recoveryWindow->isVisible())) {
            return;
        }
        state.set(PillState::paused);
        updatePillVisibility();
        updateHotkey();
    }, warning);
}

void AppModel::showNoSpeech() {
    cancel();
    state.set(PillState::error);
    updatePillVisibility();
    status.set("Keine Sprache erkannt");
    updateHotkey();
    afterFeedbackDelay([this] {
        if (sessionID() || state.get() != PillState::error || status.get() != "Keine Sprache erkannt") return;
        state.set(PillState::paused);
        updatePillVisibility();
        updateHotkey();
    });
}

void AppModel::afterFeedbackDelay(std::function<void()> job, bool warning) {
    const double delay = warning ? recoveryCountdownSeconds : feedbackDelay;
    idleReturn_ = services_.loop.schedule(delay, false, [alive = std::weak_ptr(alive_), job = std::move(job)] {
        if (alive.lock()) job();
    });
}

}  // namespace parlanto::app

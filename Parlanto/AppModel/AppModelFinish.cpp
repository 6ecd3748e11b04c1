#include <string_view>

#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

using platform::foundation::UUID;

namespace {

constexpr std::size_t recentResults = 5;
constexpr double feedbackDelay = 1.5;

// The delivery confirms the whole recognised text in the field; where the recording may lack its
// beginning, that text is not called complete.
std::string deliveryReason(const std::string& reason, bool startMissing) {
    constexpr std::string_view whole = "Vollständiger Text ";
    if (!startMissing || !reason.starts_with(whole)) return reason;
    return "Erkannter Text " + reason.substr(whole.size());
}

}  // namespace

void AppModel::keepResult(const core::DictationResult& result) {
    results.modify([&](auto& list) {
        list.insert(list.begin(), result);
        if (list.size() > recentResults) list.resize(recentResults);
    });
}

void AppModel::presentDelivery(const core::DeliveryOutcome& outcome, const core::DictationResult& result,
                               bool startMissing) {
    const UUID feedbackID;
    deliveryFeedbackID_ = feedbackID;
    // Also after a delivery that was refused: the watch of an earlier one it was handed goes on.
    if (outcome.previousClipboard == core::PreviousClipboard::kept) {
        services_.delivery.watchAfterDelivery(
            outcome, [&loop = services_.loop, alive = std::weak_ptr(alive_), this, result, feedbackID,
                      startMissing](core::DeliveryOutcome watched) {
                loop.post([alive, this, watched = std::move(watched), result, feedbackID, startMissing] {
                    if (alive.lock()) presentWatched(watched, result, feedbackID, startMissing);
                });
            });
    }
    const bool show = outcome.shouldShowRecovery();
    const bool confirmed = outcome.status == core::DeliveryStatus::confirmed;
    recoveryReason.set(deliveryReason(outcome.reason, startMissing) +
                       (result.usedFallback ? " Die Optimierung war nicht verfügbar; verfügbar ist der Originaltext." : "") +
                       (startMissing ? " Das Mikrofon startete verspätet; der Anfang des Diktats fehlt möglicherweise." : ""));
    recoveryFailureTitle.set(std::nullopt);
    if (show) {
        quietDeliveryFeedback_ = false;
        state.set(PillState::error);
        updatePillVisibility();
        status.set("Text verfügbar");
        // After the keystroke the target may still read the clipboard, which holds the dictation or
        // another program's content: it is left as it is.
        const bool leaveClipboard = outcome.status == core::DeliveryStatus::uncertain && outcome.inputWasSubmitted;
        if (leaveClipboard) showRecovery(false, false, std::nullopt, true, std::nullopt);
        else showRecovery(result.isComplete, true, std::nullopt, false, std::nullopt);
        return;
    }
    if (recoveryWindow) recoveryWindow->close();
    // "Eingefügt" is taken in at a glance; a warning is said in words on the pill and stays as long
    // as the recovery window would, long enough to read it.
    using core::PreviousClipboard;
    std::string shownStatus = !confirmed           ? "Einfügen nicht bestätigt. Text über Letzte Ergebnisse verfügbar."
                              : result.usedFallback ? "Original eingefügt"
                                                    : "Eingefügt";
    std::vector<std::string> warnings;
    if (startMissing) warnings.emplace_back("Der Anfang fehlt möglicherweise.");
    if (outcome.previousClipboard == PreviousClipboard::tooLarge) {
        warnings.emplace_back("Vorherige Zwischenablage zu groß, nicht erhalten.");
    } else if (outcome.previousClipboard == PreviousClipboard::notRestored) {
        warnings.emplace_back("Vorherige Zwischenablage konnte nicht wiederhergestellt werden.");
    }
    if (confirmed && !warnings.empty()) shownStatus += ".";
    for (const auto& warning : warnings) shownStatus += " " + warning;
    const bool warning = !confirmed || !warnings.empty();
    quietDeliveryFeedback_ = warning;
    const auto shownState = warning ? PillState::error : PillState::success;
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

void AppModel::presentWatched(const core::DeliveryOutcome& watched, const core::DictationResult& result,
                              const UUID& feedbackID, bool startMissing) {
    // Shown again only while nothing newer is.
    if (deliveryFeedbackID_ != feedbackID || (recoveryWindow && recoveryWindow->isVisible())) return;
    // A dictation under way that delivers takes the watch over; one that ends without a delivery
    // leaves the changed outcome to be shown then.
    if (sessionID()) {
        watchedRetry_ = services_.loop.schedule(feedbackDelay, false, [alive = std::weak_ptr(alive_), this, watched,
                                                                        result, feedbackID, startMissing] {
            if (alive.lock()) presentWatched(watched, result, feedbackID, startMissing);
        });
        return;
    }
    presentDelivery(watched, result, startMissing);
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

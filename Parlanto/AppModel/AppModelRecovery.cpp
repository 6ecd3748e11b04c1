/*
 * Runs the recovery window, which shows either a dictation result or a titled failure, and ties it
 * to the clipboard and a closing countdown. Showing it picks the content, copies if asked, sizes
 * the window and then starts the timer; the ticks watch for foreign clipboard changes and close
 * the window at expiry. The clipboard status text is itself the shared state from which title and
 * footer are derived, so its wording must match wherever it is set and compared.
 */
#include "Parlanto/AppModel/AppModel.hpp"

#include "ParlantoCore/Contracts/Shortcut.hpp"

namespace parlanto::app {

namespace {

constexpr double countdownTick = 0.1;

}  // namespace

// A title switches to failure mode: no result is selected and no undo is offered. Without one, the
// requested result is selected, or else the first in the list, or nothing when the list is empty.
void AppModel::showRecovery(bool autoCopy, bool activate, std::optional<platform::foundation::UUID> resultID,
                            bool transient, std::optional<std::string> title) {
    recoveryFailureTitle.set(title);
    if (title) {
        recoverySelection.set(std::nullopt);
        recoveryClipboardStatus.set("");
        recoveryCanUndo.set(false);
    } else {
        recoverySelection.set(resultID ? resultID : results->empty() ? std::nullopt : std::optional(results->front().id));
    }
    // Must precede the copy, which sets this back to false when it fails so that the text does not
    // count as passing.
    recoveryTransient.set(transient || autoCopy);
    const auto shown = recoveryResult();
    // Incomplete text is not copied automatically.
    if (autoCopy && shown && shown->isComplete) {
        copyRecoveryText(*shown);
    } else if (recoveryCopiedID != (shown ? std::optional(shown->id) : std::nullopt)) {
        // Another result than the one copied last: its clipboard state does not apply.
        recoveryClipboardStatus.set("");
        recoveryCanUndo.set(false);
    }
    // The clipboard may have changed since the copy, which makes the undo offered earlier
    // obsolete.
    if (recoveryCanUndo.get() && !services_.clipboard.canUndo()) {
        recoveryCanUndo.set(false);
        recoveryClipboardStatus.set("Zwischenablage geändert");
    }
    // Sized before it is presented, so that the window appears with its final frame.
    sizeRecovery();
    if (recoveryWindow) recoveryWindow->present(activate && !autoCopy);
    startRecoveryTimer();
    updatePillVisibility();
    updateHotkey();
}

void AppModel::openResults() { showRecovery(false, true, std::nullopt, false, std::nullopt); }

void AppModel::sizeRecovery() {
    if (!recoveryWindow) return;
    // The pill's screen, wherever the window stood before.
    const auto pillScreen = pill ? pill->visibleScreen() : std::nullopt;
    const auto screen = pillScreen ? *pillScreen : recoveryWindow->mainScreen();
    const double width = RecoveryGeometry::width(screen);
    // At most two of these are filled: the reason for a failure, or the text and possibly its
    // cause for a result. Those left empty tell the geometry that the part is absent.
    std::optional<double> text;
    std::optional<double> reason;
    std::optional<double> cause;
    if (recoveryFailureTitle.get()) {
        reason = recoveryWindow->measure(recoveryReason.get(), 12, width - 36);
    } else if (const auto shown = recoveryResult(); shown && !shown->text.empty()) {
        // Result text is measured 40 narrower than the window and the cause 36 narrower: 360 and
        // 364 for a width of 400.
        text = recoveryWindow->measure(shown->text, 13, width - 40);
        if (!recoveryReason.get().empty()) cause = recoveryWindow->measure(recoveryReason.get(), 12, width - 36);
    }
    const auto geometry =
        RecoveryGeometry::place(screen, pill ? std::optional(pill->frame()) : std::nullopt, text, reason, cause);
    recoveryTextHeight.set(geometry.textHeight);
    recoveryWindow->setFrame(geometry.frame);
}

void AppModel::startRecoveryTimer() {
    // Showing the window again restarts the countdown, so the previous repeating timer has to stop
    // first.
    if (recoveryTimer_) recoveryTimer_->invalidate();
    recoveryCountdown.emplace(services_.uptime.now(), recoveryCountdownSeconds);
    // A window shown again under the pointer starts paused, with the full time remaining.
    recoveryCountdown->setPaused(recoveryHovered, services_.uptime.now());
    recoveryCountdownRemaining.set(recoveryCountdownSeconds);
    recoveryCountdownPaused.set(recoveryHovered);
    recoveryTimer_ = services_.loop.schedule(countdownTick, true, [this, alive = std::weak_ptr(alive_)] {
        if (alive.lock()) recoveryTick();
    });
}

void AppModel::recoveryTick() {
    if (!recoveryWindow || !recoveryWindow->isVisible()) return;
    // Someone copied something else: their clipboard stays.
    if (recoveryCanUndo.get() && !services_.clipboard.canUndo()) {
        recoveryCanUndo.set(false);
        // The stored earlier content must not be restored over what was copied meanwhile.
        services_.clipboard.discardUndo();
        recoveryClipboardStatus.set("Zwischenablage geändert");
    }
    const double now = services_.uptime.now();
    if (recoveryCountdown) recoveryCountdown->setPaused(recoveryHovered, now);
    recoveryCountdownRemaining.set(recoveryCountdown ? recoveryCountdown->remaining(now) : 0);
    recoveryCountdownPaused.set(recoveryCountdown && recoveryCountdown->isPaused());
    // Closing is left to the tick, while the timer itself is ended in recoveryWindowDidClose.
    if (recoveryCountdown && !recoveryCountdown->isPaused() && recoveryCountdown->expired(now)) recoveryWindow->close();
}

// One time reading serves both the pause and the remaining time, so the published numbers belong
// together; the next tick repeats the same update.
void AppModel::hoverRecovery(bool hovering) {
    recoveryHovered = hovering;
    const double now = services_.uptime.now();
    if (recoveryCountdown) recoveryCountdown->setPaused(hovering, now);
    recoveryCountdownRemaining.set(recoveryCountdown ? recoveryCountdown->remaining(now) : 0);
    recoveryCountdownPaused.set(recoveryCountdown && recoveryCountdown->isPaused());
}

void AppModel::recoveryWindowDidClose() {
    if (recoveryTimer_) recoveryTimer_->invalidate();
    recoveryTimer_.reset();
    recoveryCountdown.reset();
    recoveryTransient.set(false);
    recoveryHovered = false;
    recoveryCountdownRemaining.set(0);
    recoveryCountdownPaused.set(false);
    // Closing the window also dismisses the error it stood for, unless a session is still under
    // way.
    if (!sessionID() && state.get() == PillState::error) {
        errorMessage.set(std::nullopt);
        state.set(PillState::paused);
        updatePillVisibility();
        updateHotkey();
    }
}

void AppModel::copyRecoveryText(const core::DictationResult& result) {
    switch (services_.clipboard.copy(result.text)) {
    case RecoveryClipboard::CopyResult::copied:
        recoveryClipboardStatus.set("In der Zwischenablage");
        // Remembered only after a successful copy; showRecovery and recoveryHasCopy use it to tell
        // whether the clipboard state belongs to the shown result.
        recoveryCopiedID = result.id;
        recoveryCanUndo.set(true);
        break;
    case RecoveryClipboard::CopyResult::unavailable:
        recoveryClipboardStatus.set("Zwischenablage unverändert");
        recoveryCanUndo.set(false);
        recoveryTransient.set(false);
        break;
    case RecoveryClipboard::CopyResult::failed:
        recoveryClipboardStatus.set("Kopieren nicht möglich");
        recoveryCanUndo.set(false);
        recoveryTransient.set(false);
        break;
    }
}

void AppModel::undoRecoveryCopy() {
    switch (services_.clipboard.undo()) {
    case RecoveryClipboard::UndoResult::restored:
        recoveryClipboardStatus.set("Vorherige Zwischenablage wiederhergestellt");
        break;
    case RecoveryClipboard::UndoResult::changed: recoveryClipboardStatus.set("Neue Zwischenablage bleibt erhalten"); break;
    case RecoveryClipboard::UndoResult::failed: recoveryClipboardStatus.set("Wiederherstellen nicht möglich"); break;
    }
    // The undo is offered once, whatever its outcome.
    recoveryCanUndo.set(false);
}

// A selection that is unset or no longer in the list falls back to the first result. Nothing is
// returned in failure mode or for an empty list.
std::optional<core::DictationResult> AppModel::recoveryResult() const {
    if (recoveryFailureTitle.get()) return std::nullopt;
    for (const auto& result : results.get()) {
        if (result.id == recoverySelection.get()) return result;
    }
    if (results->empty()) return std::nullopt;
    return results->front();
}

bool AppModel::recoveryHasCopy() const {
    const auto shown = recoveryResult();
    // With nothing shown and nothing copied yet the two sides are equal, so the undo flag has to
    // confirm that a copy exists.
    return recoveryCopiedID == (shown ? std::optional(shown->id) : std::nullopt) && recoveryCanUndo.get();
}

// The first match wins: failure title, incomplete text, clipboard status, and finally a default.
// Incomplete text therefore keeps its warning title even after it was copied.
std::string AppModel::recoveryTitle() const {
    if (recoveryFailureTitle.get()) return *recoveryFailureTitle.get();
    if (const auto shown = recoveryResult(); shown && !shown->isComplete) return "Unvollständiger Text";
    const auto& clipboard = recoveryClipboardStatus.get();
    if (clipboard == "In der Zwischenablage") return "Kopiert";
    if (clipboard == "Vorherige Zwischenablage wiederhergestellt") return "Rückgängig";
    if (clipboard == "Zwischenablage unverändert" || clipboard == "Kopieren nicht möglich") return "Nicht kopiert";
    if (clipboard == "Zwischenablage geändert" || clipboard == "Neue Zwischenablage bleibt erhalten") {
        return "Zwischenablage geändert";
    }
    if (clipboard == "Wiederherstellen nicht möglich") return "Rückgängig nicht möglich";
    return results->empty() ? "Diktat nicht verfügbar" : "Erkannter Text";
}

// A copy still in place outranks the status texts, and the incomplete variant must be tested
// before the general one. If nothing matches, the recorded reason is shown, which may be empty.
std::string AppModel::recoveryFooter() const {
    if (recoveryFailureTitle.get()) return recoveryReason.get();
    const auto shown = recoveryResult();
    const bool hasCopy = recoveryHasCopy();
    if (shown && !shown->isComplete && hasCopy) return "Unvollständiger Teiltext. Vor dem Einfügen prüfen.";
    if (hasCopy) return "Mit " + core::Shortcut::paste.label() + " einfügen. Prüfe vorher das Zielfeld.";
    const auto& clipboard = recoveryClipboardStatus.get();
    if (clipboard == "Zwischenablage unverändert") {
        return "Vorheriger Inhalt konnte nicht vollständig gesichert werden. Der Text bleibt im Menü Letzte Ergebnisse "
               "verfügbar.";
    }
    if (clipboard == "Kopieren nicht möglich") {
        return "Über das Zwischenablage-Symbol erneut versuchen. Der Text bleibt im Menü Letzte Ergebnisse verfügbar.";
    }
    if (clipboard == "Zwischenablage geändert" || clipboard == "Neue Zwischenablage bleibt erhalten") {
        return "Deine neue Kopieraktion bleibt erhalten.";
    }
    if (clipboard == "Vorherige Zwischenablage wiederhergestellt") {
        return "Mit " + core::Shortcut::paste.label() + " fügst du wieder den vorherigen Inhalt ein.";
    }
    if (clipboard == "Wiederherstellen nicht möglich") return "Die vorherige Zwischenablage konnte nicht wiederhergestellt werden.";
    return recoveryReason.get();
}

std::string AppModel::recoveryDetails() const {
    std::string details;
    for (const auto& part : {recoveryReason.get(), recoveryFooter(),
                             std::string("Letzte Ergebnisse bleiben bis zum Beenden im Menü erreichbar.")}) {
        // Empty parts are skipped, so the blank line stands only between two texts: without a
        // reason or footer only the closing sentence remains.
        if (part.empty()) continue;
        if (!details.empty()) details += "\n\n";
        details += part;
    }
    return details;
}

}  // namespace parlanto::app

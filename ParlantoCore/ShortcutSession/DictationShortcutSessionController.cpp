/*
 * Turns press and release events of the shortcut into start, switch and stop actions. Its state is
 * the active mode, empty when idle, and a flag telling whether the next toggle press stops. A
 * recording started by toggleDown runs through toggleUp, which arms the stop, to the next
 * toggleDown, which ends it.
 */
#include "ParlantoCore/ShortcutSession/DictationShortcutSessionController.hpp"

namespace parlanto::core {

void DictationShortcutSessionController::setActiveMode(std::optional<RecordingTriggerMode> mode) {
    activeMode_ = mode;
    // The press that starts a toggle recording must not end it too, so the stop stays unarmed
    // until toggleUp.
    toggleStopArmed_ = false;
}

void DictationShortcutSessionController::armHandsFree() {
    activeMode_ = RecordingTriggerMode::toggle;
    toggleStopArmed_ = true;
}

std::optional<DictationShortcutAction> DictationShortcutSessionController::handle(ShortcutEvent event,
                                                                                  bool isTranscribing) {
    if (event == ShortcutEvent::unrelated) return std::nullopt;
    if (!activeMode_) {
        if (isTranscribing) return std::nullopt;
        if (event == ShortcutEvent::holdDown) {
            setActiveMode(RecordingTriggerMode::hold);
            return DictationShortcutAction::startHold;
        }
        if (event == ShortcutEvent::toggleDown) {
            setActiveMode(RecordingTriggerMode::toggle);
            return DictationShortcutAction::startToggle;
        }
        return std::nullopt;
    }
    if (*activeMode_ == RecordingTriggerMode::hold) {
        if (event == ShortcutEvent::holdUp) {
            setActiveMode(std::nullopt);
            return DictationShortcutAction::stopRecording;
        }
        if (event == ShortcutEvent::toggleDown) {
            // The holdUp that follows finds toggle mode and is ignored, so the recording goes on.
            setActiveMode(RecordingTriggerMode::toggle);
            return DictationShortcutAction::switchToToggle;
        }
        return std::nullopt;
    }
    if (event == ShortcutEvent::toggleUp) {
        toggleStopArmed_ = true;
        return std::nullopt;
    }
    // A repeated toggleDown without a toggleUp between falls through and changes nothing.
    if (event == ShortcutEvent::toggleDown && toggleStopArmed_) {
        setActiveMode(std::nullopt);
        return DictationShortcutAction::stopRecording;
    }
    return std::nullopt;
}

}  // namespace parlanto::core

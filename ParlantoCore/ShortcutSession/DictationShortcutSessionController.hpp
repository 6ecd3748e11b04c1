#pragma once

#include <optional>

namespace parlanto::core {

// How the running recording was started: held down, or hands-free until the next press.
enum class RecordingTriggerMode { hold, toggle };

// What happened to the shortcut.
enum class ShortcutEvent { holdDown, holdUp, toggleDown, toggleUp, unrelated };

enum class DictationShortcutAction { startHold, startToggle, stopRecording, switchToToggle };

// The hold and hands-free bookkeeping of the dictation shortcut.
class DictationShortcutSessionController {
public:
    std::optional<DictationShortcutAction> handle(ShortcutEvent event, bool isTranscribing);

    std::optional<RecordingTriggerMode> activeMode() const { return activeMode_; }
    bool toggleStopArmed() const { return toggleStopArmed_; }
    // Sets the mode without arming the stop.
    void setActiveMode(std::optional<RecordingTriggerMode> mode);
    // Hands-free whose next press stops.
    void armHandsFree();

private:
    std::optional<RecordingTriggerMode> activeMode_;
    bool toggleStopArmed_ = false;
};

}  // namespace parlanto::core

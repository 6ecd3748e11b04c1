#pragma once

#include <optional>

#include "ParlantoCore/Hotkey/DictationGesture.hpp"
#include "ParlantoCore/ShortcutSession/DictationShortcutSessionController.hpp"

namespace parlanto::core {

// Turns presses and releases of the shortcut, timed in seconds of uptime, into gestures: a hold
// dictates while held, a short tap starts and stops after 0.5 s unless a second press within
// 0.5 s makes it hands-free, and the press after that stops.
class DictationGestureMachine {
public:
    static constexpr double shortTap = 0.18;
    static constexpr double doubleTapWindow = 0.5;

    std::optional<DictationGesture> down(double t);
    std::optional<DictationGesture> up(double t);
    // The timer: ends a short tap that no second press followed.
    std::optional<DictationGesture> expire(double t);
    void reset();
    void beginHandsFree();
    DictationGesture toggleHandsFree();

    bool recording() const { return recording_; }
    void setRecording(bool recording) { recording_ = recording; }
    const DictationShortcutSessionController& controller() const { return controller_; }

private:
    std::optional<DictationGesture> stopOnHoldUp();

    DictationShortcutSessionController controller_;
    std::optional<double> downAt_;
    std::optional<double> firstTap_;
    bool recording_ = false;
};

}  // namespace parlanto::core

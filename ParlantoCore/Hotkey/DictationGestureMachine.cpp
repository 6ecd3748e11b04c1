/*
 * Tracks one press at a time and passes it to the session controller, whose mode decides whether a
 * press holds or toggles. A short release leaves the recording running and remembers the tap, so
 * either a second `down` makes it hands-free or `expire` stops it. `expire` must therefore be
 * called regularly while a tap is pending.
 */
#include "ParlantoCore/Hotkey/DictationGestureMachine.hpp"

namespace parlanto::core {
namespace {

// Durations are differences of uptimes: 10.18 - 10 is a hair below 0.18 in binary, and a press of
// exactly 0.18 s is a hold.
constexpr double tolerance = 1e-9;

}  // namespace

std::optional<DictationGesture> DictationGestureMachine::stopOnHoldUp() {
    if (controller_.handle(ShortcutEvent::holdUp, false) != DictationShortcutAction::stopRecording) return std::nullopt;
    recording_ = false;
    return DictationGesture::stop;
}

std::optional<DictationGesture> DictationGestureMachine::down(double t) {
    // A second press without a release between them is ignored, so the first press time stands.
    if (downAt_) return std::nullopt;
    downAt_ = t;
    if (controller_.activeMode() == RecordingTriggerMode::toggle) {
        if (controller_.handle(ShortcutEvent::toggleDown, false) != DictationShortcutAction::stopRecording) {
            return std::nullopt;
        }
        recording_ = false;
        return DictationGesture::stop;
    }
    // Pressed at 10.0 and released at 10.1, a second press at 10.4 is 0.4 s after the first and
    // switches to hands-free; its release then stops nothing.
    if (firstTap_ && t - *firstTap_ <= doubleTapWindow + tolerance && recording_) {
        firstTap_.reset();
        controller_.setActiveMode(RecordingTriggerMode::toggle);
        return DictationGesture::handsFree;
    }
    firstTap_.reset();
    if (!controller_.handle(ShortcutEvent::holdDown, false)) return std::nullopt;
    recording_ = true;
    return DictationGesture::start;
}

std::optional<DictationGesture> DictationGestureMachine::up(double t) {
    if (!downAt_) return std::nullopt;
    const double pressedAt = *downAt_;
    downAt_.reset();
    if (controller_.activeMode() == RecordingTriggerMode::toggle) {
        controller_.handle(ShortcutEvent::toggleUp, false);
        return std::nullopt;
    }
    if (t - pressedAt < shortTap - tolerance) {
        // The window runs from the press, not the release.
        firstTap_ = pressedAt;
        return std::nullopt;
    }
    return stopOnHoldUp();
}

std::optional<DictationGesture> DictationGestureMachine::expire(double t) {
    if (!firstTap_ || t - *firstTap_ < doubleTapWindow - tolerance || downAt_) return std::nullopt;
    firstTap_.reset();
    return stopOnHoldUp();
}

void DictationGestureMachine::reset() {
    controller_.setActiveMode(std::nullopt);
    downAt_.reset();
    firstTap_.reset();
    recording_ = false;
}

void DictationGestureMachine::beginHandsFree() {
    downAt_.reset();
    firstTap_.reset();
    controller_.armHandsFree();
    recording_ = true;
}

// Stops a hands-free recording, turns a held one hands-free without interrupting it, and starts
// one when idle.
DictationGesture DictationGestureMachine::toggleHandsFree() {
    downAt_.reset();
    firstTap_.reset();
    if (recording_ && controller_.activeMode() == RecordingTriggerMode::toggle) {
        controller_.setActiveMode(std::nullopt);
        recording_ = false;
        return DictationGesture::stop;
    }
    controller_.armHandsFree();
    if (recording_) return DictationGesture::handsFree;
    recording_ = true;
    return DictationGesture::start;
}

}  // namespace parlanto::core

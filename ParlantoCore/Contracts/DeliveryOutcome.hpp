#pragma once

#include <string>

#include "ParlantoCore/Contracts/DeliveryStatus.hpp"

namespace parlanto::core {

// What became of the user's clipboard content from before a delivery.
enum class PreviousClipboard {
    kept,
    // Too large to keep: the delivered text replaced it.
    tooLarge,
    // Not on the clipboard once the delivery ended: another program took the clipboard over it, or
    // the target never read the dictation, which stays there.
    notRestored,
};

// The result of delivering a text into the focused application.
struct DeliveryOutcome {
    DeliveryStatus status = DeliveryStatus::notAttempted;
    // A German sentence that explains the status to the user.
    std::string reason;
    // The outcome was reached after the insertion keystroke had been sent to the target.
    bool inputWasSubmitted = false;
    PreviousClipboard previousClipboard = PreviousClipboard::kept;

    // Whether the recovery window should open: anything but a confirmed insertion or an uncertain
    // one after the keystroke was sent that kept the previous clipboard.
    bool shouldShowRecovery() const {
        return status != DeliveryStatus::confirmed &&
               !(status == DeliveryStatus::uncertain && inputWasSubmitted &&
                 previousClipboard != PreviousClipboard::notRestored);
    }

    bool operator==(const DeliveryOutcome&) const = default;
};

}  // namespace parlanto::core

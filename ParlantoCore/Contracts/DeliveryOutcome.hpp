#pragma once

#include <string>

#include "ParlantoCore/Contracts/DeliveryStatus.hpp"

namespace parlanto::core {

// The result of delivering a text into the focused application.
struct DeliveryOutcome {
    DeliveryStatus status = DeliveryStatus::notAttempted;
    // A German sentence that explains the status to the user.
    std::string reason;
    // The outcome was reached after the insertion keystroke had been sent to the target.
    bool inputWasSubmitted = false;
    // The user's previous clipboard was too large to keep and is gone: the delivered text replaced it.
    bool clipboardLost = false;

    // Whether the recovery window should open: anything but a confirmed insertion or an
    // uncertain one after the keystroke was sent.
    bool shouldShowRecovery() const {
        return status != DeliveryStatus::confirmed && !(status == DeliveryStatus::uncertain && inputWasSubmitted);
    }

    bool operator==(const DeliveryOutcome&) const = default;
};

}  // namespace parlanto::core

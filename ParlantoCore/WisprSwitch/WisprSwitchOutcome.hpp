#pragma once

#include <string>

namespace parlanto::core {

// `completed`: launch at login is off and Wispr Flow is not running; `pending`: the user has to
// finish or check something. The switch-over produces no other status.
enum class WisprSwitchStatus { completed, pending, unsupported, failed };

// How a switch-over ended, with a German sentence for the user.
struct WisprSwitchOutcome {
    WisprSwitchStatus status;
    std::string reason;

    bool operator==(const WisprSwitchOutcome&) const = default;
};

}  // namespace parlanto::core

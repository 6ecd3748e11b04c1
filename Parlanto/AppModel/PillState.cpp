/*
 * Turns a pill state into its case name; the switch has no default, so compilers that check enum
 * switches can point out a state added later.
 */
#include "Parlanto/AppModel/PillState.hpp"

namespace parlanto::app {

std::string rawValue(PillState state) {
    switch (state) {
    case PillState::ready: return "ready";
    case PillState::recording: return "recording";
    case PillState::processing: return "processing";
    case PillState::success: return "success";
    case PillState::error: return "error";
    case PillState::paused: return "paused";
    case PillState::loading: return "loading";
    case PillState::needsSetup: return "needsSetup";
    case PillState::conflict: return "conflict";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace parlanto::app

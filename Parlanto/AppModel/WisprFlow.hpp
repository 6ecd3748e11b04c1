#pragma once

#include "ParlantoCore/Migration/ImportPreview.hpp"
#include "ParlantoCore/WisprSwitch/WisprSwitchOutcome.hpp"

namespace parlanto::app {

// Wispr Flow, the dictation application this one takes over from. Calls block; off the main thread.
class WisprFlow {
public:
    virtual ~WisprFlow() = default;

    // What an import would bring, read from Wispr Flow's files without changing them; problems
    // come back in the preview's errors.
    virtual core::ImportPreview preview() = 0;
    // Turns off Wispr Flow's launch at login and quits it; never throws.
    virtual core::WisprSwitchOutcome switchFromWispr() = 0;
};

}  // namespace parlanto::app

#pragma once

#include <functional>
#include <string>

#include "ParlantoCore/Migration/ImportPreview.hpp"

namespace parlanto::app {

// What an import from Wispr Flow brought.
struct WisprImportResult {
    // The preview read during the import; with errors, nothing was written.
    core::ImportPreview preview;
    // The receipt, given the number of dictionary entries saved.
    std::function<std::string(std::size_t savedCount)> summary;
};

// How switching Wispr Flow off ended: a status and a German reason shown unchanged.
struct WisprSwitchOutcome {
    enum class Status { completed, pending, unsupported, failed };
    Status status = Status::failed;
    std::string reason;
};

// Wispr Flow, the dictation application this one takes over from. Calls block; off the main thread.
class WisprFlow {
public:
    virtual ~WisprFlow() = default;

    // What an import would bring, read from Wispr Flow's files without changing them; problems
    // come back in the preview's errors.
    virtual core::ImportPreview preview() = 0;
    // Turns off Wispr Flow's launch at login and quits it; never throws.
    virtual WisprSwitchOutcome switchFromWispr() = 0;
};

}  // namespace parlanto::app

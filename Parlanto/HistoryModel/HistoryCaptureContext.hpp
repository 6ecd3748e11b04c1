#pragma once

#include <optional>
#include <string>

#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::app {

// The circumstances of one dictation, taken when it starts and recorded with it when it ends.
struct HistoryCaptureContext {
    // When the dictation started, seconds since 1970; the entry's creation time.
    double date = 0;
    core::TextStyle style = core::TextStyle::original;
    std::optional<std::string> bundleID;
    std::optional<std::string> appName;
    // History was switched on when the dictation started.
    bool enabled = true;
};

}  // namespace parlanto::app

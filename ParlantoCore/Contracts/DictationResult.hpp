#pragma once

#include <string>

#include "platform/Foundation/UUID.hpp"

namespace parlanto::core {

// The outcome of one dictation.
struct DictationResult {
    platform::foundation::UUID id;
    // The text to deliver (formatted when formatting succeeded).
    std::string text;
    // The recognised text before formatting.
    std::string original;
    // Formatting fell back to the recognised text: the text delivered is it, not partly the formatter's.
    bool usedFallback = false;
    // Length of the recording in seconds.
    double duration = 0;
    // False for a partial result: the pipeline stopped early.
    bool isComplete = true;

    bool operator==(const DictationResult&) const = default;
};

}  // namespace parlanto::core

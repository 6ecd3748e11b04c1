/*
 * Formats the timings and sizes of one synthesis as a single log line.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.hpp"

#include <algorithm>

#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

// The cast drops the fraction, so 0.0129 s prints as 12.
std::string wholeMilliseconds(double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000)); }

}  // namespace

std::string ChatterboxSynthesisResult::summary() const {
    using platform::foundation::formatFixed;
    // At 24000 samples per second, 36000 samples print as 1.50s. The floor of one step avoids
    // dividing by zero.
    return "Synthesized " + formatFixed(static_cast<double>(samples.size()) / 24000.0, 2) + "s (" +
           std::to_string(speechTokenCount) + " tokens): prefill " + wholeMilliseconds(prefillSeconds) + "ms, decode " +
           formatFixed(decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(decodeSteps, 1)), 1) +
           "ms/token, flow " + wholeMilliseconds(flowSeconds) + "ms, vocoder " + wholeMilliseconds(vocoderSeconds) + "ms";
}

}  // namespace sonavox

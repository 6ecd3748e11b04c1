#pragma once

#include <utility>
#include <vector>

namespace parlanto::core {

// Cuts a finished recording into consecutive ranges [begin, end) on silences after speech and at
// a maximum length; the ranges cover every sample.
namespace SilenceSegmenter {

std::vector<std::pair<std::size_t, std::size_t>> ranges(const std::vector<float>& samples, int sampleRate,
                                                        double silence, double maxDuration, float threshold);

}  // namespace SilenceSegmenter

}  // namespace parlanto::core

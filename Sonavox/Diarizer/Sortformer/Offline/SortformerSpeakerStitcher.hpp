#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Matches the speakers of a diarization window with those of the result so far over the frames
// they share (frame-major probabilities, `numSpeakers` per frame): the assignment with the most
// agreement (sum of products) wins, ties to the earliest in swap order, the identity first; a NaN
// score never wins. Returns, for each window speaker, its result speaker; the identity when there
// are no frames or either side holds fewer than frames x numSpeakers values.
namespace sonavox::SortformerSpeakerStitcher {

std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers);

}  // namespace sonavox::SortformerSpeakerStitcher

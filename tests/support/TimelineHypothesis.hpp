#pragma once

#include <vector>

#include "Sonavox/Diarizer/DERSpeakerSegment.hpp"
#include "Sonavox/Diarizer/DiarizerTimeline.hpp"

namespace testsupport {

// A timeline's finalized segments as a diarization hypothesis, each speaker named by its slot.
std::vector<sonavox::DERSpeakerSegment> timelineHypothesis(const sonavox::DiarizerTimeline& timeline);

}  // namespace testsupport

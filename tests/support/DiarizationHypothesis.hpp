#pragma once

#include <vector>

#include "Sonavox/Diarizer/Core/DiarizationResult.hpp"
#include "Sonavox/Diarizer/DERSpeakerSegment.hpp"

namespace testsupport {

// A diarization result's segments as the hypothesis the diarization error rate scores.
inline std::vector<sonavox::DERSpeakerSegment> hypothesis(const sonavox::DiarizationResult& result) {
    std::vector<sonavox::DERSpeakerSegment> segments;
    for (const auto& segment : result.segments) {
        segments.push_back({segment.speakerId(), segment.startTimeSeconds(), segment.endTimeSeconds()});
    }
    return segments;
}

}  // namespace testsupport

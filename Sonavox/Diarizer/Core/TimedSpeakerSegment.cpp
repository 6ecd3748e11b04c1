/*
 * Builds a speaker segment by moving the label and embedding into place, which spares a copy for
 * temporaries; times and score are stored unchecked.
 */
#include "Sonavox/Diarizer/Core/TimedSpeakerSegment.hpp"

#include <utility>

namespace sonavox {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : speakerId_(std::move(speakerId)),
      embedding_(std::move(embedding)),
      startTimeSeconds_(startTimeSeconds),
      endTimeSeconds_(endTimeSeconds),
      qualityScore_(qualityScore) {}

}  // namespace sonavox

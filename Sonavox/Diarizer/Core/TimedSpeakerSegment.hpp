#pragma once

#include <string>
#include <vector>

#include "platform/Foundation/UUID.hpp"

namespace sonavox {

// One speaker turn of a diarization result. Every segment gets an identity of its own, so two
// segments built from equal values are still different segments.
class TimedSpeakerSegment {
public:
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    const platform::foundation::UUID& id() const { return id_; }
    const std::string& speakerId() const { return speakerId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    float startTimeSeconds() const { return startTimeSeconds_; }
    float endTimeSeconds() const { return endTimeSeconds_; }
    float qualityScore() const { return qualityScore_; }
    // End minus start, negative when the end comes first.
    float durationSeconds() const { return endTimeSeconds_ - startTimeSeconds_; }

private:
    platform::foundation::UUID id_;
    std::string speakerId_;
    std::vector<float> embedding_;
    float startTimeSeconds_;
    float endTimeSeconds_;
    float qualityScore_;
};

}  // namespace sonavox

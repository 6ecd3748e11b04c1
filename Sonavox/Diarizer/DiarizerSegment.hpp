#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "platform/Foundation/UUID.hpp"

namespace sonavox {

// One stretch of speech of one speaker slot, in model frames [startFrame, endFrame). Segments
// compare by their bounds and slot only: ordered by start, then end, then slot; id, finalization,
// frame duration and activity take no part.
class DiarizerSegment {
public:
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    // Times are converted to frames rounded to nearest, ties away from zero; a time that gives no
    // finite 64-bit frame number is a broken precondition.
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool isFinalized;
    float activity;  // mean activity of the frames that formed the segment

    const platform::foundation::UUID& id() const { return id_; }
    float frameDurationSeconds() const { return frameDurationSeconds_; }

    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    std::int64_t length() const;
    float duration() const { return frameDurationSeconds_ * static_cast<float>(length()); }
    // "Speaker " and the slot number.
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments overlap.
    bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    // Takes in `other`: the activity becomes the mean weighted by both lengths (taken before the
    // bounds change; 0 when both are empty), the bounds the outer ones.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame);
    void extendStart(std::int64_t frame);

    bool operator==(const DiarizerSegment& other) const {
        return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
    }
    std::strong_ordering operator<=>(const DiarizerSegment& other) const;

private:
    platform::foundation::UUID id_;
    float frameDurationSeconds_;
};

}  // namespace sonavox

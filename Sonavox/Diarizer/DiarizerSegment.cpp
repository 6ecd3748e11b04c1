/*
 * Builds segments from frames or from seconds, and supplies their merging, growing and ordering.
 * Bounds are kept as whole frames; seconds are converted on the way in by fromTimes and derived
 * again on the way out.
 */
#include "Sonavox/Diarizer/DiarizerSegment.hpp"

#include <algorithm>

#include "Sonavox/Diarizer/DiarizerTimelineConfig.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      activity(activity),
      frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    // Both times use the same frame duration that the segment then stores: at 0.08 s a frame, 0.5
    // s is 6.25 and becomes frame 6.
    return DiarizerSegment(speakerIndex, framesForSeconds(startTime, frameDurationSeconds),
                           framesForSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds,
                           activity);
}

std::int64_t DiarizerSegment::length() const {
    std::int64_t length = 0;
    platform::foundation::precondition(!__builtin_sub_overflow(endFrame, startFrame, &length),
                                       "a segment's length fits in 64 bits");
    return length;
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const auto ownLength = static_cast<float>(length());
    const auto otherLength = static_cast<float>(other.length());
    const float total = ownLength + otherLength;
    // Lengths 10 at 0.8 and 30 at 0.4 give (8 + 12) / 40 = 0.5. A gap between the two segments
    // falls inside the new bounds but adds no weight.
    activity = total > 0 ? (activity * ownLength + other.activity * otherLength) / total : 0;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

// Can lengthen the segment but not shorten it: a frame before the current end changes nothing.
void DiarizerSegment::extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }

// The mirror of extendEnd: a frame after the current start changes nothing.
void DiarizerSegment::extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

std::strong_ordering DiarizerSegment::operator<=>(const DiarizerSegment& other) const {
    // The first field that differs decides. These are the same three fields operator== reads, so
    // the two agree on which segments are equal.
    if (const auto order = startFrame <=> other.startFrame; order != 0) return order;
    if (const auto order = endFrame <=> other.endFrame; order != 0) return order;
    return speakerIndex <=> other.speakerIndex;
}

}  // namespace sonavox

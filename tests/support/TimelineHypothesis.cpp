/*
 * Flattens a timeline into one list, grouped by speaker in the timeline's own order and not sorted
 * by time; slot 2 becomes the label "2".
 */
#include "tests/support/TimelineHypothesis.hpp"

#include <string>

namespace testsupport {

std::vector<sonavox::DERSpeakerSegment> timelineHypothesis(const sonavox::DiarizerTimeline& timeline) {
    std::vector<sonavox::DERSpeakerSegment> segments;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& segment : speaker->finalizedSegments()) {
            segments.push_back({std::to_string(slot), segment.startTime(), segment.endTime()});
        }
    }
    return segments;
}

}  // namespace testsupport

#pragma once

#include <vector>

#include "Sonavox/Diarizer/DERResult.hpp"
#include "Sonavox/Diarizer/DERSpeakerSegment.hpp"

namespace sonavox::DiarizationDER {

// Scores a hypothesis against a reference on a grid of `frameStep` seconds: hypothesis speakers
// are mapped one-to-one to the reference speakers they share the most frames with, frames within
// `collar` / 2 of a reference segment's start or end are not scored, and every scored frame counts
// its missed, falsely detected and confused speakers. A segment marks the frames whose centre lies
// within it (boundaries rounded to the nearest frame edge, halves down); a segment with start not
// before its end marks nothing.
//
// Throws std::invalid_argument for a frameStep that is not positive and finite, a collar that is
// negative or not finite, a segment time that is not finite, or a grid too large to hold.
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);

}  // namespace sonavox::DiarizationDER

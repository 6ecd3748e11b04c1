#pragma once

#include <map>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/SampleRange.hpp"
#include "ParlantoCore/Contracts/TranscriptSegment.hpp"

namespace parlanto::core {

// One word of a transcribed window with its seam decision.
struct SeamWord {
    TranscriptWord word;
    // The word has been written already, by this window or an earlier one.
    bool committed = false;
    // The instant, in seconds, that decides which window writes the word.
    double ownershipTime = 0;

    bool operator==(const SeamWord&) const = default;
};

// What one window writes across its seams.
struct SeamSelection {
    // The written words joined with single spaces.
    std::string text;
    std::vector<TranscriptWord> words;
    // Every word of the window with its decision: the previous window of the next seam.
    std::vector<SeamWord> window;
};

// Decides word by word what a window writes, so that a word spoken across a seam is written exactly
// once: a word belongs to the window whose commit range `bounds` holds its ownership time, and a
// word matched with the previous window inherits that word's decision. Throws `VoiceError`
// "Überlappender Abschnitt hat keine Wortzeitstempel" for text without words when timings are
// required.
SeamSelection selectSeamWords(const TranscriptSegment& segment, SampleRange bounds, bool requiresTimings,
                              const std::vector<SeamWord>& previous);

// Aligns the words within 1 s of `boundary` (seconds) of both windows: current word index to
// previous word index.
std::map<std::size_t, std::size_t> seamMatches(const std::vector<SeamWord>& previous,
                                               const std::vector<TranscriptWord>& current, double boundary);

}  // namespace parlanto::core

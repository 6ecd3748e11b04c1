#pragma once

#include <map>
#include <string>
#include <string_view>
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
    // The written words joined with single spaces. It begins with the closing marks (a full stop,
    // a comma) that this window heard after a word an earlier window wrote without them: they
    // continue that word, so the window's text joins the text before it without a space.
    std::string text;
    std::vector<TranscriptWord> words;
    // Every word of the window with its decision: the previous window of the next seam.
    std::vector<SeamWord> window;
};

// Decides word by word what a window writes, so that a word spoken across a seam is written exactly
// once: a word belongs to the window whose commit range `bounds` holds its ownership time, and a
// word matched with the previous window inherits that word's decision. A word the previous window
// wrote is not written again, also where its times moved; a word only this window heard, centred
// before the commit start after the last written word, is written here. A closing mark goes with
// the word before it: one the earlier window missed is added once, one it wrote is not repeated.
// Throws `VoiceError` "Überlappender Abschnitt hat keine Wortzeitstempel" for text without words
// when timings are required.
SeamSelection selectSeamWords(const TranscriptSegment& segment, SampleRange bounds, bool requiresTimings,
                              const std::vector<SeamWord>& previous);

// Aligns the words within 1 s of `boundary` (seconds) of both windows: current word index to
// previous word index.
std::map<std::size_t, std::size_t> seamMatches(const std::vector<SeamWord>& previous,
                                               const std::vector<TranscriptWord>& current, double boundary);

// Whether `text` begins with a mark that closes the word before it (.,;:!?…).
bool continuesPreviousWord(std::string_view text);

// Appends a window's text: after a single space, or directly where it continues the last word.
void appendWindowText(std::string& text, const std::string& window);

}  // namespace parlanto::core

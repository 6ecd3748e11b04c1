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
    // The window heard the word within a second of the end of its audio, where it may have misheard
    // it or the word may go on: a window that hears it further from its edges decides it.
    bool cut = false;

    bool operator==(const SeamWord&) const = default;
};

// What one window writes across its seams.
struct SeamSelection {
    // The closing marks (a full stop, a bracket, a quotation mark) that this window heard after the
    // last word an earlier window wrote without them: they continue that word, without a space.
    std::string closing;
    // The written words joined with single spaces.
    std::string text;
    std::vector<TranscriptWord> words;
    // Every word of the window with its decision: the previous window of the next seam.
    std::vector<SeamWord> window;
};

// Decides word by word what a window writes, so that every word, mark and symbol spoken across a
// seam is written exactly once, each from a window that heard it whole. A run of words in one
// window that the other heard as one word, or as words split at other letters, over the same
// audio, is that one word. The window's
// words are aligned one to one and in order with the previous window's words over their common
// audio; a word matched to a written word is not written again, and any other word is written by
// the window whose commit range `bounds` holds its ownership time. A word that ends within a second
// of the end of the decoded `audio` may be misheard there or go on past it: it is cut, left to the
// next window, which hears that second again (see `seamAudioStart`); a word at the start of
// `audio` may be the rest of a word the previous window heard whole, which is then written as that
// window heard it, and one the previous window wrote from a cut hearing continues it. A word only one of the two windows
// heard, in audio where the other heard no word, is written in its place after the last written
// word. A mark glued to the end of a word closes it, whatever the mark: one the earlier window
// missed is added once, one it wrote is not repeated. A word of marks alone closes the word before
// it when it holds no mark that can open a quotation, or when it goes on from a word begun before
// the window's audio, ends no more than a frame before the earlier window's hearing of the word it
// closes ends, and a quotation is open in what was written (an apostrophe that shortens a word, as
// in "'s" or "hab'", opens none, and closes only one a single mark opened); otherwise it is a word
// of its own, or, heard within a word written already, part of that word. A word the window leaves
// to the next one is written here, as this window heard it, once the window writes a word after it.
// Throws `VoiceError` "Überlappender Abschnitt hat keine Wortzeitstempel" for text without words
// when timings are required.
SeamSelection selectSeamWords(const TranscriptSegment& segment, SampleRange bounds, SampleRange audio,
                              bool requiresTimings, const std::vector<SeamWord>& previous);

// Where the window after `window`, which decoded `windowAudio`, must start decoding, in samples, to
// hear whole every word that `window` left cut and the last margin of `windowAudio`, where it may
// have dropped a word outright, less the `quiet` of a pause it heard there, which holds no word: a
// margin before the earlier of the two. Never before `windowAudio`, whose start the seam before
// decided; `from` when that is earlier.
std::size_t seamAudioStart(const std::vector<SeamWord>& window, SampleRange windowAudio, SampleRange quiet, std::size_t from);

// Where a window cut at the end of the `quiet` of a pause ends its audio, in samples, to decide the
// words before the quiet: a margin and a frame after the quiet begins, as a recogniser may time
// the last word a frame late.
std::size_t pauseAudioEnd(SampleRange quiet);

// The words the last window of a recording left cut at the end of its audio, which is the end of
// the recording: nothing more of them will be heard, so they are written as they are.
SeamSelection selectRemainingWords(const std::vector<SeamWord>& window);

// Aligns the words of both windows in their common audio, from `from` (seconds, the start of the
// later window's audio) to the end of the previous window's last word, one to one and in order:
// current word index to previous word index. Two words match when they share time; the alignment
// prefers more matches of words that agree (the same word, or a part and the word it begins or
// ends), then more matches, then more shared time, counted twice for equal words.
std::map<std::size_t, std::size_t> seamMatches(const std::vector<SeamWord>& previous,
                                               const std::vector<TranscriptWord>& current, double from);

// Whether `text` begins with marks that close the word before it: a run of full stops, commas,
// colons, semicolons, question and exclamation marks, ellipses, closing brackets or quotation
// marks that ends the text or a word of it, and holds no mark that can open a quotation (`"`,
// `'`, `»`, `›`): such a mark standing alone opens.
bool continuesPreviousWord(std::string_view text);

// Appends a window's text: after a single space, or directly where it continues the last word.
void appendWindowText(std::string& text, const std::string& window);

// Appends what a window writes: its closing marks directly onto the last word, then its words.
void appendSelection(std::string& text, const SeamSelection& selection);

}  // namespace parlanto::core

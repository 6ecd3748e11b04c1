#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The transcription manager's support for sliding windows: words in lists of vocabulary pieces,
// and the reconciliation of a re-decoded window with the tokens a stream already holds.
//
// A piece that begins with the word-boundary marker "▁" (or a space) starts a word; the others
// continue the word before them. A connector (' ’ -) between two word pieces joins them.
namespace sonavox {

// One word of a piece list: its core (see `wordCore`) and the frame of its first piece.
struct PieceWord {
    std::string core;
    std::int64_t frame = 0;

    bool operator==(const PieceWord&) const = default;
};

// What a re-decoded window replaces: how many of the stream's tokens, counted from the end, and
// how many of the window's leading tokens repeat what the stream keeps.
struct WindowSeamReconciliation {
    std::int64_t droppedPrevious = 0;
    std::int64_t droppedCurrent = 0;

    bool operator==(const WindowSeamReconciliation&) const = default;
};

// Whether a piece is nothing but punctuation once one leading marker and surrounding whitespace
// are dropped; an empty remainder is not punctuation.
bool isPunctuationPiece(std::string_view piece);

// Whether the piece at `index` begins a word: a marker-led piece that is not punctuation, or a
// marker-led connector followed by a word piece.
bool startsWordPiece(std::span<const std::string> pieces, std::size_t index);

// The end (exclusive) of the word whose first piece is at `start`.
std::size_t wordExtent(std::span<const std::string> pieces, std::size_t start);

// The words among the first min(pieces, timestamps, limit) pieces, in order; a word is cut at
// that bound. Pieces outside words (leading fragments, punctuation) belong to none.
std::vector<PieceWord> words(std::span<const std::string> pieces, std::span<const std::int64_t> timestamps,
                             std::int64_t limit);

// The pieces of the first word; empty when no piece starts one.
std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);

// Where the last word begins (the last marker-led piece), when some piece comes before it.
std::optional<std::size_t> trailingWordStartIndex(std::span<const std::string> pieces);

// The pieces joined, markers read as spaces, ’ as ', lower-cased, with whitespace and punctuation
// trimmed at both ends.
std::string wordCore(std::span<const std::string> pieces);

// Settles the stream's trailing word against a window decoded again from just before it. All
// frames are global encoder frames. `trailingWordStart` is where the stream's last word begins;
// the suppressed pieces are those the window decoded before its emission threshold. Lists of the
// wrong length, or a trailing word that is not preceded by another, give (0, 0).
WindowSeamReconciliation reconcileFinalWindowSeam(const std::vector<std::int64_t>& previousTokens,
                                                  const std::vector<std::int64_t>& previousTimestamps,
                                                  std::int64_t trailingWordStart,
                                                  const std::vector<std::int64_t>& currentTokens,
                                                  const std::vector<std::int64_t>& currentTimestamps,
                                                  const std::vector<std::string>& currentPieces,
                                                  const std::vector<std::string>& previousPieces,
                                                  const std::vector<std::string>& suppressedPieces,
                                                  const std::vector<std::int64_t>& suppressedTimestamps,
                                                  std::int64_t jitterFrames, std::int64_t frameTolerance);

}  // namespace sonavox

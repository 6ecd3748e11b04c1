#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sonavox {

// Cuts a phoneme string into pieces that an acoustic model takes in one run, at natural pauses:
// after white space or a punctuation mark.
namespace PhonemeChunker {

// "," "." ";" ":" "!" "?" "…" "—".
const std::unordered_set<std::string>& defaultBoundaryPunctuation();

// Pieces of at most `maxLength` units before trimming, trimmed, never empty, in text order. A unit
// is a Unicode scalar when `countsUnicodeScalars`, else a user-perceived character. A window
// without white space or boundary punctuation is cut hard. `maxLength` must be 1 or more.
std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::unordered_set<std::string>& boundaryPunctuation,
                               bool countsUnicodeScalars);

}  // namespace PhonemeChunker

}  // namespace sonavox

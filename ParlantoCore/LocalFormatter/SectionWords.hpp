#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlanto::core {

// A piece of a section's lower-cased text: one of its words (a run of letters and numbers, a digit's
// emoji keycap counted as its digit), or one character (grapheme cluster) between them.
struct SectionPiece {
    std::string text;
    bool isWord = false;
};

// The section's lower-cased text cut into its words and the characters between them, in order.
std::vector<SectionPiece> sectionPieces(std::string_view text);

// The lower-cased words of a section: the runs of letters and numbers, split at every other
// character. The words the formatting rules count and compare.
std::vector<std::string> sectionWords(std::string_view text);

}  // namespace parlanto::core

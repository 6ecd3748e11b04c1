/*
 * Checks how text is cut into sentences and words, and that the ranges count UTF-8 bytes. The
 * helper turns ranges back into text, so most expectations can be read as plain strings.
 */
#include "platform/NaturalLanguage/NLTokenizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::naturallanguage {
namespace {

std::vector<std::string> pieces(std::string_view text, NLTokenizer::Unit unit) {
    std::vector<std::string> result;
    // The ranges are byte offsets and fit substr directly; each piece is copied into a string of
    // its own.
    for (const auto& range : NLTokenizer(unit).tokens(text)) result.emplace_back(text.substr(range.location, range.length));
    return result;
}

using Pieces = std::vector<std::string>;

TEST(NLTokenizer, SentencesKeepTheirTrailingSpace) {
    EXPECT_EQ(pieces("", NLTokenizer::Unit::sentence), Pieces{});
    // The space after a sentence belongs to that sentence, so the pieces joined together give the
    // whole text again.
    EXPECT_EQ(pieces("Eins. Zwei! Drei?", NLTokenizer::Unit::sentence), (Pieces{"Eins. ", "Zwei! ", "Drei?"}));
    EXPECT_EQ(pieces("Eins zwei. Drei vier. Fünf sechs.", NLTokenizer::Unit::sentence),
              (Pieces{"Eins zwei. ", "Drei vier. ", "Fünf sechs."}));
    // The full stops in "z.B." end no sentence here, as a lower-case word follows.
    EXPECT_EQ(pieces("Das ist z.B. gut. Ja", NLTokenizer::Unit::sentence), (Pieces{"Das ist z.B. gut. ", "Ja"}));
    EXPECT_EQ(pieces("ohne Satzzeichen am Ende", NLTokenizer::Unit::sentence), Pieces{"ohne Satzzeichen am Ende"});
}

TEST(NLTokenizer, WordsAreLettersAndNumbersWithoutPunctuation) {
    // Quotation marks, colon and exclamation mark vanish, but the comma between two digits stays,
    // so 3,5 is one word.
    EXPECT_EQ(pieces("„Grüße“, sagte er: 3,5 Äpfel!", NLTokenizer::Unit::word),
              (Pieces{"Grüße", "sagte", "er", "3,5", "Äpfel"}));
}

TEST(NLTokenizer, RangesAreByteOffsets) {
    const auto ranges = NLTokenizer(NLTokenizer::Unit::word).tokens("Öl ist da");
    ASSERT_EQ(ranges.size(), 3u);
    // Ö takes two bytes, so l is at 2, the space at 3 and "ist" at 4; counted in characters it
    // would start at 3.
    EXPECT_EQ(ranges[1], (TextRange{4, 3}));
}

}  // namespace
}  // namespace platform::naturallanguage

/*
 * Checks the splitting of phoneme text into pieces of limited length. Each window is cut after its
 * last pause, a blank or boundary punctuation, or at the full length when it has none, and blanks
 * around pieces are trimmed. Length counts either Unicode scalars or whole characters, depending
 * on a flag.
 */
#include "Sonavox/TTS/Shared/PhonemeChunker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

std::vector<std::string> chunk(const std::string& text, int maxLength, bool scalars = true) {
    return PhonemeChunker::chunk(text, maxLength, PhonemeChunker::defaultBoundaryPunctuation(), scalars);
}

TEST(PhonemeChunker, CutsAfterTheLastPauseOfEachWindow) {
    using Pieces = std::vector<std::string>;
    // With "ab cd ef" at 5, the window "ab cd" has its last pause after ab, so ab is cut off and
    // "cd ef" fits as the rest. A pause at the very start of a window doesn't count: ",abcd" at 3
    // gives ",ab". Counting scalars can part a letter from its accent, as the limit of 3 shows.
    const struct {
        std::string text;
        int maxLength;
        bool scalars;
        Pieces pieces;
    } table[] = {
        {"", 3, true, {}},
        {"   \n\t  ", 3, true, {}},
        {"  \n ", 10, true, {}},
        {" abcde ", 7, true, {"abcde"}},
        {"abcdefghij", 10, true, {"abcdefghij"}},
        {"ab cd ef", 5, true, {"ab", "cd ef"}},
        {"abcdefg", 3, true, {"abc", "def", "g"}},
        {",abcd", 3, true, {",ab", "cd"}},
        {"abc.def", 4, true, {"abc.", "def"}},
        {"a\u2014bcdef", 3, true, {"a\u2014", "bcd", "ef"}},
        {"   abcdef", 4, true, {"abcd", "ef"}},
        {"ab    cdefgh", 3, true, {"ab", "cde", "fgh"}},
        {"x,y z", 2, true, {"x,", "y", "z"}},
        // "e" and a combining acute: two scalars, one character.
        {"e\u0301e\u0301e\u0301", 2, true, {"e\u0301", "e\u0301", "e\u0301"}},
        {"e\u0301e\u0301e\u0301", 2, false, {"e\u0301e\u0301", "e\u0301"}},
        {"e\u0301e\u0301", 3, true, {"e\u0301e", "\u0301"}},
        // An ideographic space has the White_Space property: a pause.
        {"ab\u3000cd", 3, true, {"ab", "cd"}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(chunk(row.text, row.maxLength, row.scalars), row.pieces)
            << "'" << row.text << "' at " << row.maxLength << (row.scalars ? " scalars" : " characters");
    }
}

TEST(PhonemeChunker, EveryPieceFitsAndNothingIsLost) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += (i % 7 == 0 ? "həˈloʊ, " : "wɝld ");
    const auto pieces = chunk(text, 510);
    std::string joined;
    for (const auto& piece : pieces) {
        EXPECT_LE(platform::foundation::unicodeScalars(piece).size(), 510U);
        joined += piece;
    }
    // Blanks at the cuts are trimmed away, so both sides are compared without spaces.
    std::string withoutBlanks;
    for (char c : text) {
        if (c != ' ') withoutBlanks += c;
    }
    std::string joinedWithoutBlanks;
    for (char c : joined) {
        if (c != ' ') joinedWithoutBlanks += c;
    }
    EXPECT_EQ(joinedWithoutBlanks, withoutBlanks);
    // The text has 43 words of 8 scalars and 257 of 5, 1629 in all, so a limit of 510 needs at
    // least four pieces.
    EXPECT_GT(pieces.size(), 2U);
}

// A limit of zero ends the process instead of throwing. The death test runs the call in a child
// process and looks for the parameter's name in its error output.
TEST(PhonemeChunkerDeathTest, MaxLengthBelowOneStops) { EXPECT_DEATH(chunk("abc", 0), "maxLength"); }

}  // namespace
}  // namespace sonavox

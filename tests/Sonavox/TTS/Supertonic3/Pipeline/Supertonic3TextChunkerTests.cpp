#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

namespace sonavox {
namespace {

using Chunks = std::vector<std::string>;

std::string repeated(const std::string& word, int count, const std::string& separator = " ") {
    std::string text;
    for (int index = 0; index < count; ++index) text += (index ? separator : "") + word;
    return text;
}

TEST(Supertonic3TextChunker, CutsAtParagraphsSentencesCommasAndWords) {
    const auto p30 = std::string(30, 'a');
    const auto p38 = std::string(38, 'b');
    const auto p39 = std::string(39, 'c');
    const auto word90 = std::string(90, 'w');
    const struct {
        std::string text;
        std::int64_t maxLen;
        Chunks chunks;
    } table[] = {
        {"Dr. Smith arrived. He sat down.", 20, {"Dr. Smith arrived.", "He sat down."}},
        // Paragraphs are never joined, whatever whitespace lies between the two line breaks.
        {"One.\n\nTwo.", 70, {"One.", "Two."}},
        {"  One. \n \t \nTwo.\n\n\n", 70, {"One.", "Two."}},
        {"One.\nTwo.", 70, {"One.\nTwo."}},
        // Clauses joined with ", " while the joined length, separator included, stays within 70.
        {p30 + ", " + p38 + ", " + p30 + ".", 70, {p30 + ", " + p38, p30 + "."}},
        {p30 + ", " + p39 + ", " + p30 + ".", 70, {p30, p39, p30 + "."}},
        // A clause over the limit is cut at spaces.
        {repeated("word", 20), 70, {repeated("word", 14), repeated("word", 6)}},
        {"Short one, " + repeated("word", 20), 70, {"Short one", repeated("word", 14), repeated("word", 6)}},
        {word90, 70, {word90}},
        {"Say " + word90 + " now.", 70, {"Say", word90, "now."}},
        // A final mark without whitespace after it ends the last sentence.
        {"One two three. Four five six!", 15, {"One two three.", "Four five six!"}},
        {"Is it? Yes it is! Fine.", 10, {"Is it?", "Yes it is!", "Fine."}},
        {"", 70, {}},
        {" \n\n \t", 70, {}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(Supertonic3TextChunker::chunk(row.text, row.maxLen), row.chunks) << row.text;
    }
}

TEST(Supertonic3TextChunker, AbbreviationsAndTheCandidateTrimmedOfSpacesAndTabsOnly) {
    // "Dr ." and "Dr\t." read as the abbreviation; before a line break the stop ends a sentence.
    EXPECT_EQ(Supertonic3TextChunker::chunk("Ask Dr . Smith. Ask Dr\t. Jones. Ask Dr\n. Brownington-Smythe.", 20),
              (Chunks{"Ask Dr . Smith.", "Ask Dr\t. Jones.", "Ask Dr\n.", "Brownington-Smythe."}));
    EXPECT_EQ(Supertonic3TextChunker::chunk("See Mrs. Jones vs. Prof. Ng. Then e.g. tea.", 30),
              (Chunks{"See Mrs. Jones vs. Prof. Ng.", "Then e.g. tea."}));
    // Compared case-sensitively.
    EXPECT_EQ(Supertonic3TextChunker::chunk("Call dr. Who today.", 10), (Chunks{"Call dr.", "Who today."}));
}

TEST(Supertonic3TextChunker, CountsLengthsInCharacters) {
    // Three decomposed "é" are three characters but six scalars.
    const std::string word = "e\u0301e\u0301e\u0301";
    EXPECT_EQ(Supertonic3TextChunker::chunk(word + " " + word, 7), (Chunks{word + " " + word}));
    EXPECT_EQ(Supertonic3TextChunker::chunk(word + " " + word, 6), (Chunks{word, word}));
    const std::string korean = "\uAC00\uB098\uB2E4";
    EXPECT_EQ(Supertonic3TextChunker::chunk(repeated(korean, 3), 11), (Chunks{repeated(korean, 3)}));
    EXPECT_EQ(Supertonic3TextChunker::chunk(repeated(korean, 3), 10), (Chunks{repeated(korean, 2), korean}));
}

}  // namespace
}  // namespace sonavox

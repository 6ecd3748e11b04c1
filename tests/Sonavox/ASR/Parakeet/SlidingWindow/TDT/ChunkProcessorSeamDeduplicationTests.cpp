#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;
using Pieces = std::vector<std::pair<std::string, std::int64_t>>;

const std::string M = "\u2581";

// A vocabulary that gives every piece of the tests its own id.
class SeamWordDuplicatesTest : public ::testing::Test {
protected:
    Tokens tokens(const Pieces& pieces) {
        Tokens result;
        for (const auto& [piece, frame] : pieces) {
            const auto id = ids.emplace(piece, static_cast<std::int64_t>(ids.size()) + 1).first->second;
            vocabulary[id] = piece;
            result.push_back({id, frame, 0.5f + 0.01f * static_cast<float>(frame % 10), 1});
        }
        return result;
    }

    Pieces collapse(const Pieces& pieces) {
        const auto input = tokens(pieces);
        const auto output = processor.collapseSeamWordDuplicates(input, vocabulary);
        Pieces result;
        for (const auto& token : output) {
            const auto original = std::ranges::find(input, token);
            EXPECT_NE(original, input.end()) << "tokens are kept unchanged";
            result.emplace_back(vocabulary.count(token.token) ? vocabulary[token.token] : "?", token.timestamp);
        }
        return result;
    }

    ChunkProcessor processor;
    ChunkProcessor::Vocabulary vocabulary;
    std::map<std::string, std::int64_t> ids;
};

TEST_F(SeamWordDuplicatesTest, CollapsesNeighboursThatDifferOnlyInCase) {
    const std::pair<Pieces, Pieces> cases[] = {
        {{{M + "The", 100}, {M + "the", 110}}, {{M + "the", 110}}},
        {{{M + "the", 100}, {M + "The", 110}}, {{M + "the", 100}}},
        {{{M + "The", 100}, {M + "THE", 105}, {M + "the", 110}}, {{M + "the", 110}}},
        {{{M + "The", 100}, {M + "THE", 105}}, {{M + "The", 100}}},  // neither lower case: the earlier stays
        {{{M + "The", 100}, {M + "the", 125}}, {{M + "the", 125}}},
        {{{M + "The", 100}, {M + "the", 110}, {",", 111}}, {{M + "the", 110}, {",", 111}}},
        {{{M + "Gr\u00FC\u00DFe", 100}, {M + "gr\u00FC\u00DFe", 104}}, {{M + "gr\u00FC\u00DFe", 104}}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(collapse(input), expected) << testing::PrintToString(input);
}

TEST_F(SeamWordDuplicatesTest, LeavesEverythingElse) {
    const Pieces cases[] = {
        {{M + "the", 100}, {M + "the", 105}},                  // an exact repetition
        {{M + "The", 100}, {M + "the", 126}},                  // 26 frames apart
        {{M + "Go", 100}, {".", 101}, {M + "go", 102}},        // a sentence ends between them
        {{M + "Go", 100}, {":", 101}, {M + "go", 102}},
        {{M + "The", 100}, {M + ",", 101}, {M + "the", 102}},  // a word without a core in between
        {{M + "1st", 100}, {M + "1ST", 101}},                  // not a letter
        {{M + "The", 100}, {M + "then", 101}},
        {{M + "The", 100}},
    };
    for (const auto& input : cases) EXPECT_EQ(collapse(input), input) << testing::PrintToString(input);
}

TEST_F(SeamWordDuplicatesTest, UnknownTokensContinueTheirWordAndGoWithIt) {
    auto input = tokens({{M + "The", 100}, {M + "the", 102}});
    input.insert(input.begin() + 1, Token{999, 101, 0.5f, 1});
    EXPECT_EQ(processor.collapseSeamWordDuplicates(input, vocabulary), (Tokens{input[2]}));
    EXPECT_EQ(processor.collapseSeamWordDuplicates(input, {}), input);
}

}  // namespace
}  // namespace sonavox

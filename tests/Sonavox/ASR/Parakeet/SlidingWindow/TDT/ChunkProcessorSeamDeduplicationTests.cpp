#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;

const std::string M = "\u2581";

// A decoded piece: its frame and duration, the chunk that decoded it, and whether the merge kept
// it (a piece it left out stands only in its chunk's list).
struct Piece {
    std::string piece;
    std::int64_t frame;
    std::int64_t duration = 1;
    std::size_t chunk = 0;
    bool merged = true;

    bool operator==(const Piece& other) const {
        return piece == other.piece && frame == other.frame && chunk == other.chunk;
    }
    friend std::ostream& operator<<(std::ostream& out, const Piece& piece) {
        return out << piece.piece << '@' << piece.frame << '/' << piece.duration << " c" << piece.chunk
                   << (piece.merged ? "" : " (chunk only)");
    }
};
using Pieces = std::vector<Piece>;

// A vocabulary that gives every piece of the tests its own id. Each chunk decodes with its own
// confidences, so a piece that two chunks decoded differs between their lists.
class SeamWordDuplicatesTest : public ::testing::Test {
protected:
    Token token(const Piece& piece) {
        const auto id = ids.emplace(piece.piece, static_cast<std::int64_t>(ids.size()) + 1).first->second;
        vocabulary[id] = piece.piece;
        return {id, piece.frame, 0.5f + 0.1f * static_cast<float>(piece.chunk), piece.duration};
    }

    // The merged pieces that survive, given every chunk's list.
    Pieces collapse(const Pieces& pieces) {
        Tokens merged;
        std::vector<Tokens> chunks;
        for (const auto& piece : pieces) {
            const auto decoded = token(piece);
            if (chunks.size() <= piece.chunk) chunks.resize(piece.chunk + 1);
            chunks[piece.chunk].push_back(decoded);
            if (piece.merged) merged.push_back(decoded);
        }
        Pieces result;
        for (const auto& kept : processor.collapseSeamWordDuplicates(merged, chunks, vocabulary)) {
            const auto found = std::ranges::find(merged, kept);
            if (found == merged.end()) {
                ADD_FAILURE() << "tokens are kept unchanged";
                continue;
            }
            result.push_back(mergedOnly(pieces)[static_cast<std::size_t>(found - merged.begin())]);
        }
        return result;
    }

    static Pieces mergedOnly(const Pieces& pieces) {
        Pieces merged;
        std::ranges::copy_if(pieces, std::back_inserter(merged), &Piece::merged);
        return merged;
    }

    ChunkProcessor processor;
    ChunkProcessor::Vocabulary vocabulary;
    std::map<std::string, std::int64_t> ids;
};

// Pairs that the join made: each chunk heard the same stretch once, in another case.
TEST_F(SeamWordDuplicatesTest, CollapsesThePairTwoChunksMadeAtTheirJoin) {
    const std::pair<Pieces, Pieces> cases[] = {
        {{{M + "The", 100, 2, 0}, {M + "the", 101, 2, 1}}, {{M + "the", 101, 2, 1}}},
        {{{M + "the", 100, 2, 0}, {M + "The", 101, 2, 1}}, {{M + "the", 100, 2, 0}}},
        {{{M + "The", 100, 3, 0}, {M + "THE", 101, 1, 1}, {M + "the", 102, 1, 2}}, {{M + "the", 102, 1, 2}}},
        {{{M + "The", 100, 2, 0}, {M + "THE", 101, 1, 1}}, {{M + "The", 100, 2, 0}}},  // neither lower case: the earlier stays
        {{{M + "The", 100, 2, 0}, {M + "the", 101, 1, 1}, {",", 102, 1, 1}}, {{M + "the", 101, 1, 1}, {",", 102, 1, 1}}},
        {{{M + "Gr\u00FC\u00DFe", 100, 4, 0}, {M + "gr\u00FC\u00DFe", 103, 2, 1}}, {{M + "gr\u00FC\u00DFe", 103, 2, 1}}},
        {{{M + "The", 100, 1, 0}, {M + "the", 101, 1, 1}}, {{M + "the", 101, 1, 1}}},  // a frame later: they touch
        {{{M + "The", 100, 2, 0}, {M + "the", 102, 2, 1}}, {{M + "the", 102, 2, 1}}},  // a frame early and a frame late
        {{{M + "the", 100, 2, 0}, {M + "the", 101, 2, 1}}, {{M + "the", 100, 2, 0}}},  // the same case: the earlier stays
        // The copy that heard the mark after the word survives.
        {{{M + "w46", 473, 4, 0}, {M + "w46", 474, 4, 1}, {".", 480, 3, 1}}, {{M + "w46", 474, 4, 1}, {".", 480, 3, 1}}},
        {{{M + "Ja", 100, 2, 0}, {",", 102, 1, 0}, {M + "ja", 101, 2, 1}}, {{M + "Ja", 100, 2, 0}, {",", 102, 1, 0}}},
        // "Haben Sie gesehen?", the left chunk ending after "Sie" and the right one starting in it.
        {{{M + "Haben", 100, 2, 0}, {M + "Sie", 103, 2, 0}, {M + "sie", 104, 2, 1}, {M + "gesehen", 107, 3, 1}},
         {{M + "Haben", 100, 2, 0}, {M + "sie", 104, 2, 1}, {M + "gesehen", 107, 3, 1}}},
        // "Ja, ja.", the right chunk hearing the first "Ja," again.
        {{{M + "Ja", 100, 2, 0}, {",", 102, 1, 0}, {M + "ja", 101, 1, 1}, {",", 102, 1, 1}, {M + "ja", 104, 2, 1}, {".", 106, 1, 1}},
         {{M + "ja", 101, 1, 1}, {",", 102, 1, 1}, {M + "ja", 104, 2, 1}, {".", 106, 1, 1}}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(collapse(input), expected) << testing::PrintToString(input);
}

TEST_F(SeamWordDuplicatesTest, KeepsAWordSaidTwiceAndEverythingElse) {
    const Pieces cases[] = {
        // Said twice inside one chunk.
        {{M + "Haben", 100, 2}, {M + "Sie", 103, 2}, {M + "sie", 105, 2}, {M + "gesehen", 107, 3}, {M + "weiter", 300, 2, 1}},
        {{M + "Ja", 100, 2}, {",", 102}, {M + "ja", 103, 2}, {",", 105}, {M + "ja", 106, 2}, {".", 108}, {M + "so", 300, 2, 1}},
        {{M + "Sehr", 100, 3}, {",", 103}, {M + "sehr", 104, 3}, {M + "gut", 107, 2}, {"!", 109}},
        // Said twice across a join: the left chunk ends after the first, the right starts after it.
        {{M + "Haben", 100, 2, 0}, {M + "Sie", 103, 2, 0}, {M + "sie", 106, 2, 1}, {M + "gesehen", 108, 3, 1}},
        {{M + "Sehr", 100, 3, 0}, {",", 103, 1, 0}, {M + "sehr", 105, 2, 1}, {M + "gut", 107, 2, 1}, {"!", 109, 1, 1}},
        // The right chunk heard both a frame earlier; the left one ended inside the second.
        {{M + "Haben", 98, 2, 0}, {M + "Sie", 101, 2, 0}, {M + "Haben", 96, 2, 1, false}, {M + "Sie", 99, 2, 1, false},
         {M + "sie", 102, 2, 1}, {M + "gesehen", 105, 2, 1}},
        {{M + "ich", 98, 2, 0}, {M + "das", 101, 2, 0}, {M + "ich", 96, 2, 1, false}, {M + "das", 99, 2, 1, false},
         {M + "das", 102, 2, 1}, {M + "Haus", 105, 2, 1}},
        // The left chunk heard the second copy cut at its edge.
        {{M + "Ja", 101, 2, 0}, {",", 104, 1, 0}, {M + "j", 107, 1, 0, false}, {M + "Ja", 99, 2, 1, false},
         {",", 102, 1, 1, false}, {M + "ja", 105, 2, 1}, {".", 108, 1, 1}},
        // Both chunks heard both; the merge took the first from the left one and the second from the right.
        {{M + "Ja", 100, 2, 0}, {",", 102, 1, 0}, {M + "ja", 104, 2, 0, false},
         {M + "Ja", 100, 2, 1, false}, {",", 102, 1, 1, false}, {M + "ja", 104, 2, 1}, {".", 106, 1, 1}},
        // The same audio, but a chunk decoded both words.
        {{M + "The", 100, 0, 0}, {M + "the", 100, 1, 0}, {M + "next", 200, 1, 1}},
        {{M + "the", 100, 2, 0}, {M + "the", 104, 2, 1}},  // an exact repetition: one chunk each, not the same audio
        {{M + "Go", 100, 1, 0}, {".", 101, 1, 0}, {M + "go", 101, 1, 1}},  // a sentence ends between them
        {{M + "Go", 100, 1, 0}, {":", 101, 1, 0}, {M + "go", 101, 1, 1}},
        {{M + "The", 100, 2, 0}, {M + ",", 101, 1, 1}, {M + "the", 101, 1, 1}},  // a word without a core in between
        {{M + "1st", 100, 2, 0}, {M + "1ST", 101, 1, 1}},                          // not a letter
        {{M + "The", 100, 2, 0}, {M + "then", 101, 1, 1}},
        {{M + "The", 100}},
    };
    for (const auto& input : cases) EXPECT_EQ(collapse(input), mergedOnly(input)) << testing::PrintToString(input);
}

TEST_F(SeamWordDuplicatesTest, WordsOfNoChunkAndUnknownTokens) {
    auto input = Tokens{token({M + "The", 100, 2, 0}), token({M + "the", 101, 2, 1})};
    // A word found in no chunk's list is not known to come from a join.
    EXPECT_EQ(processor.collapseSeamWordDuplicates(input, {{input[0]}}, vocabulary), input);
    // A token without a piece continues its word and goes with it.
    input.insert(input.begin() + 1, Token{999, 101, 0.5f, 1});
    const std::vector<Tokens> chunks{{input[0], input[1]}, {input[2]}};
    EXPECT_EQ(processor.collapseSeamWordDuplicates(input, chunks, vocabulary), (Tokens{input[2]}));
    EXPECT_EQ(processor.collapseSeamWordDuplicates(input, chunks, {}), input);
}

}  // namespace
}  // namespace sonavox

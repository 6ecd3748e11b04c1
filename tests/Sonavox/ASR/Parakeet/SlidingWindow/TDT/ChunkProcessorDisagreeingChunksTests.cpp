#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;

const std::string M = "\u2581";

// What a chunk makes of a word its edge cuts.
enum class Edge { whole, missed, cut };

// Two chunks that hear one phrase differently: each places every piece a frame early, on time or a
// frame late, and the piece whose audio its edge cuts it hears whole, not at all, or cut (the head
// of the piece at the end of the left chunk, the tail at the start of the right one). The left
// chunk's audio ends `overlap` frames after the right one's starts. Every piece is a chord of two
// frames and a quiet one, from frame 100 on. The lists are merged and their seam duplicates
// collapsed as a long recording's chunks are.
class DisagreeingChunksTest : public ::testing::Test {
protected:
    struct Join {
        int leftEnd;
        int rightStart;
        int leftShift;
        int rightShift;
        Edge edge;
    };

    static int frameOf(std::size_t piece) { return 100 + 3 * static_cast<int>(piece); }

    std::int64_t id(const std::string& piece) {
        const auto found = ids.emplace(piece, static_cast<std::int64_t>(ids.size()) + 1);
        vocabulary[found.first->second] = piece;
        return found.first->second;
    }

    // The first or last half of the piece's letters, at least one; the head keeps its marker.
    std::string cut(const std::string& piece, bool head) const {
        const bool marked = piece.starts_with(M);
        const auto scalars = platform::foundation::unicodeScalars(marked ? piece.substr(M.size()) : piece);
        const auto half = (scalars.size() + 1) / 2;
        const std::u32string_view view(scalars);
        return head ? (marked ? M : "") + platform::foundation::utf8(view.substr(0, half))
                    : platform::foundation::utf8(view.substr(scalars.size() - half));
    }

    // `heard` replaces what the right chunk hears of a piece (another case, say).
    std::string merged(const std::vector<std::string>& phrase, const Join& join,
                       const std::map<std::size_t, std::string>& heardOnTheRight = {}) {
        Tokens left;
        Tokens right;
        for (std::size_t i = 0; i < phrase.size(); ++i) {
            const int frame = frameOf(i);
            if (frame < join.leftEnd) {
                if (frame + 2 <= join.leftEnd || join.edge == Edge::whole) {
                    left.push_back({id(phrase[i]), frame + join.leftShift, 0.6f, 2});
                } else if (join.edge == Edge::cut) {
                    left.push_back({id(cut(phrase[i], true)), frame + join.leftShift, 0.6f, 1});
                }
            }
            if (frame + 2 > join.rightStart) {
                const auto& piece = heardOnTheRight.contains(i) ? heardOnTheRight.at(i) : phrase[i];
                if (frame >= join.rightStart || join.edge == Edge::whole) {
                    right.push_back({id(piece), frame + join.rightShift, 0.7f, 2});
                } else if (join.edge == Edge::cut) {
                    right.push_back({id(cut(piece, false)), join.rightStart + join.rightShift, 0.7f, 1});
                }
            }
        }
        for (const auto& piece : phrase) {
            id(cut(piece, true));
            id(cut(piece, false));
        }
        for (const auto& [index, piece] : heardOnTheRight) id(piece);
        const auto joined = processor.mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(vocabulary),
                                                  ChunkProcessor::caseVariantCanonicalIds(vocabulary));
        return text(processor.collapseSeamWordDuplicates(joined, {left, right}, vocabulary));
    }

    std::string text(const Tokens& tokens) const {
        std::string joined;
        for (const auto& token : tokens) joined += vocabulary.at(token.token);
        return text(joined);
    }
    static std::string text(const std::vector<std::string>& pieces) {
        std::string joined;
        for (const auto& piece : pieces) joined += piece;
        return text(joined);
    }
    static std::string text(const std::vector<std::pair<std::string, int>>& pieces) {
        std::string joined;
        for (const auto& [piece, frame] : pieces) joined += piece + "@" + std::to_string(frame);
        return text(joined);
    }
    static std::string text(std::string joined) {
        for (std::size_t at; (at = joined.find(M)) != std::string::npos;) joined.replace(at, M.size(), " ");
        return joined.substr(joined.find_first_not_of(' '));
    }

    // Every join whose edge falls inside piece `piece` of the phrase, with an overlap of `overlap`
    // frames, shifts of a frame either way and each edge.
    static std::vector<Join> joinsInside(std::size_t piece, int overlap) {
        std::vector<Join> joins;
        for (const auto edge : {Edge::whole, Edge::missed, Edge::cut}) {
            for (const int leftShift : {-1, 0, 1}) {
                for (const int rightShift : {-1, 0, 1}) {
                    const int inside = frameOf(piece) + 1;
                    joins.push_back({inside, inside - overlap, leftShift, rightShift, edge});
                    joins.push_back({inside + overlap, inside, leftShift, rightShift, edge});
                }
            }
        }
        return joins;
    }

    static std::string describe(const Join& join) {
        std::ostringstream out;
        out << "left ends at " << join.leftEnd << " shifted " << join.leftShift << ", right starts at " << join.rightStart
            << " shifted " << join.rightShift << ", the edge's piece "
            << (join.edge == Edge::whole ? "whole" : join.edge == Edge::missed ? "missed" : "cut");
        return out.str();
    }

    ChunkProcessor processor;
    ChunkProcessor::Vocabulary vocabulary;
    std::map<std::string, std::int64_t> ids;
};

// A word said twice back to back, in another case or the same, stays twice wherever the join falls
// and however each chunk heard the copies.
TEST_F(DisagreeingChunksTest, AWordSaidTwiceAcrossAJoinStaysTwice) {
    const std::vector<std::vector<std::string>> phrases{
        {M + "ich", M + "frage", M + "Haben", M + "Sie", M + "sie", M + "gesehen", "?", M + "weiter", M + "so"},
        {M + "ich", M + "sage", M + "nur", M + "Ja", ",", M + "ja", ".", M + "weiter", M + "so"},
        {M + "ich", M + "sage", M + "nur", M + "das", M + "das", M + "Haus", ".", M + "weiter", M + "so"},
        {M + "ich", M + "sage", M + "nur", M + "Sehr", ",", M + "sehr", M + "gut", "!", M + "so"},
    };
    for (const auto& phrase : phrases) {
        const auto spoken = text(phrase);
        for (const std::size_t copy : {3, 4, 5}) {
            for (const int overlap : {25, 8}) {
                for (const auto& join : joinsInside(copy, overlap)) {
                    EXPECT_EQ(merged(phrase, join), spoken) << describe(join);
                }
            }
        }
    }
    // The left chunk's edge in the last copy of a word said twice or three times, and the right
    // chunk starting at the first copy: the copy the left chunk missed comes from the right one.
    struct Repetition {
        std::vector<std::string> phrase;
        std::size_t lastCopy;
        std::vector<int> overlaps;
    };
    const std::vector<Repetition> repetitions{
        {{M + "ich", M + "sage", M + "nach", M + "ja", M + "ja", M + "weiter", M + "so"}, 4, {5, 4}},
        {{M + "ich", M + "sage", M + "nach", M + "ja", M + "ja", M + "ja", M + "weiter", M + "so"}, 5, {8, 7}},
    };
    for (const auto& [phrase, lastCopy, overlaps] : repetitions) {
        for (const int overlap : overlaps) {
            for (const auto& join : joinsInside(lastCopy, overlap)) {
                EXPECT_EQ(merged(phrase, join), text(phrase)) << describe(join);
            }
        }
    }
}

// A word said twice or three times, each chunk hearing some of the copies near the join, each copy
// at its own frame: every copy comes back once, at its own time, however each chunk placed them.
TEST_F(DisagreeingChunksTest, EveryCopyOfAWordSaidAgainKeepsItsPlaceAndTime) {
    struct Layout {
        std::vector<std::pair<std::string, int>> left;
        std::vector<std::pair<std::string, int>> right;
        std::string spoken;
        std::vector<int> copies;
    };
    const std::string ja = M + "ja";
    const std::vector<Layout> layouts{
        // The left chunk heard both copies, the right one only the first, or only the second (its
        // start edge cut the first).
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}},
         {{M + "nach", 106}, {ja, 109}, {M + "weiter", 115}, {M + "so", 118}}, "ich sage nach ja ja weiter so", {109, 112}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}, {M + "weiter", 115}},
         {{ja, 109}, {M + "weiter", 115}, {M + "so", 118}}, "ich sage nach ja ja weiter so", {109, 112}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}},
         {{ja, 112}, {M + "weiter", 115}, {M + "so", 118}}, "ich sage nach ja ja weiter so", {109, 112}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}, {M + "weiter", 115}},
         {{ja, 112}, {M + "weiter", 115}, {M + "so", 118}}, "ich sage nach ja ja weiter so", {109, 112}},
        // The right chunk heard both, the left one only the first, or only the second.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}},
         {{ja, 109}, {ja, 112}, {M + "weiter", 115}, {M + "so", 118}}, "ich sage nach ja ja weiter so", {109, 112}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 112}},
         {{M + "nach", 106}, {ja, 109}, {ja, 112}, {M + "weiter", 115}, {M + "so", 118}}, "ich sage nach ja ja weiter so",
         {109, 112}},
        // Three copies, each chunk hearing some of them.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}, {ja, 115}},
         {{ja, 109}, {ja, 112}, {ja, 115}, {M + "weiter", 118}, {M + "so", 121}}, "ich sage nach ja ja ja weiter so",
         {109, 112, 115}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}},
         {{ja, 109}, {ja, 112}, {ja, 115}, {M + "weiter", 118}, {M + "so", 121}}, "ich sage nach ja ja ja weiter so",
         {109, 112, 115}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}},
         {{ja, 109}, {ja, 112}, {ja, 115}, {M + "weiter", 118}, {M + "so", 121}}, "ich sage nach ja ja ja weiter so",
         {109, 112, 115}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}, {ja, 115}},
         {{ja, 115}, {M + "weiter", 118}, {M + "so", 121}}, "ich sage nach ja ja ja weiter so", {109, 112, 115}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}, {ja, 115}},
         {{ja, 112}, {ja, 115}, {M + "weiter", 118}, {M + "so", 121}}, "ich sage nach ja ja ja weiter so", {109, 112, 115}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 112}, {ja, 115}},
         {{ja, 109}, {M + "weiter", 118}, {M + "so", 121}}, "ich sage nach ja ja ja weiter so", {109, 112, 115}},
        // Said 0.4 s apart, so that a chunk placing them a frame early or late never makes one
        // copy the hearing of another: the left chunk heard only the second copy, and the right
        // one's first comes before it, each at its own time.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 114}},
         {{ja, 109}, {ja, 114}, {M + "weiter", 119}, {M + "so", 122}}, "ich sage nach ja ja weiter so", {109, 114}},
        // Each chunk missed another copy: the left one the last and the right one the first, the
        // left one the middle and the right one the first, and the mirrors of both.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 114}},
         {{ja, 114}, {ja, 119}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so", {109, 114, 119}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 119}},
         {{ja, 114}, {ja, 119}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so", {109, 114, 119}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 114}, {ja, 119}, {M + "weiter", 124}},
         {{M + "nach", 106}, {ja, 109}, {ja, 114}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so",
         {109, 114, 119}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 114}},
         {{ja, 109}, {ja, 119}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so", {109, 114, 119}},
        // Both chunks heard the words around the copies, each missing another copy.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 114}, {M + "weiter", 124}},
         {{M + "nach", 106}, {ja, 109}, {ja, 119}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so",
         {109, 114, 119}},
        // One chunk heard over the audio of a copy without hearing it, the other chunk heard that
        // copy but not the next: at the left chunk's end, at the right one's start, both copies
        // missed by the right chunk and by the left one, and each chunk hearing another copy
        // between the words both heard.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}},
         {{M + "nach", 106}, {ja, 114}, {M + "weiter", 119}, {M + "so", 122}}, "ich sage nach ja ja weiter so", {109, 114}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 114}, {M + "weiter", 119}},
         {{ja, 109}, {M + "weiter", 119}, {M + "so", 122}}, "ich sage nach ja ja weiter so", {109, 114}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 114}},
         {{M + "nach", 106}, {M + "weiter", 119}, {M + "so", 122}}, "ich sage nach ja ja weiter so", {109, 114}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {M + "weiter", 119}},
         {{ja, 109}, {ja, 114}, {M + "weiter", 119}, {M + "so", 122}}, "ich sage nach ja ja weiter so", {109, 114}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 114}, {M + "weiter", 119}},
         {{M + "nach", 106}, {ja, 109}, {M + "weiter", 119}, {M + "so", 122}}, "ich sage nach ja ja weiter so", {109, 114}},
        // Three copies between words both chunks heard, the right chunk hearing more of them.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 119}, {M + "weiter", 124}},
         {{M + "nach", 106}, {ja, 109}, {ja, 114}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so",
         {109, 114, 119}},
        // Three copies, each chunk missing another middle one, the words after them heard by one
        // chunk only.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 119}},
         {{M + "nach", 106}, {ja, 109}, {ja, 114}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so",
         {109, 114, 119}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 114}, {ja, 119}, {M + "weiter", 124}},
         {{ja, 109}, {ja, 119}, {M + "weiter", 124}, {M + "so", 127}}, "ich sage nach ja ja ja weiter so", {109, 114, 119}},
        // Four copies, each chunk missing the one at its edge, and the mirror.
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 109}, {ja, 114}, {ja, 119}},
         {{ja, 114}, {ja, 119}, {ja, 124}, {M + "weiter", 129}, {M + "so", 132}}, "ich sage nach ja ja ja ja weiter so",
         {109, 114, 119, 124}},
        {{{M + "ich", 100}, {M + "sage", 103}, {M + "nach", 106}, {ja, 114}, {ja, 119}, {ja, 124}, {M + "weiter", 129}},
         {{M + "nach", 106}, {ja, 109}, {ja, 114}, {ja, 119}, {M + "weiter", 129}, {M + "so", 132}},
         "ich sage nach ja ja ja ja weiter so", {109, 114, 119, 124}},
    };
    for (const auto& [leftPieces, rightPieces, spoken, copies] : layouts) {
        for (const int leftShift : {-1, 0, 1}) {
            for (const int rightShift : {-1, 0, 1}) {
                const auto tokens = [&](const std::vector<std::pair<std::string, int>>& pieces, int shift) {
                    Tokens list;
                    for (const auto& [piece, frame] : pieces) list.push_back({id(piece), frame + shift, 0.6f, 2});
                    return list;
                };
                const auto left = tokens(leftPieces, leftShift);
                const auto right = tokens(rightPieces, rightShift);
                const auto joined = processor.collapseSeamWordDuplicates(
                    ChunkProcessor::enforceMonotonicTimestamps(
                        processor.mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(vocabulary),
                                              ChunkProcessor::caseVariantCanonicalIds(vocabulary))),
                    {left, right}, vocabulary);
                const auto where = text(leftPieces) + " | " + text(rightPieces) + ", shifted " + std::to_string(leftShift) + " and " + std::to_string(rightShift) +
                                   ", right from " + std::to_string(right.front().timestamp);
                EXPECT_EQ(text(joined), spoken) << where;
                std::vector<int> heard;
                for (const auto& token : joined) {
                    if (token.token == ids.at(ja)) heard.push_back(static_cast<int>(token.timestamp));
                }
                EXPECT_EQ(heard.size(), copies.size()) << where;
                EXPECT_TRUE(std::ranges::adjacent_find(heard, std::greater_equal<>()) == heard.end()) << where;
                // Heard more than a frame apart by the two chunks, copies three frames apart may
                // be either copy.
                if (std::abs(leftShift - rightShift) > 1) continue;
                for (std::size_t copy = 0; copy < std::min(copies.size(), heard.size()); ++copy) {
                    EXPECT_LE(std::abs(heard[copy] - copies[copy]), 1) << where << ", copy " << copy;
                }
            }
        }
    }
}

// One word that both chunks heard once, the right one in another case, is one word.
TEST_F(DisagreeingChunksTest, AWordBothChunksHeardOnceIsOneWord) {
    const std::vector<std::string> phrase{M + "ich", M + "frage", M + "nur", M + "Sie", M + "jetzt", M + "weiter", M + "so"};
    for (const int overlap : {25, 8}) {
        for (const auto& join : joinsInside(3, overlap)) {
            EXPECT_EQ(platform::foundation::lowercased(merged(phrase, join, {{3, M + "sie"}})), "ich frage nur sie jetzt weiter so")
                << describe(join);
        }
    }
}

// Chunks of a long recording as the widely disagreeing coded set heard them at a join, each piece
// at its frame: every word comes back once.
TEST_F(DisagreeingChunksTest, PiecesHeardDifferentlyAtAJoinComeBackOnce) {
    struct Case {
        std::vector<std::pair<std::string, int>> left;
        std::vector<std::pair<std::string, int>> right;
        std::string spoken;
    };
    const std::vector<Case> cases{
        // The left chunk heard a compound's second piece as a word of its own at its end: the
        // compound comes whole from the right chunk, its first piece not twice.
        {{{M + "w44", 433}, {M + "w45", 438}, {M + "Welt", 444}, {M + "w44", 448}, {M + "w47", 451}, {M + "arbeits", 455}, {"fahrt", 460}},
         {{M + "w44", 446}, {M + "w47", 449}, {"arbeits", 453}, {"fahrt", 458}, {"s", 461}, {M + "w47", 464}, {M + "w49", 469}},
         "w44 w45 Welt w44 w47arbeitsfahrts w47 w49"},
        // The right chunk heard the second copy of a word said twice as the tail of the word.
        {{{M + "w40", 483}, {M + "w45", 486}, {M + "w45", 490}, {",", 494}, {M + "w49", 497}, {M + "ja", 500}, {M + "ja", 503}, {".", 507}},
         {{M + "w45", 486}, {"45", 489}, {",", 493}, {M + "ja", 499}, {M + "ja", 502}, {".", 506}, {M + "Hallo", 510}},
         "w40 w45 w45, w49 ja ja. Hallo"},
        // The right chunk heard a compound's second piece as a word of its own and the left one the
        // compound whole up to its edge: the compound comes whole from the right chunk, as it heard
        // it, its first piece not lost with the left chunk's. Also where each chunk heard another
        // piece as a word, and where a compound follows a word said twice.
        {{{M + "w45", 583}, {M + "Welt", 588}, {M + "w41", 593}, {",", 598}, {M + "w41", 602}, {M + "w47", 607}, {"schiff", 611}, {"s", 616}},
         {{"41", 601}, {M + "w47", 606}, {M + "schiff", 610}, {"s", 615}, {"arbeits", 618}, {",", 623}, {M + "w44", 626}},
         "w45 Welt w41, w41 w47 schiffsarbeits, w44"},
        {{{M + "w40", 946}, {M + "w49", 949}, {M + "w41", 952}, {"unfähigkeits", 956}, {"schiff", 960}, {M + "w45", 964}, {M + "w45", 968},
          {M + "w48", 971}, {"?", 975}, {M + "w49", 978}, {M + "w45", 981}, {"fahrt", 985}, {"bescheinigung", 989}},
         {{"?", 974}, {M + "w49", 977}, {M + "w45", 980}, {M + "fahrt", 984}, {"bescheinigung", 988}, {"fahrt", 992}, {M + "sie", 996},
          {M + "Sie", 1000}, {",", 1004}, {M + "w41", 1007}},
         "w40 w49 w41unfähigkeitsschiff w45 w45 w48? w49 w45 fahrtbescheinigungfahrt sie Sie, w41"},
        {{{M + "sie", 322}, {M + "w43", 325}, {"bescheinigung", 329}, {M + "w42", 333}, {"arbeits", 336}, {"bescheinigung", 339}, {M + "schiff", 343}},
         {{"bescheinigung", 329}, {M + "w42", 333}, {M + "arbeits", 336}, {"bescheinigung", 339}, {"schiff", 343}, {M + "w42", 346}, {M + "Hallo", 350}},
         "sie w43bescheinigung w42 arbeitsbescheinigungschiff w42 Hallo"},
        {{{M + "w41", 600}, {M + "w47", 604}, {M + "w47", 608}, {"schiff", 612}, {"s", 617}},
         {{M + "w47", 603}, {M + "w47", 607}, {M + "schiff", 611}, {"s", 616}, {"arbeits", 619}, {",", 624}, {M + "w44", 627}},
         "w41 w47 w47 schiffsarbeits, w44"},
        // The mirror: the left chunk heard the second piece as a word, the right one the compound whole.
        {{{M + "w41", 602}, {M + "w47", 607}, {M + "schiff", 611}, {"s", 616}},
         {{M + "w47", 606}, {"schiff", 610}, {"s", 615}, {"arbeits", 618}, {",", 623}, {M + "w44", 626}},
         "w41 w47schiffsarbeits, w44"},
        // The right chunk's first piece began its audio, and the piece after it is the rest of a
        // word that it heard cut where the left one heard the word end: the left one's hearing
        // stands, for a word said twice, a word in another case said twice and a word before a
        // compound.
        {{{M + "Ja", 747}, {",", 752}, {M + "ja", 756}, {M + "w45", 760}, {M + "w45", 764}, {M + "w44", 768}, {M + "w44", 774}, {".", 777}},
         {{M + "w45", 763}, {"45", 765}, {M + "w44", 769}, {M + "w44", 775}, {".", 778}, {M + "w44", 793}, {M + "w48", 796}},
         "Ja, ja w45 w45 w44 w44. w44 w48"},
        {{{M + "w43", 130}, {"s", 133}, {"schiff", 136}, {M + "w45", 139}, {M + "w45", 142}, {M + "w45", 145}, {",", 148}, {M + "w42", 152},
          {".", 156}, {M + "sie", 159}, {M + "Sie", 163}, {M + "w45", 166}, {"unfähigkeits", 170}, {"schiff", 174}, {"bescheinigung", 178}, {",", 182}},
         {{M + "sie", 162}, {"ie", 164}, {M + "w45", 167}, {"unfähigkeits", 171}, {"schiff", 175}, {"bescheinigung", 179}, {",", 183},
          {M + "w46", 186}, {M + "w44", 189}, {M + "Welt", 193}},
         "w43sschiff w45 w45 w45, w42. sie Sie w45unfähigkeitsschiffbescheinigung, w46 w44 Welt"},
        {{{M + "w47", 730}, {"arbeits", 734}, {"bescheinigung", 739}, {M + "w47", 743}, {M + "w40", 748}, {",", 752}, {M + "ja", 758},
          {M + "ja", 762}, {M + "w45", 767}, {M + "w41", 771}, {"s", 775}, {"fahrt", 778}, {M + "Sie", 781}},
         {{M + "ja", 760}, {"a", 763}, {M + "w45", 768}, {M + "w41", 772}, {"s", 776}, {"fahrt", 779}, {M + "Sie", 782}, {M + "sie", 786},
          {M + "w48", 791}, {"?", 796}},
         "w47arbeitsbescheinigung w47 w40, ja ja w45 w41sfahrt Sie sie w48?"},
        // The right chunk heard a compound whole from its first piece on, where the left one heard
        // only that piece and heard on for a second and more after it: the compound comes whole
        // from the right chunk. The mirror: the left one's whole compound stands.
        {{{M + "ich", 95}, {M + "frage", 98}, {M + "mal", 101}, {M + "so", 104}, {M + "nach", 107}, {M + "Haus", 110}, {M + "weiter", 115},
          {M + "so", 118}, {M + "gut", 121}, {M + "dann", 124}},
         {{M + "Haus", 110}, {"tür", 112}, {M + "weiter", 115}, {M + "so", 118}, {M + "gut", 121}, {M + "dann", 124}, {M + "und", 127}},
         "ich frage mal so nach Haustür weiter so gut dann und"},
        {{{M + "ich", 95}, {M + "frage", 98}, {M + "mal", 101}, {M + "so", 104}, {M + "nach", 107}, {M + "Haus", 110}, {"tür", 112},
          {M + "weiter", 115}, {M + "so", 118}, {M + "gut", 121}, {M + "dann", 124}},
         {{M + "Haus", 110}, {M + "weiter", 115}, {M + "so", 118}, {M + "gut", 121}, {M + "dann", 124}, {M + "und", 127}},
         "ich frage mal so nach Haustür weiter so gut dann und"},
        // The left chunk's edge cut the word it ends with, which the right chunk heard whole from
        // the same frame on and then the words after it: the word comes from the right chunk. Not
        // where the right chunk heard it cut and the left one whole.
        {{{M + "w47", 745}, {"fahrt", 749}, {".", 754}, {M + "w4", 779}},
         {{M + "w43", 779}, {M + "w44", 782}, {"arbeits", 786}, {"unfähigkeits", 789}, {"s", 794}, {",", 797}},
         "w47fahrt. w43 w44arbeitsunfähigkeitss,"},
        {{{M + "w47", 745}, {"fahrt", 749}, {".", 754}, {M + "w43", 779}},
         {{"43", 779}, {M + "w44", 782}, {"arbeits", 786}, {"unfähigkeits", 789}, {"s", 794}, {",", 797}},
         "w47fahrt. w43 w44arbeitsunfähigkeitss,"},
        // The left chunk heard only a compound's first piece at its edge, the right one the compound.
        {{{M + "w47", 745}, {"fahrt", 749}, {".", 754}, {M + "Welt", 779}},
         {{M + "Welt", 779}, {"schiff", 782}, {"fahrt", 786}, {M + "w44", 790}, {",", 794}},
         "w47fahrt. Weltschifffahrt w44,"},
    };
    for (const auto& [leftPieces, rightPieces, spoken] : cases) {
        const auto tokens = [&](const std::vector<std::pair<std::string, int>>& pieces) {
            Tokens list;
            for (const auto& [piece, frame] : pieces) list.push_back({id(piece), frame, 0.6f, 2});
            return list;
        };
        const auto left = tokens(leftPieces);
        const auto right = tokens(rightPieces);
        const auto joined = processor.mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(vocabulary),
                                                  ChunkProcessor::caseVariantCanonicalIds(vocabulary));
        EXPECT_EQ(text(processor.collapseSeamWordDuplicates(joined, {left, right}, vocabulary)), spoken)
            << text(leftPieces) << " | " << text(rightPieces);
    }
}

}  // namespace
}  // namespace sonavox

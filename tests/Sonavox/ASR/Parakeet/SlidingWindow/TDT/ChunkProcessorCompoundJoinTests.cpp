#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;

const std::string M = "\u2581";

using Heard = std::vector<std::pair<std::string, int>>;

// Two chunks' lists joined as a long recording's are: merged, then their seam duplicates collapsed.
class CompoundJoinTest : public ::testing::Test {
protected:
    std::int64_t id(const std::string& piece) {
        const auto found = ids.emplace(piece, static_cast<std::int64_t>(ids.size()) + 1);
        vocabulary[found.first->second] = piece;
        return found.first->second;
    }

    Tokens tokens(const Heard& pieces, float confidence) {
        Tokens list;
        for (const auto& [piece, frame] : pieces) list.push_back({id(piece), frame, confidence, 2});
        return list;
    }

    std::string merged(const Heard& leftPieces, const Heard& rightPieces) {
        // Every piece the rows use, so that the tables do not depend on which chunk heard what.
        for (const std::string piece : {M + "Tür", std::string("tür"), std::string("schlüssel")}) id(piece);
        const auto left = tokens(leftPieces, 0.6f);
        const auto right = tokens(rightPieces, 0.7f);
        const auto joined = processor.mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(vocabulary),
                                                  ChunkProcessor::caseVariantCanonicalIds(vocabulary));
        std::string written;
        for (const auto& token : processor.collapseSeamWordDuplicates(joined, {left, right}, vocabulary)) {
            written += vocabulary.at(token.token);
        }
        return text(written);
    }

    static std::string text(std::string joined) {
        for (std::size_t at; (at = joined.find(M)) != std::string::npos;) joined.replace(at, M.size(), " ");
        const auto first = joined.find_first_not_of(' ');
        return first == std::string::npos ? "" : joined.substr(first);
    }
    static std::string text(const Heard& pieces) {
        std::string joined;
        for (const auto& [piece, frame] : pieces) joined += piece;
        return text(joined);
    }
    static std::string describe(const Heard& pieces) {
        std::string joined;
        for (const auto& [piece, frame] : pieces) joined += piece + "@" + std::to_string(frame);
        return text(joined);
    }

    ChunkProcessor processor;
    ChunkProcessor::Vocabulary vocabulary;
    std::map<std::string, std::int64_t> ids;
};

// A compound at a join that one chunk heard whole and the other lost a piece of, or cut at its
// edge, comes back whole, whichever way the merge found the pieces both heard; two words said
// apart stay two.
TEST_F(CompoundJoinTest, ACompoundAtAJoinComesBackAsTheChunkThatHeardItWholeHeardIt) {
    struct Row {
        Heard left;
        Heard right;
        std::string spoken;
    };
    std::vector<Row> rows;
    // The left chunk heard on past the compound without its second piece, its words before it
    // early enough that the words after it are the longest run both heard; the right chunk
    // heard it whole from its start. And the mirror.
    for (int frame = 108; frame <= 111; ++frame) {
        const Heard before{{M + "ich", 80}, {M + "frage", 83}, {M + "mal", 86}, {M + "so", 89}, {M + "nach", 92}};
        const Heard after{{M + "weiter", 115}, {M + "so", 118}, {M + "gut", 121}, {M + "dann", 124}};
        Heard lost = before;
        lost.emplace_back(M + "Haus", frame);
        lost.insert(lost.end(), after.begin(), after.end());
        Heard whole = lost;
        whole.insert(whole.begin() + 6, {"tür", frame + 2});
        Heard rightLost(lost.begin() + 5, lost.end());
        Heard rightWhole(whole.begin() + 5, whole.end());
        rightLost.emplace_back(M + "und", 127);
        rightWhole.emplace_back(M + "und", 127);
        rows.push_back({lost, rightWhole, "ich frage mal so nach Haustür weiter so gut dann und"});
        rows.push_back({whole, rightLost, "ich frage mal so nach Haustür weiter so gut dann und"});
    }
    // The left chunk's last word after a pause, so that its overlap holds one piece, which the
    // right chunk heard whole from a frame earlier or the same frame; the mirror; said apart.
    const Heard before{{M + "ich", 60}, {M + "frage", 63}, {M + "mal", 66}, {M + "so", 69}, {M + "nach", 72}};
    const auto withBefore = [&](const Heard& pieces) {
        Heard joined = before;
        joined.insert(joined.end(), pieces.begin(), pieces.end());
        return joined;
    };
    for (int frame = 120; frame <= 121; ++frame) {
        rows.push_back({withBefore({{M + "Haus", 121}}),
                        {{M + "Haus", frame}, {"tür", 123}, {M + "weiter", 128}, {M + "so", 131}, {M + "gut", 134}},
                        "ich frage mal so nach Haustür weiter so gut"});
        rows.push_back({withBefore({{M + "Haus", 121}, {"tür", 123}}),
                        {{M + "Haus", frame}, {M + "weiter", 128}, {M + "so", 131}, {M + "gut", 134}},
                        "ich frage mal so nach Haustür weiter so gut"});
        rows.push_back({withBefore({{M + "Haus", 121}}),
                        {{M + "Haus", frame}, {M + "Tür", 123}, {M + "weiter", 128}, {M + "so", 131}, {M + "gut", 134}},
                        "ich frage mal so nach Haus Tür weiter so gut"});
    }
    // A compound whose middle piece one chunk lost, at the right chunk's start and at the left
    // chunk's end; one whose last piece the right chunk lost where the left one heard it last; and
    // one the left chunk's edge cut after its second piece, where the right chunk began.
    rows.push_back({withBefore({{M + "Haus", 110}, {"schlüssel", 114}, {M + "weiter", 117}, {M + "so", 120}, {M + "gut", 123}}),
                    {{M + "Haus", 110}, {"tür", 112}, {"schlüssel", 114}, {M + "weiter", 117}, {M + "so", 120}, {M + "gut", 123}, {M + "dann", 126}},
                    "ich frage mal so nach Haustürschlüssel weiter so gut dann"});
    rows.push_back({withBefore({{M + "Haus", 76}, {"tür", 78}, {"schlüssel", 80}}),
                    {{M + "so", 69}, {M + "nach", 72}, {M + "Haus", 76}, {"schlüssel", 80}, {M + "weiter", 98}, {M + "so", 101}},
                    "ich frage mal so nach Haustürschlüssel weiter so"});
    rows.push_back({withBefore({{M + "Haus", 76}, {"tür", 78}}),
                    {{M + "nach", 72}, {M + "Haus", 76}, {M + "weiter", 95}, {M + "so", 98}},
                    "ich frage mal so nach Haustür weiter so"});
    rows.push_back({withBefore({{M + "Haus", 74}, {"tür", 77}}),
                    {{"tür", 76}, {"schlüssel", 79}, {M + "weiter", 108}, {M + "so", 112}},
                    "ich frage mal so nach Haustürschlüssel weiter so"});
    for (const auto& [left, right, spoken] : rows) {
        EXPECT_EQ(merged(left, right), spoken) << describe(left) << " | " << describe(right);
    }
}

// A seeded sweep of what is said around a join: a compound, a compound whose last or middle piece
// one chunk lost where the other heard it whole, and two words said apart, after words said
// at an even pace or after a pause and before words that follow at once or after a pause, with
// the join anywhere around them, overlaps of 0.48 s to 2 s, and each chunk placing the pieces a
// frame early, on time or a frame late. A chunk hears the pieces whose audio it holds whole.
// Every row comes back as it was said.
TEST_F(CompoundJoinTest, WhatIsSaidAroundAJoinComesBackAsSaid) {
    struct Said {
        std::vector<std::string> pieces;
        std::optional<std::size_t> lost;  // the piece one chunk loses
        int spacing;
        std::string name;
    };
    const std::vector<Said> kinds{
        {{M + "Haus", "tür"}, std::nullopt, 2, "a compound"},
        {{M + "Haus", "tür"}, 1, 2, "a compound whose last piece one chunk lost"},
        {{M + "Haus", "tür", "schlüssel"}, 1, 2, "a compound whose middle piece one chunk lost"},
        {{M + "Haus", "tür", "schlüssel"}, std::nullopt, 2, "a compound of three pieces"},
        {{M + "Haus", M + "Tür"}, std::nullopt, 3, "two words said apart"},
    };
    const std::vector<std::string> before{"ich", "frage", "mal", "so", "nach"};
    const std::vector<std::string> after{"weiter", "so", "gut", "dann", "und", "auch", "hier"};
    constexpr int rowsPerKind = 2000;
    std::uint32_t state = 214;
    const auto next = [&state](int bound) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(bound));
    };
    for (const auto& said : kinds) {
        int wrong = 0;
        std::ostringstream examples;
        for (int row = 0; row < rowsPerKind;) {
            Heard spoken;
            int frame = 40 + next(20);
            for (const auto& word : before) {
                spoken.emplace_back(M + word, frame);
                frame += 3 + next(2);
            }
            if (next(3) == 0) frame += 10 + next(20);
            const auto first = spoken.size();
            for (std::size_t i = 0; i < said.pieces.size(); ++i) {
                if (i > 0) frame += said.spacing + next(2);
                spoken.emplace_back(said.pieces[i], frame);
            }
            const auto last = spoken.size() - 1;
            frame += 3 + next(2);
            if (next(4) == 0) frame += 10 + next(20);
            for (const auto& word : after) {
                spoken.emplace_back(M + word, frame);
                frame += 3 + next(2);
            }
            const int leftEnd = spoken[first].second - 4 + next(spoken[last].second - spoken[first].second + 18);
            const int rightStart = leftEnd - 6 - next(20);
            const int leftShift = next(3) - 1;
            const int rightShift = next(3) - 1;
            const auto heardOnTheLeft = [&](std::size_t i) { return spoken[i].second + 2 <= leftEnd; };
            const auto heardOnTheRight = [&](std::size_t i) { return spoken[i].second >= rightStart; };
            std::optional<std::size_t> lostOnTheLeft;
            std::optional<std::size_t> lostOnTheRight;
            if (said.lost) {
                // Lost by a chunk that heard its audio, where the other heard the whole word.
                const auto lost = first + *said.lost;
                const bool onTheLeft = next(2) == 0;
                if (!(onTheLeft ? heardOnTheLeft(lost) : heardOnTheRight(lost)) ||
                    !(onTheLeft ? heardOnTheRight(first) && heardOnTheRight(last) : heardOnTheLeft(first) && heardOnTheLeft(last))) {
                    continue;
                }
                (onTheLeft ? lostOnTheLeft : lostOnTheRight) = lost;
            }
            // The right chunk's first piece placed before the left chunk placed it, and the pieces
            // after it within its word the left chunk did not hear: the head of a word its edge
            // cut, with the rest made up, is the same to the merge. Rows of their own show it.
            const auto rightFirst = static_cast<std::size_t>(
                std::ranges::find_if(spoken, [&](const auto& piece) { return piece.second >= rightStart; }) - spoken.begin());
            if (rightFirst == first && rightShift < leftShift && lostOnTheLeft) continue;
            ++row;
            Heard left;
            Heard right;
            for (std::size_t i = 0; i < spoken.size(); ++i) {
                if (heardOnTheLeft(i) && lostOnTheLeft != i) left.emplace_back(spoken[i].first, spoken[i].second + leftShift);
                if (heardOnTheRight(i) && lostOnTheRight != i) right.emplace_back(spoken[i].first, spoken[i].second + rightShift);
            }
            const auto written = merged(left, right);
            if (written == text(spoken)) continue;
            if (++wrong <= 5) examples << "\n  " << describe(left) << " | " << describe(right) << " -> " << written;
        }
        EXPECT_EQ(wrong, 0) << said.name << ": " << wrong << " of " << rowsPerKind << " rows written otherwise" << examples.str();
    }
}

}  // namespace
}  // namespace sonavox

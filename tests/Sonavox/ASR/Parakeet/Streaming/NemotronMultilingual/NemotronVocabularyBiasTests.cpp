#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace sonavox {
namespace {

using Candidates = std::map<std::int64_t, float>;

// A piece table with "New York" pieces, case variants, kanji and special pieces.
const std::map<std::int64_t, std::string>& pieces() {
    static const std::map<std::int64_t, std::string> table{
        {10, "\u2581n"},   {11, "\u2581ne"},  {12, "\u2581new"}, {13, "\u2581y"},     {14, "\u2581yo"},
        {15, "\u2581york"}, {16, "\u2581NEW"}, {17, "ew"},        {18, "\u2581York"},  {19, "rk"},  {20, "\u6771"},
        {21, "\u4eac"},     {22, "\u6771\u4eac"}, {30, "<de>"},   {31, "<blk>"},       {40, "\u2581w"}};
    return table;
}

Candidates candidatesOf(NemotronVocabularyBias& bias) {
    Candidates result;
    for (const auto& candidate : bias.candidates()) {
        EXPECT_FALSE(result.contains(candidate.tokenId)) << "twice: " << candidate.tokenId;
        result[candidate.tokenId] = candidate.boost;
    }
    return result;
}

Candidates withBoost(std::initializer_list<std::int64_t> ids, float boost) {
    Candidates result;
    for (const auto id : ids) result[id] = boost;
    return result;
}

TEST(NemotronVocabularyBias, TermsGiveTheirSurfacesBoostsAndPieceForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::optional<float> weight;
        std::optional<float> boost;  // none: no entries
    };
    for (const auto& [weight, boost] : std::vector<Case>{
             {6.0f, 6.0f}, {6.5f, 4.5f}, {std::nullopt, 4.5f}, {nan, 4.5f}, {2.0f, 2.0f}, {0.0f, {}}, {-1.0f, {}}}) {
        SCOPED_TRACE(weight ? std::to_string(*weight) : "none");
        const CustomVocabularyTerm term("New York", weight);
        auto bias = NemotronVocabularyBias::make({term}, pieces(), 4.5f);
        if (!boost) {
            EXPECT_EQ(bias, nullptr);
            EXPECT_TRUE(NemotronVocabularyBias::usableSurfaces(term, 4.5f).empty());
            continue;
        }
        ASSERT_NE(bias, nullptr);
        EXPECT_EQ(candidatesOf(*bias), withBoost({11, 12, 16}, *boost));
    }
    // A default boost that is not positive drops the terms that would use it.
    EXPECT_EQ(NemotronVocabularyBias::make({CustomVocabularyTerm("New York")}, pieces(), 0.0f), nullptr);

    const CustomVocabularyTerm term("AI", std::nullopt,
                                    std::vector<std::string>{"a b", "\u6771\u4eac", "New York", " ab ", "Tokyo \u6771\u4eac"});
    EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(term, 4.5f),
              (std::vector<std::string>{"\u6771\u4eac", "New York", "Tokyo \u6771\u4eac"}));
    EXPECT_EQ(NemotronVocabularyBias::make({CustomVocabularyTerm("AI", std::nullopt, std::vector<std::string>{"a b"})},
                                           pieces(), 4.5f),
              nullptr);

    for (const auto& [surface, form] : std::vector<std::pair<std::string, std::u32string>>{
             {"New York", U"\u2581new\u2581york"},
             {"  NEW   york ", U"\u2581new\u2581york"},
             {"\u6771\u4eac Tower", U"\u6771\u4eactower"},
             {"Tokyo \u6771\u4eac", U"\u2581tokyo\u2581\u6771\u4eac"},
             // Lower-cased, then composed: "É" and "E" with a combining acute both give "é".
             {"CAF\u00c9 cafe\u0301", U"\u2581caf\u00e9\u2581caf\u00e9"}}) {
        EXPECT_EQ(NemotronVocabularyBias::pieceForm(surface), form) << surface;
    }
}

TEST(NemotronVocabularyBias, CandidatesStartAndContinueTermsFromTheEmittedTail) {
    auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("New York")}, pieces(), 4.5f);
    ASSERT_NE(bias, nullptr);
    // A fresh start: "▁ne" and "▁new" (and its case variant), never a marker and one letter.
    const auto fresh = withBoost({11, 12, 16}, 4.5f);
    EXPECT_EQ(candidatesOf(*bias), fresh);

    // After "▁new", by whatever pieces, the continuations too; after the whole term, fresh starts.
    auto continued = fresh;
    for (const auto id : {13, 14, 15, 18}) continued[id] = 4.5f;
    for (const auto& emitted : std::vector<std::vector<std::int64_t>>{{12}, {16}, {10, 17}, {40, 12}}) {
        bias->resetMatchState();
        for (const auto id : emitted) bias->observe(id);
        EXPECT_EQ(candidatesOf(*bias), continued) << emitted.size() << " pieces from " << emitted.front();
    }
    bias->resetMatchState();
    bias->observe(12);
    bias->observe(14);
    auto rest = fresh;
    rest[19] = 4.5f;
    EXPECT_EQ(candidatesOf(*bias), rest);
    bias->observe(19);
    EXPECT_EQ(candidatesOf(*bias), fresh);

    // Tags and unknown ids leave the tail as it is.
    bias->resetMatchState();
    bias->observe(12);
    for (const std::int64_t id : {30, 31, 999}) bias->observe(id);
    EXPECT_EQ(bias->matchHistory(), U"\u2581new");
    EXPECT_EQ(candidatesOf(*bias), continued);
    bias->resetMatchState();
    EXPECT_EQ(candidatesOf(*bias), fresh);

    // The tail keeps the last scalars of the longest form (9 here).
    for (int i = 0; i < 4; ++i) bias->observe(12);
    EXPECT_EQ(bias->matchHistory(), U"w\u2581new\u2581new");
    EXPECT_EQ(candidatesOf(*bias), continued);
    bias->restoreMatchHistory(U"");
    EXPECT_EQ(candidatesOf(*bias), fresh);
}

TEST(NemotronVocabularyBias, TermsShareIdsAtTheLargerBoostAndKanjiMatchAnywhere) {
    auto bias = NemotronVocabularyBias::make(
        {CustomVocabularyTerm("New York", 3.0f), CustomVocabularyTerm("Newark", 5.0f), CustomVocabularyTerm("\u6771\u4eac", 2.0f)},
        pieces(), 4.5f);
    ASSERT_NE(bias, nullptr);
    // "▁ne" and "▁new" start both Latin terms; a kanji form has no marker, so its first scalar
    // alone starts it.
    EXPECT_EQ(candidatesOf(*bias), (Candidates{{11, 5.0f}, {12, 5.0f}, {16, 5.0f}, {20, 2.0f}, {22, 2.0f}}));
    // A CJK term continues from any scalar position, here after an unrelated piece.
    bias->observe(40);
    bias->observe(20);
    EXPECT_EQ(candidatesOf(*bias), (Candidates{{11, 5.0f}, {12, 5.0f}, {16, 5.0f}, {20, 2.0f}, {21, 2.0f}, {22, 2.0f}}));
}

}  // namespace
}  // namespace sonavox

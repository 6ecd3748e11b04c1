#include "ParlantoCore/SeamWords/SeamWords.hpp"

#include <gtest/gtest.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace parlanto::core {
namespace {

TranscriptSegment segment(std::vector<TranscriptWord> words) {
    TranscriptSegment result;
    for (const auto& word : words) result.text += (result.text.empty() ? "" : " ") + word.text;
    result.words = std::move(words);
    return result;
}

constexpr SampleRange fromFourteenSeconds{224'000, 448'000};

TEST(SeamWords, MatchedWordsInheritTheirDecision) {
    const std::vector<SeamWord> previous{{{"Haus", 13.70, 13.95}, true, 13.825}, {{"ist", 14.05, 14.20}, false, 14.125}};
    const auto selection = selectSeamWords(segment({{"Haus,", 13.72, 13.96}, {"ist", 14.06, 14.22}, {"rot", 14.30, 14.50}}),
                                           fromFourteenSeconds, true, previous);
    EXPECT_EQ(selection.text, "ist rot");
    ASSERT_EQ(selection.window.size(), 3u);
    EXPECT_TRUE(selection.window[0].committed);
    EXPECT_DOUBLE_EQ(selection.window[1].ownershipTime, 14.125);
    EXPECT_EQ(selection.words.size(), 2u);
}

TEST(SeamWords, ASingleCommittedMatchMustOverlapInTime) {
    const std::vector<SeamWord> previous{{{"Haus", 13.70, 13.80}, true, 13.75}};
    const auto selection = selectSeamWords(segment({{"Haus", 13.85, 13.95}}), fromFourteenSeconds, true, previous);
    EXPECT_EQ(selection.text, "");
    EXPECT_TRUE(selection.window[0].committed) << "centred before the commit start";
    EXPECT_TRUE(seamMatches(previous, {{"Haus", 13.85, 13.95}}, 14.0).empty());
    EXPECT_TRUE(seamMatches({{{"...", 13.9, 14.0}, false, 13.95}}, {{"…", 13.9, 14.0}}, 14.0).empty());
}

TEST(SeamWords, OwnershipAtTheCommitBounds) {
    const auto selection =
        selectSeamWords(segment({{"a", 13.9, 14.1}, {"b", 27.9, 28.1}}), fromFourteenSeconds, false, {});
    EXPECT_EQ(selection.text, "a");
    EXPECT_FALSE(selection.window[1].committed) << "left to the next window";
}

TEST(SeamWords, TextWithoutTimings) {
    TranscriptSegment untimed;
    untimed.text = "Hallo";
    EXPECT_EQ(selectSeamWords(untimed, fromFourteenSeconds, false, {}).text, "Hallo");
    EXPECT_THROW(selectSeamWords(untimed, fromFourteenSeconds, true, {}), VoiceError);
    EXPECT_EQ(selectSeamWords(TranscriptSegment{}, fromFourteenSeconds, true, {}).text, "");
}

}  // namespace
}  // namespace parlanto::core

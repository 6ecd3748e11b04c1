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
    // The comma the earlier window did not hear goes onto the word it wrote.
    EXPECT_EQ(selection.text, ", ist rot");
    ASSERT_EQ(selection.window.size(), 3u);
    EXPECT_TRUE(selection.window[0].committed);
    EXPECT_DOUBLE_EQ(selection.window[1].ownershipTime, 14.125);
    EXPECT_EQ(selection.words.size(), 2u);
}

// A closing mark belongs to the word before it, whichever window heard it: the written text gets it
// once, glued to that word.
TEST(SeamWords, ClosingMarksAcrossTheSeamAreWrittenOnce) {
    const SeamWord straße{{"Straße", 13.50, 13.80}, true, 13.65};
    const SeamWord straßeWithComma{{"Straße,", 13.50, 13.84}, true, 13.67};
    const SeamWord größe{{"Größe", 13.60, 13.90}, true, 13.75};
    const SeamWord größeWithStop{{"Größe.", 13.60, 13.96}, true, 13.78};
    struct Case {
        const char* name;
        std::vector<SeamWord> previous;
        std::vector<TranscriptWord> current;
        std::string written;
    };
    const std::vector<Case> cases{
        {"a full stop only the later window heard", {größe}, {{"Größe.", 13.62, 13.97}}, "Größe."},
        {"a full stop both heard", {größeWithStop}, {{"Größe.", 13.62, 13.97}}, "Größe."},
        {"a full stop only the earlier window heard", {größeWithStop}, {{"Größe", 13.62, 13.92}}, "Größe."},
        {"a lone comma after the comma written", {straßeWithComma}, {{",", 14.00, 14.10}, {"Größe.", 14.2, 14.6}},
         "Straße, Größe."},
        {"a lone comma the earlier window missed", {straße}, {{",", 13.82, 13.90}, {"Größe.", 14.2, 14.6}},
         "Straße, Größe."},
        {"a mark is not carried past a later written word",
         {straße, {{"und", 13.85, 13.95}, true, 13.90}}, {{"Straße,", 13.52, 13.84}, {"und", 13.86, 13.95}}, "Straße und"},
        {"a dash stands alone", {straße}, {{"–", 14.00, 14.10}, {"Größe", 14.2, 14.6}}, "Straße – Größe"},
    };
    for (const auto& [name, previous, current, written] : cases) {
        SCOPED_TRACE(name);
        std::string text;
        for (const auto& word : previous) {
            if (word.committed) appendWindowText(text, word.word.text);
        }
        const auto selection = selectSeamWords(segment(current), fromFourteenSeconds, true, previous);
        appendWindowText(text, selection.text);
        EXPECT_EQ(text, written);
        for (const auto& word : selection.window) EXPECT_TRUE(word.committed) << word.word.text;
    }
}

// The earlier window's text is "Wir treffen uns heute Abend"; its commit range ends at 14.0 s.
TEST(SeamWords, EveryWordAcrossTheSeamIsWrittenOnce) {
    const std::vector<SeamWord> previous{{{"heute", 12.90, 13.20}, true, 13.05}, {{"Abend", 13.30, 13.60}, true, 13.45}};
    struct Case {
        const char* name;
        std::vector<SeamWord> previous;
        std::vector<TranscriptWord> current;
        std::string written;
    };
    const std::vector<Case> cases{
        {"a word only the later window heard, centred before the commit start",
         previous, {{"Abend", 13.31, 13.61}, {"um", 13.80, 13.96}, {"sieben", 14.10, 14.40}}, "um sieben"},
        {"a word the earlier window wrote, heard again after the commit start with moved times",
         {previous[1], {{"um", 13.80, 13.96}, true, 13.88}}, {{"um", 14.00, 14.16}, {"sieben", 14.30, 14.60}}, "sieben"},
        {"its closing mark the earlier window missed",
         {previous[1], {{"um", 13.80, 13.96}, true, 13.88}}, {{"um.", 14.00, 14.24}, {"Danach", 14.50, 14.80}},
         ". Danach"},
        {"audio before the commit start that the earlier window wrote as another word",
         previous, {{"Abende", 13.35, 13.70}, {"um", 14.10, 14.26}}, "um"},
        {"a word after a window that heard nothing", {}, {{"um", 13.80, 13.96}, {"sieben", 14.10, 14.40}}, "um sieben"},
    };
    for (const auto& [name, earlier, current, written] : cases) {
        SCOPED_TRACE(name);
        const auto selection = selectSeamWords(segment(current), fromFourteenSeconds, true, earlier);
        EXPECT_EQ(selection.text, written);
        for (const auto& word : selection.window) EXPECT_TRUE(word.committed) << word.word.text;
    }
}

TEST(SeamWords, WindowTextsJoinWithASpaceUnlessTheyContinueTheLastWord) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"Hallo", "Welt"}, "Hallo Welt"},
        {{"Hallo", "", "Welt"}, "Hallo Welt"},
        {{"", "Hallo"}, "Hallo"},
        {{"Größe", ". Danach"}, "Größe. Danach"},
        {{"Straße", ", Größe"}, "Straße, Größe"},
        {{"Na", "… gut"}, "Na… gut"},
        {{"Hallo", "„Welt“"}, "Hallo „Welt“"},
    };
    for (const auto& [windows, joined] : cases) {
        std::string text;
        for (const auto& window : windows) appendWindowText(text, window);
        EXPECT_EQ(text, joined);
    }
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

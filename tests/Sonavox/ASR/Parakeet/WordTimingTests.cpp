/*
 * Checks how timed token pieces are joined into words and how a word survives a trip through JSON.
 * Synthetic tokens take their times from their index, so an expected start or end also tells which
 * pieces were counted into the word.
 */
#include "Sonavox/ASR/Parakeet/WordTiming.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {
namespace {

using Tokens = std::vector<TokenTiming>;
using Words = std::vector<WordTiming>;

// Token i spans [i, i + 0.5).
Tokens tokens(const std::vector<std::string>& texts) {
    Tokens result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        result.push_back({texts[i], static_cast<std::int64_t>(i), static_cast<double>(i), i + 0.5, 0.9f});
    }
    return result;
}

TEST(BuildWordTimings, GroupsPiecesIntoWords) {
    // Skipped pieces still use up an index: in "so", "<blank>", "on" the last piece is token 2, so
    // "soon" ends at 2.5. In the trimmed row the tab adds no text but still moves the end of "x"
    // to 1.5.
    const std::pair<std::vector<std::string>, Words> cases[] = {
        {{}, {}},
        {{"\u2581Hello", ",", "\u2581world", "."}, {{"Hello,", 0, 1.5}, {"world.", 2, 3.5}}},
        {{"\u2581so", "<blank>", "on", "<pad>", "\u2581we"}, {{"soon", 0, 2.5}, {"we", 4, 4.5}}},
        {{"lo", "ng", "\u2581word"}, {{"long", 0, 1.5}, {"word", 2, 2.5}}},                  // first piece opens a word
        {{"\u2581a", "\u2581", "b", "\u2581"}, {{"a", 0, 0.5}, {"b", 2, 2.5}}},                // lone markers
        {{"\u2581a", " ", "b", " c", ""}, {{"a", 0, 0.5}, {"b", 2, 2.5}, {"c", 3, 3.5}}},      // spaces as markers
        {{"\u2581x\u3000", "\t"}, {{"x", 0, 1.5}}},                                          // trimmed
        {{"\u2581\u2581y"}, {{"\u2581y", 0, 0.5}}},                                          // one marker dropped
    };
    for (const auto& [texts, words] : cases) EXPECT_EQ(buildWordTimings(tokens(texts)), words) << ::testing::PrintToString(texts);
}

TEST(WordTiming, RoundTripsThroughJSONWithItsFieldNames) {
    const WordTiming word{"Grüße", 0.25, 0.75};
    // The ordered variant keeps insertion order, which lets the dumped text be compared literally.
    nlohmann::ordered_json json = word;
    EXPECT_EQ(json.dump(), R"({"word":"Grüße","startTime":0.25,"endTime":0.75})");
    EXPECT_EQ(nlohmann::json::parse(json.dump()).get<WordTiming>(), word);
    // A missing endTime must raise the project's decoding error, not the JSON library's own
    // exception.
    EXPECT_THROW(nlohmann::json::parse(R"({"word":"a","startTime":0})").get<WordTiming>(), platform::foundation::DecodingError);
}

}  // namespace
}  // namespace sonavox

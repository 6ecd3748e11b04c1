/*
 * Checks the language codes with their scripts, the test of whether a text fits a script, and the
 * choice of the best candidate token in a wanted script. filterTopK takes parallel lists of token
 * ids and logits, looks the ids up in a vocabulary, and returns the id with the highest logit
 * whose text fits, together with its probability. It returns nothing when no candidate fits.
 */
#include "Sonavox/Shared/TokenLanguageFilter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonavox {
namespace {

using Vocabulary = std::unordered_map<std::int64_t, std::string>;

TEST(Language, RawValuesAndScripts) {
    EXPECT_EQ(Language::allCases().size(), 28u);
    EXPECT_EQ(Language::allCases().front(), Language::english);
    EXPECT_EQ(Language::allCases().back(), Language::greek);
    for (const auto language : Language::allCases()) EXPECT_EQ(Language::fromRawValue(language.rawValue()), language);
    EXPECT_EQ(Language::fromRawValue("el"), Language::greek);
    // Codes must match exactly: another case, a region suffix or an empty string gives no
    // language.
    for (const auto* code : {"gr", "EN", "en-US", ""}) EXPECT_FALSE(Language::fromRawValue(code).has_value()) << code;
    EXPECT_EQ(Language(Language::serbian).script(), Script::cyrillic);
    EXPECT_EQ(Language(Language::bosnian).script(), Script::latin);
    EXPECT_EQ(Language(Language::croatian).script(), Script::latin);
    EXPECT_EQ(Language(Language::german).rawValue(), "de");
}

TEST(TokenLanguageFilter, MatchesScriptsByScalarRanges) {
    // Punctuation does not spoil a match, but one letter of another script does, as the "a" in
    // "a1" shows. Empty text fits, combining accents are accepted after Greek and Latin letters,
    // and a byte that is not valid UTF-8 fails.
    const std::tuple<const char*, Script, bool> cases[] = {
        {"straße", Script::latin, true},    {"привет", Script::latin, false}, {"привет", Script::cyrillic, true},
        {"привет!", Script::cyrillic, true}, {"a1", Script::cyrillic, false},  {"", Script::greek, true},
        {"καλη\u0301", Script::greek, true}, {"ỹ\u0303", Script::latin, true}, {"\xff", Script::latin, false},
    };
    for (const auto& [text, script, matches] : cases) EXPECT_EQ(TokenLanguageFilter::matches(text, script), matches) << text;
}

TEST(TokenLanguageFilter, PicksTheBestCandidateInTheScript) {
    const Vocabulary vocabulary{{10, "\u2581hello"}, {20, "\u2581привет"}, {30, "\u2581мир"}, {40, "\u2581"}};
    auto choice = TokenLanguageFilter::filterTopK({10, 20, 30}, {2.0f, 1.0f, 0.5f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->tokenId, 20);
    // The probability is taken over all three candidates, including the Latin one that was passed
    // over. Dividing e^1 / (e^2 + e^1 + e^0.5) through by e^2 gives this form, about 0.231.
    EXPECT_NEAR(choice->probability, std::exp(-1.0) / (1 + std::exp(-1.0) + std::exp(-1.5)), 1e-6);

    EXPECT_EQ(TokenLanguageFilter::filterTopK({10, 40}, {2.0f, 1.0f}, vocabulary, Script::greek)->tokenId, 40);  // bare marker
    // The fourth id has no logit and is ignored. Tokens 20 and 30 tie at 1.0 and the earlier one
    // wins, while 10 has the highest logit but the wrong script.
    EXPECT_EQ(TokenLanguageFilter::filterTopK({20, 30, 10, 99}, {1.0f, 1.0f, 5.0f}, vocabulary, Script::cyrillic)->tokenId, 20);
    // Token 10 is Latin and 99 is not in the vocabulary, so neither can be chosen.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({10, 99}, {1.0f, 2.0f}, vocabulary, Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, vocabulary, Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({20}, {1.0f}, {}, Script::cyrillic));
}

TEST(TokenLanguageFilter, ProbabilityIsGuardedAgainstNonFiniteLogits) {
    const Vocabulary vocabulary{{1, "a"}, {2, "b"}};
    // A probability that cannot be computed is reported as 0, and a token is still returned. With
    // both logits at minus infinity the first one wins, so the search may not demand a logit above
    // minus infinity.
    const std::tuple<std::vector<float>, std::int64_t, float> cases[] = {
        {{NAN, 1.0f}, 2, 0.0f},  // a NaN logit never wins, and makes the sum NaN
        {{INFINITY, 1.0f}, 1, 0.0f},
        {{-INFINITY, -INFINITY}, 1, 0.0f},
        {{0.0f, 0.0f}, 1, 0.5f},
    };
    for (const auto& [logits, id, probability] : cases) {
        const auto choice = TokenLanguageFilter::filterTopK({1, 2}, logits, vocabulary, Script::latin);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->tokenId, id);
        EXPECT_EQ(choice->probability, probability);
    }
}

}  // namespace
}  // namespace sonavox

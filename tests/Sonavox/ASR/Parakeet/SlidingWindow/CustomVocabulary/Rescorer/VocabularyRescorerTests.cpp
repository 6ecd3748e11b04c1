/*
 * Checks the parts of VocabularyRescorer that need no audio: the adaptive weight of its Config,
 * the grouping of tokens into timed words, and construction through `create`. The first two are
 * plain calls with worked values. The `create` test depends on its order, because it looks in the
 * default tokenizer folder before and after writing a tokenizer there.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerTesting.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Range = VocabularyRescorer::Range;
using WordTiming = VocabularyRescorer::WordTiming;

TEST(VocabularyRescorerConfig, AdaptiveWeightTapersAndGrows) {
    // Above the reference count of 3 the values follow weight * (1 + 0.3 * log2(count / 3)): 6
    // tokens give 3 * 1.3 = 3.9 and 12 give 3 * 1.6 = 4.8.
    const VocabularyRescorer::Config grow{true, 3, 1, 2.0f, 0, 0, true};
    EXPECT_FLOAT_EQ(grow.adaptiveCbw(3.0f, 3), 3.0f);
    EXPECT_NEAR(grow.adaptiveCbw(3.0f, 6), 3.9f, 1e-5);
    EXPECT_NEAR(grow.adaptiveCbw(3.0f, 12), 4.8f, 1e-5);
    EXPECT_FLOAT_EQ(grow.adaptiveCbw(3.0f, 1), 3.0f);  // pivot 1: no taper

    // Below the pivot the weight is multiplied by (count / pivot) to the given exponent: 3 *
    // (1/2)^2 = 0.75. A count of 0 is treated like 1, so the weight does not drop to zero.
    const VocabularyRescorer::Config taper{true, 3, 2, 2.0f, 0, 0, true};
    EXPECT_FLOAT_EQ(taper.adaptiveCbw(3.0f, 1), 0.75f);
    EXPECT_FLOAT_EQ(taper.adaptiveCbw(3.0f, 0), 0.75f);
    EXPECT_FLOAT_EQ(taper.adaptiveCbw(3.0f, 2), 3.0f);

    // Six tokens lie above the reference count but below the pivot of 8. The result is 4 * 6/8 =
    // 3.0, where growth would have given 4 * 1.3 = 5.2.
    const VocabularyRescorer::Config highPivot{true, 3, 8, 1.0f, 0, 0, true};
    EXPECT_FLOAT_EQ(highPivot.adaptiveCbw(4.0f, 6), 3.0f);  // the taper wins below the pivot

    const VocabularyRescorer::Config off{false, 3, 2, 2.0f, 0, 0, true};
    EXPECT_FLOAT_EQ(off.adaptiveCbw(3.0f, 12), 3.0f);
}

TEST(VocabularyRescorerConfig, DefaultIsTheConstantsDefaults) {
    const auto& config = VocabularyRescorer::Config::defaultConfig();
    EXPECT_TRUE(config.useAdaptiveThresholds);
    EXPECT_EQ(config.referenceTokenCount, 3);
    EXPECT_EQ(config.shortTermCbwTaperPivot, ContextBiasingConstants::defaultShortTermCbwTaperPivot());
    EXPECT_EQ(config.spotterRescueEnabled, ContextBiasingConstants::defaultSpotterRescueEnabled());
    // Equal addresses show that each call returns a reference to one shared object, so `config`
    // above does not refer to a temporary.
    EXPECT_EQ(&config, &VocabularyRescorer::Config::defaultConfig());
}

TEST(VocabularyRescorer, WordTimingsFromTokens) {
    const auto token = [](const char* text, double start, double end) { return TokenTiming{text, 0, start, end, 1.0f}; };
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        // Each word holds its text, start, end and a half-open range of token indices. The range
        // is given only if the word's tokens are adjacent; with a blank between them the times
        // still span the word but the range is empty.
        std::vector<WordTiming> words;
    };
    // A lone marker adds no time to the word after it: "abc" starts at 1, not at 0.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"only skipped tokens", {token("<blank>", 0, 1), token("<pad>", 1, 2), token("", 2, 3)}, {}},
        {"one word of two pieces", {token("\u2581new", 0, 1), token("york", 1, 2)}, {{"newyork", 0, 2, Range{0, 2}}}},
        {"a blank inside a word loses the range",
         {token("\u2581new", 0, 1), token("<blank>", 1, 5), token("york", 5, 6)},
         {{"newyork", 0, 6, std::nullopt}}},
        {"a blank before a word keeps it",
         {token("<blank>", 0, 1), token(" new", 1, 2), token("york", 2, 3)},
         {{"newyork", 1, 3, Range{1, 3}}}},
        {"the marker alone", {token("\u2581", 0, 1), token("abc", 1, 2)}, {{"abc", 1, 2, Range{1, 2}}}},
        {"first token without marker, then a space",
         {token("ab", 0, 1), token("c", 1, 2), token(" de", 2, 3)},
         {{"abc", 0, 2, Range{0, 2}}, {"de", 2, 3, Range{2, 3}}}},
        {"a word that trims to nothing", {token("\u2581 ", 0, 1), token("\u2581b", 1, 2)}, {{"b", 1, 2, Range{1, 2}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(VocabularyRescorer, CreateLoadsTheTokenizerFromTheGivenOrDefaultFolder) {
    testsupport::SandboxedHome home;
    testsupport::TemporaryDirectory folder;
    const CtcKeywordSpotter spotter(CtcModels{}, rescorertesting::blank);
    const auto vocabulary = rescorertesting::context({});
    // Has to come first, while the default folder holds no tokenizer; the load error must reach
    // the caller.
    EXPECT_THROW(VocabularyRescorer::create(spotter, vocabulary, rescorertesting::plainConfig()), CtcTokenizer::Error);
    // Called for the files it writes; the returned tokenizer is not needed.
    rescorertesting::tokenizer(folder.path());
    const auto rescorer = VocabularyRescorer::create(spotter, vocabulary, rescorertesting::plainConfig(), folder.path());
    EXPECT_TRUE(rescorer.ctcTokenizer());
    EXPECT_FALSE(rescorer.useBKTree());
    EXPECT_FALSE(rescorer.bkTree());
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
    EXPECT_FALSE(rescorer.debugMode());
    // From here on the default folder can be loaded, so the same call that threw above succeeds.
    rescorertesting::tokenizer(CtcTokenizer::getCtcModelDirectory());
    EXPECT_TRUE(VocabularyRescorer::create(spotter, vocabulary, rescorertesting::plainConfig()).ctcTokenizer());
}

}  // namespace
}  // namespace sonavox

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerTesting.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace testing_ = rescorertesting;
using R = VocabularyRescorer;
using Origin = R::CandidateOrigin;

// Tokens of recognised words, one per word, 0.1 s per character with a leading marker frame, laid
// over frames that spell `spoken`: each word's span covers its own characters.
struct Scene {
    std::vector<TokenTiming> tokens;
    std::string transcript;
};

Scene scene(const std::vector<std::string>& recognised) {
    Scene result;
    double time = 0.1;  // after the first blank frame
    for (const auto& word : recognised) {
        const double length = 0.1 * static_cast<double>(word.size() + 1);
        result.tokens.push_back({"\u2581" + word, 0, time, time + length, 1.0f});
        result.transcript += (result.transcript.empty() ? "" : " ") + word;
        time += length;
    }
    return result;
}

class TermCentricTest : public ::testing::Test {
protected:
    R rescorer(std::vector<CustomVocabularyTerm> terms, R::Config config = testing_::plainConfig()) const {
        for (auto& term : terms) {
            term = CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), std::nullopt, tokenizer.encode(term.text()),
                                        term.minSimilarity());
        }
        return R(CtcKeywordSpotter(CtcModels{}, testing_::blank), testing_::context(std::move(terms)), tokenizer, config, {});
    }

    testsupport::TemporaryDirectory folder;
    CtcTokenizer tokenizer = testing_::tokenizer(folder.path());
};

TEST_F(TermCentricTest, AMisheardWordBecomesTheTermWithItsPunctuation) {
    // The audio says "we run kubernetes"; the recogniser wrote "We run cubernetes."
    const auto audio = testing_::spoken(tokenizer, "we run kubernetes");
    auto words = scene({"We", "run", "cubernetes."});
    const auto r = rescorer({CustomVocabularyTerm("Kubernetes")});
    const auto output = r.ctcTokenRescore(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f);
    EXPECT_EQ(output.text, "We run Kubernetes.");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "cubernetes.");

    const auto evidence = r.ctcTokenEvaluateCandidates(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f);
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].origin, Origin::termCentricSingleWord);
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, R::LegacyApplicationOutcome::applied);
    EXPECT_EQ(evidence.candidates[0].baseTextUTF8Range, (R::Range{7, 17}));
}

TEST_F(TermCentricTest, ASplitTermJoinsAsACompound) {
    const auto audio = testing_::spoken(tokenizer, "the database");
    auto words = scene({"the", "data", "base"});
    const auto output = rescorer({CustomVocabularyTerm("Database")}).ctcTokenRescore(words.transcript, words.tokens, audio,
                                                                                     0.1, 3.0f, 0.0, 0.5f);
    EXPECT_EQ(output.text, "the Database");
}

TEST_F(TermCentricTest, NothingToDoOrNothingUsable) {
    const auto audio = testing_::spoken(tokenizer, "hello there");
    auto words = scene({"hello", "there"});
    // Without the rescue: with both rescue floors at 0 the spotter's best place would reach the comparison.
    const auto r = rescorer({CustomVocabularyTerm("Kubernetes")}, {false, 3, 1, 2.0f, 0, 0, false});
    const auto none = r.ctcTokenRescore(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f);
    EXPECT_EQ(none.text, "hello there");
    EXPECT_FALSE(none.wasModified);
    for (const double duration : {0.0, -0.1, std::nan(""), double(INFINITY)}) {
        const auto unchanged = r.ctcTokenRescore("  raw  text ", words.tokens, audio, duration, 3.0f, 0.0, 0.5f);
        EXPECT_EQ(unchanged.text, "  raw  text ") << duration;
    }
    EXPECT_EQ(r.ctcTokenRescore("x", {}, audio, 0.1, 3.0f, 0.0, 0.5f).text, "x");
    EXPECT_EQ(r.ctcTokenRescore("x", words.tokens, {}, 0.1, 3.0f, 0.0, 0.5f).text, "x");
    EXPECT_TRUE(r.ctcTokenEvaluateCandidates("x", {}, audio, 0.1, 3.0f, 0.0, 0.5f).candidates.empty());
}

TEST_F(TermCentricTest, StopwordsAndTermsWithoutFormsAreLeftAlone) {
    const auto audio = testing_::spoken(tokenizer, "then");
    auto words = scene({"the"});
    const auto stop = rescorer({CustomVocabularyTerm("Then")}).ctcTokenRescore(words.transcript, words.tokens, audio, 0.1,
                                                                               3.0f, 0.0, 0.1f);
    EXPECT_EQ(stop.text, "the");
    // "+++" has no normalised form: neither pass nor rescue proposes it, and nothing empty is written.
    const auto symbols = rescorer({CustomVocabularyTerm("+++")}).ctcTokenRescore(words.transcript, words.tokens, audio, 0.1,
                                                                                 3.0f, 0.0, 0.0f);
    EXPECT_EQ(symbols.text, "the");
}

TEST(SpotterRescue, WordsUnderADetection) {
    const R r(CtcKeywordSpotter(CtcModels{}, 0), testing_::context({}), std::nullopt, testing_::plainConfig(), {});
    const std::vector<R::WordTiming> words = {{"a", 1.00, 1.25, {}}, {"b", 1.30, 1.90, {}}, {"c", 3.0, 3.2, {}},
                                              {"d", 3.2, 3.4, {}},    {"e", 3.4, 3.6, {}},    {"f", 3.6, 3.8, {}},
                                              {"g", 3.8, 4.0, {}}};
    EXPECT_EQ(r.wordIndices(words, 1.20, 1.80, 0.5), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(r.wordIndices(words, 1.25, 1.28, 0.5), (std::vector<std::int64_t>{0}));  // touching counts
    EXPECT_EQ(r.wordIndices(words, 2.7, 2.8, 0.5), (std::vector<std::int64_t>{2}));  // in a pause, 0.35 s from "c"
    EXPECT_TRUE(r.wordIndices(words, 2.4, 2.5, 0.5).empty());                     // 0.65 s from "c"
    EXPECT_TRUE(r.wordIndices(words, 1.5, 1.5, 0.5).empty());
    EXPECT_TRUE(r.wordIndices(words, 1.8, 1.2, 0.5).empty());
    EXPECT_EQ(r.wordIndices(words, 3.0, 4.0, 0.5).size(), 5u);
    ASSERT_TRUE(R::nearestWord(words, 2.0));
    EXPECT_EQ(R::nearestWord(words, 2.0)->first, 1);
    EXPECT_NEAR(R::nearestWord(words, 2.0)->second, 0.4, 1e-9);
    EXPECT_FALSE(R::nearestWord({}, 2.0));
}

}  // namespace
}  // namespace sonavox

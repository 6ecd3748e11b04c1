/*
 * Checks the two stages that lead to a vocabulary replacement: finding terms that resemble the
 * transcript words, and comparing their acoustic scores with those of the original phrase. The
 * search tests try one to four words by linear scan or tree lookup and describe each match as
 * term, span and similarity. Threshold rules for stopwords and uneven lengths are checked
 * separately. The scoring tests feed synthetic log probabilities for a known spoken word into
 * evaluateCTCMatch and inspect scores, chosen spelling and reason text.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/Foundation/Numbers.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerTesting.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace testing_ = rescorertesting;
using Origin = VocabularyRescorer::CandidateOrigin;

CustomVocabularyTerm term(const std::string& text, std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, minSimilarity);
}

// The models are empty because these tests never run one: the search works on strings, and scoring
// receives its log probabilities as an argument. Leaving out the tokenizer selects the path
// without a comparison.
VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms, std::optional<CtcTokenizer> tokenizer = std::nullopt,
                            VocabularyRescorer::Options options = {},
                            VocabularyRescorer::Config config = testing_::plainConfig()) {
    return VocabularyRescorer(CtcKeywordSpotter(CtcModels{}, testing_::blank), testing_::context(std::move(terms)),
                              std::move(tokenizer), config, std::move(options));
}

std::vector<std::string> described(const std::vector<VocabularyRescorer::CandidateMatch>& matches) {
    std::vector<std::string> list;
    for (const auto& match : matches) {
        // Three decimals keep the expected strings short and hide float rounding.
        char similarity[16];
        std::snprintf(similarity, sizeof similarity, "%.3f", match.similarity);
        list.push_back(match.term.text() + "/" + std::to_string(match.spanLength) + "/" + similarity);
    }
    return list;
}

TEST(VocabularyRescorerCandidates, LinearScanOffersSpansOfOneToFourWords) {
    const auto r = rescorer({term("newyork"), term("new york city"), term("xab"), term("Strict", 0.9f)});
    // Similarity is 1 minus the edit distance divided by the longer length. "new" is 4 edits from
    // "newyork", so 1 - 4/7 = 0.429; "new york" is 5 edits from "new york city", so 1 - 5/13 =
    // 0.615. For single-word terms the transcript words are joined without a space, which makes
    // "newyork" exact at span 2. Matches come back with the highest similarity first.
    EXPECT_EQ(described(r.findCandidateTermsForWord("new", {"york"}, 0.3f, std::nullopt)),
              (std::vector<std::string>{"newyork/2/1.000", "new york city/2/0.615", "newyork/1/0.429"}));
    // No following words: span 1 only, and nothing for multi-word terms.
    EXPECT_EQ(described(r.findCandidateTermsForWord("new", {}, 0.3f, std::nullopt)), (std::vector<std::string>{"newyork/1/0.429"}));
    // An empty second word and a short concatenation try no span 3.
    EXPECT_EQ(described(r.findCandidateTermsForWord("new", {"york", ""}, 0.99f, std::nullopt)),
              (std::vector<std::string>{"newyork/2/1.000"}));
    // The joined "xab" would equal a term exactly, so an empty result shows that the length rule
    // comes before the similarity test.
    EXPECT_EQ(described(r.findCandidateTermsForWord("x", {"a", "b"}, 0.99f, std::nullopt)), (std::vector<std::string>{}));
    // Three following words: phrases of 2, 3 and 4 words for the multi-word term.
    EXPECT_EQ(described(rescorer({term("new york city")}).findCandidateTermsForWord("new", {"york", "city", "now"}, 0.1f, std::nullopt)),
              (std::vector<std::string>{"new york city/3/1.000", "new york city/4/0.765", "new york city/2/0.615"}));
    // A term's own threshold holds even above the argument.
    EXPECT_TRUE(r.findCandidateTermsForWord("strict", {}, 0.5f, std::nullopt).size() == 1);
    // Two wrong letters in ten give 0.8, which passes the argument of 0.5 but not the term's own
    // 0.9. One wrong letter gives 0.9, and meeting the threshold exactly is enough.
    EXPECT_TRUE(rescorer({term("abcdefghij", 0.9f)}).findCandidateTermsForWord("abcdefghxx", {}, 0.5f, std::nullopt).size() == 0);
    EXPECT_TRUE(rescorer({term("abcdefghij", 0.9f)}).findCandidateTermsForWord("abcdefghix", {}, 0.5f, std::nullopt).size() == 1);
    // An empty word stops the search even when a threshold of 0 would let anything through.
    EXPECT_TRUE(r.findCandidateTermsForWord("", {"york"}, 0.0f, std::nullopt).empty());
}

TEST(VocabularyRescorerCandidates, EqualSimilaritiesPutLongerSpansFirstThenKeepOrder) {
    const auto r = rescorer({term("ab"), term("abab"), term("ba")});
    // "abab" matches the two joined words and "ab" the first word, both at 1.000, so the longer
    // span leads. "abab" appears again for the single word at 1 - 2/4, exactly on the threshold.
    EXPECT_EQ(described(r.findCandidateTermsForWord("ab", {"ab"}, 0.5f, std::nullopt)),
              (std::vector<std::string>{"abab/2/1.000", "ab/1/1.000", "abab/1/0.500"}));
}

TEST(VocabularyRescorerCandidates, TreeLookupWhenSwitchedOn) {
    const std::vector<CustomVocabularyTerm> terms{term("kubernetes"), term("newyork"), term("new york")};
    VocabularyRescorer::Options options;
    options.useBKTree = true;
    // The tree has to be built from the same terms as the context, because with the switch on it
    // supplies the matches.
    options.bkTree = BKTree(terms);
    const auto r = rescorer(terms, std::nullopt, options);
    EXPECT_EQ(described(r.findCandidateTermsForWord("kubernetis", {}, 0.8f, std::nullopt)),
              (std::vector<std::string>{"kubernetes/1/0.900"}));
    // The joined and the spaced phrase are looked up separately and the hits are not merged, so a
    // term can appear twice. "new york" is one edit from "newyork", hence 1 - 1/8 = 0.875 next to
    // the exact match.
    EXPECT_EQ(described(r.findCandidateTermsForWord("new", {"york"}, 0.8f, std::nullopt)),
              (std::vector<std::string>{"newyork/2/1.000", "new york/2/1.000", "newyork/2/0.875", "new york/2/0.818"}));
    // The search floor widens the radius only: "kubernets" is one edit away, "kuberneets" two.
    EXPECT_TRUE(r.findCandidateTermsForWord("kubrnts", {}, 0.9f, std::nullopt).empty());
    // "kubrnts" lacks three letters of "kubernetes", so its similarity is 1 - 3/10 = 0.7. The
    // wider search reaches the term, but the 0.9 threshold still rejects it; lowering that to 0.7
    // lets it through.
    EXPECT_TRUE(r.findCandidateTermsForWord("kubrnts", {}, 0.9f, 0.5f).empty());
    EXPECT_EQ(r.findCandidateTermsForWord("kubrnts", {}, 0.7f, 0.5f).size(), 1u);
    // Not a number as the floor: the cap bounds the search.
    EXPECT_EQ(r.findCandidateTermsForWord("kubernets", {}, 0.5f, NAN).size(), 1u);
}

TEST(VocabularyRescorerCandidates, StopwordAndLengthRules) {
    const auto r = rescorer({});
    // A single stopword is skipped outright, however similar the term is.
    EXPECT_TRUE(r.checkStopwordRules("the", 1, {"the"}, "Thea", 0.6f).shouldSkip);
    EXPECT_FALSE(r.checkStopwordRules("kube", 1, {"kube"}, "Kube", 0.6f).shouldSkip);
    // Two stopwords raise the threshold to 0.85 instead of skipping. The raise acts as a minimum,
    // so a stricter 0.9 is not lowered, and a phrase without stopwords keeps its 0.6.
    EXPECT_FLOAT_EQ(r.checkStopwordRules("of", 2, {"of", "the"}, "x", 0.6f).adjustedMinSimilarity, 0.85f);
    EXPECT_FLOAT_EQ(r.checkStopwordRules("of", 2, {"of", "the"}, "x", 0.9f).adjustedMinSimilarity, 0.9f);
    EXPECT_FLOAT_EQ(r.checkStopwordRules("new", 2, {"new", "york"}, "x", 0.6f).adjustedMinSimilarity, 0.6f);
    EXPECT_FALSE(r.checkStopwordRules("the", 2, {"the", "york"}, "x", 0.6f).shouldSkip);
    // The sizes pin the word lists, so an entry added or lost by accident shows up here.
    EXPECT_EQ(VocabularyRescorer::stopwords().size(), 122u);
    EXPECT_EQ(VocabularyRescorer::multiWordStopwords().size(), 83u);
    EXPECT_FALSE(VocabularyRescorer::multiWordStopwords().contains("thought"));
    EXPECT_FALSE(VocabularyRescorer::multiWordStopwords().contains("last"));

    // Two letters against six is a ratio of about 0.33, which lifts the threshold to 0.8, again
    // without lowering a stricter one.
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("ab", "abcdef", 0.7f, 0.6f), 0.8f);
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("ab", "abcdef", 0.7f, 0.9f), 0.9f);
    // The ratio of 5/12 is low as well, yet nothing changes: a five-letter word is long enough to
    // escape this rule.
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("abcde", "abcdefghijkl", 0.7f, 0.6f), 0.6f);
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("abc", "abcd", 0.7f, 0.6f), 0.6f);  // ratio 0.75 is not below
    // An empty term must not lead to a division by zero; the threshold comes back unchanged.
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("ab", "", 0.7f, 0.6f), 0.6f);
}

TEST(VocabularyRescorerCandidates, NeutralReasons) {
    // Text that quotes no scores passes through as it is. Otherwise the first flag tells whether a
    // comparison took place and the second how it ended, and the wording follows those flags
    // rather than the operator in the text.
    EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason("No tokenizer available", false, false), "No tokenizer available");
    EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason("CTC-vs-CTC: 'a'=1.00 > 'b'=-inf", false, true),
              "CTC comparison unavailable: required finite score evidence was missing");
    EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason("CTC-vs-CTC: 'a'=1.00 <= 'b'=nan", true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason("x > y", true, true),
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
}

class EvaluateCTCMatchTest : public ::testing::Test {
protected:
    // Builds a candidate the way a search would, with the term's token ids from the fixture's
    // tokenizer. The span length is the number of spaces plus one, so "Cooper netties" counts as
    // two words and gets the multi-word reason text.
    VocabularyRescorer::CTCMatchCandidate candidate(const std::string& phrase, const std::string& vocabTerm, double start,
                                                    double end) const {
        const auto spanLength = static_cast<std::int64_t>(std::count(phrase.begin(), phrase.end(), ' ') + 1);
        return {Origin::termCentricSingleWord, phrase, vocabTerm, std::nullopt, tokenizer.encode(vocabTerm), 0.7f,
                spanLength, {0}, std::nullopt, start, end};
    }

    // Must stay declared before the tokenizer: members are initialised in declaration order, and
    // the tokenizer's initialiser uses this path.
    testsupport::TemporaryDirectory folder;
    CtcTokenizer tokenizer = testing_::tokenizer(folder.path());
};

TEST_F(EvaluateCTCMatchTest, TheBoostedTermMustBeatTheTranscriptPhrase) {
    const auto logProbs = testing_::spoken(tokenizer, "kubernetes");  // 13 frames of 0.1 s
    const auto r = rescorer({}, tokenizer);
    const auto result = r.evaluateCTCMatch(candidate("Kubernetis", "kubernetes", 0.1, 1.25), logProbs, 0.1, 3.0f, 0.0);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_TRUE(result.comparisonWasPerformed);
    // The phrase starts with a capital, so the lower-case term takes one over.
    EXPECT_EQ(result.replacement, "Kubernetes");
    // The term was spoken exactly, so its raw score is 0 and the boosted score is just the weight
    // of 3.
    EXPECT_FLOAT_EQ(result.boostedVocabScore, 3.0f);
    EXPECT_EQ(result.rawVocabularyCTCScore, 0.0f);
    EXPECT_EQ(result.effectiveBoost, 3.0f);
    EXPECT_NEAR(result.originalScore, -10.0f / 11, 1e-5);  // one of eleven tokens unspoken
    EXPECT_EQ(result.rawOriginalCTCScore, result.originalScore);
    EXPECT_EQ(result.reason, "CTC-vs-CTC: 'kubernetes'=3.00 > 'Kubernetis'=-0.91");

    // A phrase with more tokens than the window has frames scores minus infinity, and loses.
    const auto longer = r.evaluateCTCMatch(candidate("Cooper netties", "kubernetes", 0.1, 1.25), logProbs, 0.1, 3.0f, 0.0);
    EXPECT_TRUE(longer.shouldReplace);
    // Minus infinity is not a finite score, so the raw field is empty while the reason still
    // prints "-inf".
    EXPECT_FALSE(longer.rawOriginalCTCScore);
    EXPECT_EQ(longer.reason, "CTC-vs-CTC (multi-word): 'kubernetes'=3.00 > 'Cooper netties'=-inf");

    // The words themselves: a tie (with no weight) keeps the transcript.
    const auto same = r.evaluateCTCMatch(candidate("kubernetes", "Kubernetes", 0.1, 1.25), logProbs, 0.1, 0.0f, 0.0);
    // Replacement needs a strictly higher score, and 0 against 0 is not enough.
    EXPECT_FALSE(same.shouldReplace);
    EXPECT_EQ(same.reason, "CTC-vs-CTC: 'Kubernetes'=0.00 <= 'kubernetes'=0.00");
    // A lower-case start keeps the term's own spelling.
    EXPECT_EQ(r.evaluateCTCMatch(candidate("apple pie", "Strudel", 0.1, 1.25), logProbs, 0.1, 3.0f, 0.0).replacement, "Strudel");
}

TEST_F(EvaluateCTCMatchTest, TheWindowIsTheSpanWithItsMarginCutToTheMatrix) {
    // "kubernetes" spoken in frames 1-11; a span over frames 1-5 alone cannot hold its 11 tokens.
    const auto logProbs = testing_::spoken(tokenizer, "kubernetes");
    const auto r = rescorer({}, tokenizer);
    const auto narrow = r.evaluateCTCMatch(candidate("cooper", "kubernetes", 0.1, 0.5), logProbs, 0.1, 3.0f, 0.0);
    // Adding the boost cannot rescue minus infinity, so a window that is too short rules the term
    // out whatever its weight.
    EXPECT_EQ(narrow.boostedVocabScore, -INFINITY);
    EXPECT_FALSE(narrow.rawVocabularyCTCScore);
    // Only the first 29 characters are compared, which leaves out the score of "cooper".
    EXPECT_EQ(narrow.reason.substr(0, 29), "CTC-vs-CTC: 'kubernetes'=-inf");
    // A margin of 5 seconds reaches far beyond the 1.3 seconds of frames, so the window has to be
    // cut at both ends before it is used as an index range.
    const auto widened = r.evaluateCTCMatch(candidate("cooper", "kubernetes", 0.1, 0.5), logProbs, 0.1, 3.0f, 5.0);
    EXPECT_FLOAT_EQ(widened.boostedVocabScore, 3.0f);
}

TEST_F(EvaluateCTCMatchTest, MissingTokenizerEmptyPhraseAndBadTiming) {
    const auto logProbs = testing_::spoken(tokenizer, "helm");
    const auto noTokenizer = rescorer({}).evaluateCTCMatch(candidate("hell", "helm", 0, 0.65), logProbs, 0.1, 3.0f, 0.0);
    EXPECT_FALSE(noTokenizer.shouldReplace);
    EXPECT_FALSE(noTokenizer.comparisonWasPerformed);
    EXPECT_EQ(noTokenizer.originalScore, -INFINITY);
    EXPECT_EQ(noTokenizer.replacement, "helm");
    EXPECT_EQ(noTokenizer.reason, "No tokenizer available");
    // The term is still scored because the candidate brings its own token ids; it is the
    // transcript phrase that cannot be tokenized.
    EXPECT_EQ(noTokenizer.rawVocabularyCTCScore, 0.0f);

    const auto r = rescorer({}, tokenizer);
    const double nan = std::nan(""), infinity = INFINITY;
    // Order: frame duration, start, end, margin. Each row would yield an unusable frame index. In
    // the last one 0.6 / 1e-300 is finite but far too large for a 64-bit integer, and converting
    // it would be undefined behaviour.
    const std::tuple<double, double, double, double> timings[] = {
        {0.0, 0.0, 0.6, 0.0}, {-0.1, 0.0, 0.6, 0.0}, {nan, 0.0, 0.6, 0.0},      {0.1, nan, 0.6, 0.0},
        {0.1, 0.0, infinity, 0.0}, {0.1, 0.0, 0.6, infinity}, {1e-300, 0.0, 0.6, 0.0},
    };
    for (const auto& [duration, start, end, margin] : timings) {
        const auto result = r.evaluateCTCMatch(candidate("hell", "helm", start, end), logProbs, duration, 3.0f, margin);
        // The four values are printed on failure to show which row broke.
        EXPECT_FALSE(result.shouldReplace) << duration << " " << start << " " << end << " " << margin;
        EXPECT_FALSE(result.comparisonWasPerformed);
    }
}

TEST_F(EvaluateCTCMatchTest, DebugTrace) {
    const auto sink = std::make_shared<platform::log::MemoryLogSink>();
    // Sink and minimum level are shared by the process, so both old values are saved before they
    // are changed.
    const auto previous = platform::log::setSink(sink);
    const auto level = AppLogger::minimumLevel();
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    VocabularyRescorer::Options options;
    options.debugMode = true;
    // This config switches on the adaptive weight, so the trace shows the base of 2.5 becoming
    // 3.05 for a term of five tokens.
    const auto r = rescorer({}, tokenizer, options, {true, 3, 1, 2.0f, 0, 0, true});
    r.evaluateCTCMatch(candidate("hell", "helm", 0, 0.65), testing_::spoken(tokenizer, "helm"), 0.1, 2.5f, 0.0);
    std::vector<std::string> lines;
    for (const auto& entry : sink->entries()) lines.push_back(entry.message);
    // Restored before the assertion on the line count, because a failed ASSERT leaves the function
    // at once and would skip this.
    AppLogger::setMinimumLevel(level);
    platform::log::setSink(previous);
    // Guards the fixed indices below, the highest of which is 4.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "  'hell' vs 'helm' (sim=0.70, span=1)");
    EXPECT_EQ(lines[1], "    TDT span: [0.00-0.65s]");
    // The line is checked in two parts that meet at character 55, so together they cover it
    // completely.
    EXPECT_EQ(lines[3].substr(0, 55), "    CTC('helm' [boundary]): 0.00 + cbw=adaptive=3.05 (b");
    EXPECT_EQ(lines[3].substr(55), "ase=2.5, tokens=5) = 3.05");
    EXPECT_EQ(lines[4], "    -> REPLACE (vocab > original)");
}

}  // namespace
}  // namespace sonavox

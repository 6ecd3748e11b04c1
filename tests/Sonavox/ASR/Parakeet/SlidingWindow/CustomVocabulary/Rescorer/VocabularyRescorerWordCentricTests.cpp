/*
 * Runs a BK-tree-enabled rescorer over small scripted transcripts and checks how recognised words
 * are matched to vocabulary terms. Each test turns a word list into a transcript with tokens, and
 * a spoken text into the acoustic scores that the rescorer compares. Full rescoring shows the text
 * that comes out, while candidate evaluation exposes the records behind it, so a test can tell a
 * match that was never compared from one that lost.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerTesting.hpp"

namespace sonavox {
namespace {

namespace testing_ = rescorertesting;
using R = VocabularyRescorer;
using testing_::scene;

class WordCentricTest : public testing_::RescorerTest {
protected:
    // Builds a fresh rescorer per call. The BK-tree is switched on explicitly, and `debugMode` is
    // a parameter because the trace test needs the printed lines.
    R wordCentric(std::vector<CustomVocabularyTerm> terms, bool debugMode = false) const {
        R::Options options;
        options.useBKTree = true;
        options.debugMode = debugMode;
        return rescorer(std::move(terms), testing_::plainConfig(), std::move(options));
    }

    // Stops at the candidate records instead of the rewritten text. The numbers after the spoken
    // scores are the frame duration (0.1 s), the context weight (3.0) and the margin (0.0 s), the
    // same values the rescoring calls in this suite pass, so both views describe one setup.
    R::CandidateEvidenceOutput evidence(const R& r, const std::string& spoken, const std::vector<std::string>& words,
                                        float minSimilarity = 0.5f) const {
        const auto recognised = scene(words);
        return r.ctcTokenEvaluateCandidates(recognised.transcript, recognised.tokens, testing_::spoken(tokenizer, spoken),
                                            0.1, 3.0f, 0.0, minSimilarity);
    }
};

TEST_F(WordCentricTest, RewritesMisheardWordsAndSplitTerms) {
    struct Case {
        std::string spoken;
        std::vector<std::string> words;
        std::string term;
        std::string expected;
    };
    // "cubernetes." shows two rules at once: the term's own capital is used, and the full stop
    // attached to the misheard word survives the replacement.
    const std::vector<Case> cases = {
        {"we run kubernetes", {"We", "run", "cubernetes."}, "Kubernetes", "We run Kubernetes."},
        {"the database", {"the", "data", "base"}, "Database", "the Database"},
        // A word with no normalised text ends the following words: no "data base" compound.
        {"the database", {"the", "data", "...", "base"}, "Database", "the data ... base"},
        // Spacing comes from the words, not from the transcript.
        {"hello there", {"hello", "there"}, "Kubernetes", "hello there"},
    };
    for (const auto& c : cases) {
        const auto recognised = scene(c.words);
        const auto output = wordCentric({CustomVocabularyTerm(c.term)})
                                .ctcTokenRescore(recognised.transcript, recognised.tokens,
                                                 testing_::spoken(tokenizer, c.spoken), 0.1, 3.0f, 0.0, 0.5f);
        EXPECT_EQ(output.text, c.expected) << c.spoken;
        // The flag has to agree with the text: a case whose expected text equals the transcript
        // must also report no modification.
        EXPECT_EQ(output.wasModified, c.expected != recognised.transcript) << c.spoken;
    }
    const auto records = evidence(wordCentric({CustomVocabularyTerm("Database")}), "the database", {"the", "data", "base"});
    ASSERT_EQ(records.candidates.size(), 1u);
    EXPECT_EQ(records.candidates[0].origin, R::CandidateOrigin::wordCentric);
    EXPECT_EQ(records.candidates[0].basePhrase, "data base");
    // The range is half-open: {1, 3} covers words 1 and 2, "data" and "base", and leaves "the" at
    // index 0 outside.
    EXPECT_EQ(records.candidates[0].wordRange, (R::Range{1, 3}));
}

TEST_F(WordCentricTest, ThresholdsDecideWhichMatchesReachTheComparison) {
    struct Case {
        std::string spoken;
        std::vector<std::string> words;
        CustomVocabularyTerm term;
        size_t evaluated;
    };
    // The default floor here is 0.5, so a zero count needs another reason. "the" is 0.75 like
    // "Then" but is a stopword. Of the 7 characters in "thy cob", 2 differ from "the cab", giving
    // 0.71, below 0.85; "thy cab" differs in 1, giving 0.86, and passes. "tha cab" also scores
    // 0.71 against "thy cob", but holds no stopword, so 0.5 is enough.
    const std::vector<Case> cases = {
        // "hell" against "helm" is exactly 0.75.
        {"helm", {"hell"}, CustomVocabularyTerm("Helm", {}, {}, {}, {}, 0.75f), 1},
        {"helm", {"hell"}, CustomVocabularyTerm("Helm", {}, {}, {}, {}, 0.76f), 0},
        // A stopword is never replaced by one word; a span holding one needs 0.85.
        {"then", {"the"}, CustomVocabularyTerm("Then"), 0},
        {"thy cob", {"the", "cab"}, CustomVocabularyTerm("thy cob"), 0},
        {"thy cab", {"the", "cab"}, CustomVocabularyTerm("thy cab"), 1},
        {"thy cob", {"tha", "cab"}, CustomVocabularyTerm("thy cob"), 1},
        // The transcript already says the term.
        {"kubernetes", {"Kubernetes"}, CustomVocabularyTerm("kubernetes"), 0},
    };
    for (const auto& c : cases) {
        const auto records = evidence(wordCentric({c.term}), c.spoken, c.words);
        EXPECT_EQ(records.candidates.size(), c.evaluated) << c.term.text() << " over " << records.baseText;
    }
}

TEST_F(WordCentricTest, RivalTermsForOneWordMeetInArbitration) {
    const auto r = wordCentric({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Kubernates")});
    const auto records = evidence(r, "kubernetes", {"kubernetis"});
    ASSERT_EQ(records.candidates.size(), 2u);
    EXPECT_EQ(records.candidates[0].canonicalTerm, "Kubernetes");
    EXPECT_EQ(records.candidates[1].canonicalTerm, "Kubernates");
    // A multiset compares the two outcomes without regard to order: exactly one term is applied
    // and the other yields to it, whichever wins.
    std::multiset<R::LegacyApplicationOutcome> outcomes{records.candidates[0].legacyOutcome,
                                                        records.candidates[1].legacyOutcome};
    EXPECT_EQ(outcomes, (std::multiset{R::LegacyApplicationOutcome::applied,
                                       R::LegacyApplicationOutcome::supersededByOverlap}));
}

TEST_F(WordCentricTest, TraceAndWordsThatAreAnotherTerm) {
    // Must exist before the rescoring call, since it collects the lines printed during it.
    const testing_::CapturedTrace trace;
    const auto r = wordCentric({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Kubernetis")}, true);
    const auto recognised = scene({"kubernetis"});
    const auto output = r.ctcTokenRescore(recognised.transcript, recognised.tokens,
                                          testing_::spoken(tokenizer, "kubernetes"), 0.1, 3.0f, 0.0, 0.5f);
    // The word is already the term "Kubernetis", so the closer acoustic match "Kubernetes" may not
    // replace it, and the lower-case spelling stays as recognised.
    EXPECT_EQ(output.text, "kubernetis");
    const auto lines = trace.lines();
    // Stops the test before the fixed indexes below could read past the end of a shorter trace.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
    EXPECT_EQ(lines[1], "Words: 1, Frames: 13, Vocab: 2");
    EXPECT_EQ(lines[2], "Frame duration: 0.1000s");
    EXPECT_EQ(lines[3], "CBW: 3.0, Margin: 0.0s, MinSimilarity: 0.5");
    EXPECT_EQ(lines[4], "Mode: BK-tree O(W \u00d7 log V)");
    // Candidates are listed by similarity, not in vocabulary order: the exact match comes first,
    // then "Kubernetes", with one letter in ten different (0.90).
    EXPECT_EQ(lines[5], "  'kubernetis' -> 2 candidates: Kubernetis(sim=1.00, span=1), Kubernetes(sim=0.90, span=1)");
    EXPECT_EQ(lines[6], "  Skipping 'Kubernetes': phrase 'kubernetis' matches another vocab term");
}

}  // namespace
}  // namespace sonavox

/*
 * Exercises the term-centric pass and the spotter rescue of VocabularyRescorer on synthetic input.
 * `spoken` turns what was really said into frames and `scene` turns the recognised words into
 * timed tokens; both advance 0.1 s per character or word marker, so a word lies over the frames
 * that spell it. These inputs go either to ctcTokenRescore, whose text is checked, or to
 * ctcTokenEvaluateCandidates, which exposes the candidates behind that text. Debug output is read
 * through CapturedTrace, which must exist before the calls it is to record. The last test uses
 * hand-written word timings and needs neither tokenizer nor audio.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerTesting.hpp"

namespace sonavox {
namespace {

namespace testing_ = rescorertesting;
using R = VocabularyRescorer;
using Origin = R::CandidateOrigin;
using testing_::scene;

class TermCentricTest : public testing_::RescorerTest {};

TEST_F(TermCentricTest, AMisheardWordBecomesTheTermWithItsPunctuation) {
    // The audio says "we run kubernetes"; the recogniser wrote "We run cubernetes."
    const auto audio = testing_::spoken(tokenizer, "we run kubernetes");
    auto words = scene({"We", "run", "cubernetes."});
    const auto r = rescorer({CustomVocabularyTerm("Kubernetes")});
    // The numbers are the frame duration in seconds, the CBW, the margin in seconds and the
    // minimum similarity. One wrong letter in ten gives 1 - 1/10 = 0.9, well above the 0.5 asked
    // for.
    const auto output = r.ctcTokenRescore(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f);
    EXPECT_EQ(output.text, "We run Kubernetes.");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "cubernetes.");

    const auto evidence = r.ctcTokenEvaluateCandidates(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f);
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].origin, Origin::termCentricSingleWord);
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, R::LegacyApplicationOutcome::applied);
    // Half-open byte range: "We" is 0-2, "run" 3-6, "cubernetes" 7-17. The full stop at byte 17
    // lies outside it although originalWord keeps it.
    EXPECT_EQ(evidence.candidates[0].baseTextUTF8Range, (R::Range{7, 17}));
}

TEST_F(TermCentricTest, ASplitTermJoinsAsACompound) {
    const auto audio = testing_::spoken(tokenizer, "the database");
    // Alone, "data" and "base" each share only 4 of 8 characters with the term (0.5); joined they
    // equal its normalised form, so one replacement has to cover both words.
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
    // Word times can only be turned into frame numbers with a positive, finite duration. The
    // irregular spaces would reveal a text rebuilt from its words instead of handed back as it
    // came.
    for (const double duration : {0.0, -0.1, std::nan(""), double(INFINITY)}) {
        const auto unchanged = r.ctcTokenRescore("  raw  text ", words.tokens, audio, duration, 3.0f, 0.0, 0.5f);
        EXPECT_EQ(unchanged.text, "  raw  text ") << duration;
    }
    // Without tokens or without frames there is nothing to compare, so the input text comes back;
    // the evidence call answers with an empty list.
    EXPECT_EQ(r.ctcTokenRescore("x", {}, audio, 0.1, 3.0f, 0.0, 0.5f).text, "x");
    EXPECT_EQ(r.ctcTokenRescore("x", words.tokens, {}, 0.1, 3.0f, 0.0, 0.5f).text, "x");
    EXPECT_TRUE(r.ctcTokenEvaluateCandidates("x", {}, audio, 0.1, 3.0f, 0.0, 0.5f).candidates.empty());
}

TEST_F(TermCentricTest, StopwordsAndTermsWithoutFormsAreLeftAlone) {
    // "the" against "then" has similarity 1 - 1/4 = 0.75, far above the minimum of 0.1, and the
    // frames spell the term. The word therefore stays because it is a stopword, not because it
    // scores badly.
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

// Evidence of the term-centric pass: (origin, first word, word count) of every evaluated candidate.
std::vector<std::tuple<Origin, std::int64_t, std::int64_t>> places(const R::CandidateEvidenceOutput& output) {
    std::vector<std::tuple<Origin, std::int64_t, std::int64_t>> list;
    for (const auto& c : output.candidates) {
        // The upper bound is exclusive, so the difference is the number of words: the range 1 to 3
        // is reported as (1, 2).
        list.emplace_back(c.origin, c.wordRange.lowerBound, c.wordRange.upperBound - c.wordRange.lowerBound);
    }
    return list;
}

TEST_F(TermCentricTest, WhereTheTermIsLookedFor) {
    using Places = std::vector<std::tuple<Origin, std::int64_t, std::int64_t>>;
    const auto single = Origin::termCentricSingleWord;
    const auto multi = Origin::termCentricMultiWord;
    struct Case {
        std::string spoken;
        std::vector<std::string> words;
        std::string term;
        // Compared as a vector, so the order in which candidates are evaluated counts as well as
        // their places.
        Places expected;
    };
    // In the "Databse" case all three pieces together would spell the term exactly, yet only pairs
    // are tried: "data" scores 1 - 3/7 = 0.57 and "tabse" 1 - 2/7 = 0.71.
    const std::vector<Case> cases = {
        // The next word alone is 0.9 like the term: no compound with it, it stands on its own.
        {"ku kubernetes", {"ku", "kubernetis"}, "Kubernetes", {{single, 1, 1}}},
        // Three pieces from 8 characters on; a 7-character term joins two pieces at most.
        {"database", {"da", "ta", "base"}, "Database", {{single, 0, 3}, {single, 1, 2}}},
        {"databse", {"da", "ta", "bse"}, "Databse", {{single, 0, 2}, {single, 1, 2}}},
        // Forms of two words are looked for in spans of two and three words, five words never.
        {"thy cob", {"tha", "cob", "a"}, "thy cob", {{multi, 0, 2}, {multi, 0, 3}}},
        {"one two three four five", {"won", "two", "three", "four", "five"}, "one two three four five", {}},
        // A term of 3 characters tries no compound.
        {"the ape", {"a", "pe"}, "Ape", {}},
    };
    // The last flag switches the rescue off; otherwise its candidates could appear in the lists
    // next to those of the term-centric pass.
    const R::Config noRescue{false, 3, 1, 2.0f, 0, 0, false};
    for (const auto& c : cases) {
        const auto words = scene(c.words);
        const auto output = rescorer({CustomVocabularyTerm(c.term)}, noRescue)
                                .ctcTokenEvaluateCandidates(words.transcript, words.tokens,
                                                            testing_::spoken(tokenizer, c.spoken), 0.1, 3.0f, 0.0, 0.5f);
        EXPECT_EQ(places(output), c.expected) << c.term;
    }
}

TEST_F(TermCentricTest, TheRescueRunsForAtMostTenTerms) {
    // "xylophones" resembles nothing: only the spotter, hearing the term under it, proposes it.
    const auto audio = testing_::spoken(tokenizer, "kubernetes");
    const auto words = scene({"xylophones"});
    std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("Kubernetes")};
    // The fillers run from "qqqqq" to "yyyyy", nine terms that bring the list to exactly ten, the
    // largest size for which the rescue still runs.
    for (char filler = 'q'; terms.size() < 10; ++filler) terms.emplace_back(std::string(5, filler));
    const auto ten = rescorer(terms).ctcTokenEvaluateCandidates(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f);
    // Both words have ten letters and agree only in the final "es", so similarity is 0.20. The
    // term-centric pass rejects that at 0.5, while the rescue accepts it because plainConfig sets
    // its floors to 0.
    EXPECT_EQ(places(ten), (std::vector<std::tuple<Origin, std::int64_t, std::int64_t>>{{Origin::spotterRescue, 0, 1}}));
    EXPECT_EQ(rescorer(terms).ctcTokenRescore(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f).text,
              "Kubernetes");
    // The eleventh term turns the rescue off for the whole list, including "Kubernetes", which was
    // found a moment ago.
    terms.emplace_back("zzzzz");
    EXPECT_TRUE(rescorer(terms)
                    .ctcTokenEvaluateCandidates(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f)
                    .candidates.empty());
    // A term's own minimum raises the rescue's floor.
    const testing_::CapturedTrace trace;
    R::Options debug;
    debug.debugMode = true;
    // The sixth constructor argument is the term's own minimum similarity; the fixture carries it
    // over when it rebuilds the term with its CTC tokens.
    const auto strict = rescorer({CustomVocabularyTerm("Kubernetes", {}, {}, {}, {}, 0.6f)}, testing_::plainConfig(), debug);
    EXPECT_TRUE(strict.ctcTokenEvaluateCandidates(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f)
                    .candidates.empty());
    EXPECT_TRUE(trace.contains(
        "  [SPOTTER-RESCUE] Skipping 'Kubernetes' over 'xylophones': similarity 0.20 < floor 0.60 (span=1)"));
    // Same words and audio without the term's own minimum: 0.20 now passes. Its lines join those
    // of the strict run, since one trace object records both.
    rescorer({CustomVocabularyTerm("Kubernetes")}, testing_::plainConfig(), debug)
        .ctcTokenRescore(words.transcript, words.tokens, audio, 0.1, 3.0f, 0.0, 0.5f);
    const auto lines = trace.lines();
    // The spotter score in the middle depends on the frames, so only the fixed head and tail are
    // matched. The opening quote after the tag keeps the "Skipping" line out of the count.
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) {
                  return line.starts_with("  [SPOTTER-RESCUE] 'xylophones' \u2192 'Kubernetes' spotter=") &&
                         line.ends_with(", sim=0.20");
              }),
              1);
}

TEST_F(TermCentricTest, Trace) {
    const testing_::CapturedTrace trace;
    R::Options options;
    options.debugMode = true;
    const auto words = scene({"kubernetis", "ab"});
    // "kubernetis" is itself a vocabulary term here, so "Kubernetes" must not claim it despite a
    // similarity of 0.9.
    const auto r = rescorer({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Kubernetis"),
                             CustomVocabularyTerm("ab")},
                            {false, 3, 1, 2.0f, 0, 0, false}, options);
    r.ctcTokenRescore(words.transcript, words.tokens, testing_::spoken(tokenizer, "kubernetes ab"), 0.1, 3.0f, 0.0, 0.5f);
    const auto lines = trace.lines();
    // Stops the test before the indexed reads below could run past the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    // One blank, eleven frames for the marker and "kubernetes", three for the marker and "ab", one
    // blank: 16.
    EXPECT_EQ(lines[1], "Words: 2, Frames: 16");
    EXPECT_EQ(lines[2], "Frame duration: 0.1000s");
    EXPECT_EQ(lines[3], "CBW: 3.0, Margin: 0.0s, MinSimilarity: 0.5");
    EXPECT_TRUE(trace.contains("  Skipping 'Kubernetes': word 'kubernetis' matches another vocab term"));
    // Reported once for the term, not once for each of the two words.
    EXPECT_EQ(std::ranges::count(lines, std::string("  Skipping 'ab': too short (2 < 3 chars)")), 1);
}

TEST(SpotterRescue, WordsUnderADetection) {
    // wordIndices reads only the timings passed to it, so an empty model and no tokenizer are
    // enough.
    const R r(CtcKeywordSpotter(CtcModels{}, 0), testing_::context({}), std::nullopt, testing_::plainConfig(), {});
    const std::vector<R::WordTiming> words = {{"a", 1.00, 1.25, {}}, {"b", 1.30, 1.90, {}}, {"c", 3.0, 3.2, {}},
                                              {"d", 3.2, 3.4, {}},    {"e", 3.4, 3.6, {}},    {"f", 3.6, 3.8, {}},
                                              {"g", 3.8, 4.0, {}}};
    // The detection ends inside "b" and starts before "a" ends at 1.25, so both words overlap it.
    EXPECT_EQ(r.wordIndices(words, 1.20, 1.80, 0.5), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(r.wordIndices(words, 1.25, 1.28, 0.5), (std::vector<std::int64_t>{0}));  // touching counts
    // Distance is measured between centres: the detection's is 2.75 and that of "c" is 3.1, which
    // gives 0.35 and stays within the 0.5 allowed.
    EXPECT_EQ(r.wordIndices(words, 2.7, 2.8, 0.5), (std::vector<std::int64_t>{2}));  // in a pause, 0.35 s from "c"
    EXPECT_TRUE(r.wordIndices(words, 2.4, 2.5, 0.5).empty());                     // 0.65 s from "c"
    // A detection of zero length or with its end before its start selects no word, even when it
    // lies inside "b".
    EXPECT_TRUE(r.wordIndices(words, 1.5, 1.5, 0.5).empty());
    EXPECT_TRUE(r.wordIndices(words, 1.8, 1.2, 0.5).empty());
    EXPECT_EQ(r.wordIndices(words, 3.0, 4.0, 0.5).size(), 5u);
    ASSERT_TRUE(R::nearestWord(words, 2.0));
    EXPECT_EQ(R::nearestWord(words, 2.0)->first, 1);
    // The centre of "b" is (1.30 + 1.90) / 2 = 1.6, hence 0.4; measured from its end at 1.90 it
    // would be 0.1.
    EXPECT_NEAR(R::nearestWord(words, 2.0)->second, 0.4, 1e-9);
    EXPECT_FALSE(R::nearestWord({}, 2.0));
}

}  // namespace
}  // namespace sonavox

/*
 * Checks how competing replacements are settled and written back into a transcript. Hand-built
 * candidates with fixed scores go through arbitration, which accepts some and turns down those
 * that overlap them; finalisation then edits the word list, joins the text and reports results.
 * When an evidence collector is present, candidates are recorded before finalisation, and their
 * outcomes are settled by it. The models and vocabulary are empty because scores are supplied
 * directly.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerTesting.hpp"

namespace sonavox {
namespace {

using R = VocabularyRescorer;
using Range = R::Range;
using Outcome = R::LegacyApplicationOutcome;

R rescorer() {
    return R(CtcKeywordSpotter(CtcModels{}, rescorertesting::blank), rescorertesting::context({}), std::nullopt,
             rescorertesting::plainConfig(), {});
}

// Builds a comparison result whose numbers agree with its reason text by default: raw vocabulary
// score -1 plus a boost of 3 gives 2.00 against -3.00 for the original. Passing another vocab
// value changes the scores but not the text.
R::CTCMatchResult passed(const std::string& replacement, bool replace = true, bool compared = true, float vocab = -1.0f) {
    return {replace, compared, -3.0f, vocab + 3.0f, vocab, -3.0f, 3.0f, replacement,
            std::string("CTC-vs-CTC: '") + replacement + "'=2.00 " + (replace ? ">" : "<=") + " 'x'=-3.00"};
}

R::PendingReplacement pending(std::vector<std::int64_t> indices, float similarity, const std::string& replacement,
                              std::optional<std::int64_t> id = std::nullopt, const std::string& phrase = "x") {
    // Taken before indices is moved into the candidate below; reading the size afterwards would
    // not be reliable.
    const auto span = static_cast<std::int64_t>(indices.size());
    R::CTCMatchCandidate candidate{R::CandidateOrigin::termCentricSingleWord, phrase, replacement, std::nullopt, {1}, similarity,
                                   span, std::move(indices), std::nullopt, 0.0, 1.0};
    return {id, candidate, passed(replacement), similarity};
}

// Words follow each other without gaps, half a second each, so word i starts at 0.5 * i.
std::vector<R::ModifiedWord> words(std::initializer_list<const char*> texts) {
    std::vector<R::ModifiedWord> list;
    double time = 0;
    for (const char* text : texts) {
        list.push_back({text, time, time + 0.5});
        time += 0.5;
    }
    return list;
}

std::vector<std::string> accepted(const R::ReplacementArbitration& arbitration) {
    std::vector<std::string> names;
    for (const auto& replacement : arbitration.accepted) names.push_back(replacement.result.replacement);
    return names;
}

TEST(VocabularyRescorerArbitration, BucketsThenShorterSpansThenSimilarity) {
    // Returns the accepted names in arbitration order, so the expectations check both who wins and
    // in which order.
    const auto choose = [](std::vector<R::PendingReplacement> list, std::set<std::int64_t> occupied = {}) {
        return accepted(R::arbitratePendingReplacements(std::move(list), occupied));
    };
    // A small similarity lead does not beat a shorter span: one word at 0.84 wins over two words
    // at 0.86.
    EXPECT_EQ(choose({pending({1, 2}, 0.86f, "Two"), pending({1}, 0.84f, "One")}), (std::vector<std::string>{"One"}));
    // With equal spans the higher similarity wins, even by a margin as small as 0.851 against 0.86
    // below.
    EXPECT_EQ(choose({pending({1}, 0.81f, "Low"), pending({1}, 0.83f, "High")}), (std::vector<std::string>{"High"}));
    EXPECT_EQ(choose({pending({1}, 0.851f, "A"), pending({1}, 0.86f, "B")}), (std::vector<std::string>{"B"}));
    // On a complete tie the earlier entry in the input is kept, so the ordering has to be stable.
    EXPECT_EQ(choose({pending({1}, 0.86f, "First"), pending({1}, 0.86f, "Second")}), (std::vector<std::string>{"First"}));
    EXPECT_EQ(choose({pending({4}, 0.7f, "Later"), pending({1}, 0.9f, "Earlier")}),
              (std::vector<std::string>{"Earlier", "Later"}));
    // Word 1 is already occupied, so even an unopposed candidate is refused.
    EXPECT_EQ(choose({pending({1}, 0.9f, "Taken")}, {1}), (std::vector<std::string>{}));
}

TEST(VocabularyRescorerArbitration, FinalisationRewritesTheWordsAndKeepsTheirPunctuation) {
    const auto r = rescorer();
    // The quotes, full stop and comma are part of the words, so the replacement has to carry over
    // what precedes the first word and what follows the last one of its span.
    auto modified = words({"We", "run", "\u201Ccooper", "netties.\u201D", "Today,", "helm"});
    std::set<std::int64_t> replaced;
    std::vector<R::RescoringResult> results;
    std::optional<R::CandidateEvidenceCollector> none;
    const auto output = r.finalizeReplacements({pending({2, 3}, 0.9f, "Kubernetes"), pending({4}, 0.9f, "Toady")},
                                               modified, replaced, results, none);
    EXPECT_EQ(output.text, "We run \u201CKubernetes.\u201D Toady, helm");
    EXPECT_TRUE(output.wasModified);
    // Both words of the two-word span are marked, not just the one that received the new text.
    EXPECT_EQ(replaced, (std::set<std::int64_t>{2, 3, 4}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].replacementWord, "Toady");  // arbitration order: the shorter span first
    // The second word of the span is emptied but stays in the list with its timing, so the indices
    // of later words do not shift. Joining skips such empty words.
    EXPECT_EQ(modified[3].word, "");
    EXPECT_EQ(modified[3].startTime, 1.5);

    auto untouched = words({"a", "", "b"});
    std::vector<R::RescoringResult> empty;
    // The set passed in still holds 2, 3 and 4 from the first call, so wasModified reflects this
    // call's replacements and not the set's content.
    const auto plain = r.finalizeReplacements({}, untouched, replaced, empty, none);
    EXPECT_EQ(plain.text, "a b");
    EXPECT_FALSE(plain.wasModified);
}

TEST(VocabularyRescorerArbitration, TokenRangesJoinOnlyAdjacentWords) {
    const std::vector<R::WordTiming> timings = {{"a", 0, 1, Range{4, 6}}, {"b", 1, 2, Range{6, 9}},
                                                {"c", 2, 3, Range{10, 12}}, {"d", 3, 4, std::nullopt}};
    // The first range ends at 6 where the second begins, so they join into 4 to 9.
    EXPECT_EQ(R::tokenRange({0, 1}, timings), (Range{4, 9}));
    EXPECT_EQ(R::tokenRange({1}, timings), (Range{6, 9}));
    // Words 1 and 2 are neighbours, but token 9 lies between their ranges, so no single range
    // covers them exactly. The following cases fail for a word without a range, a skipped word, an
    // empty list, and indices beyond either end.
    EXPECT_FALSE(R::tokenRange({1, 2}, timings));
    EXPECT_FALSE(R::tokenRange({2, 3}, timings));
    EXPECT_FALSE(R::tokenRange({0, 2}, timings));
    EXPECT_FALSE(R::tokenRange({}, timings));
    EXPECT_FALSE(R::tokenRange({3, 4}, timings));
    EXPECT_FALSE(R::tokenRange({-1}, timings));
}

TEST(VocabularyRescorerArbitration, EvidenceIsRecordedInOrderAndSettledAtTheEnd) {
    std::optional<R::CandidateEvidenceCollector> none;
    // Without a collector nothing is recorded and no id comes back.
    EXPECT_FALSE(R::recordCandidateEvidence(pending({0}, 0.9f, "A").candidate, passed("A"), none));

    const std::string text = "We run cooper netties today";
    std::optional<R::CandidateEvidenceCollector> collector = R::CandidateEvidenceCollector{
        text, {"We", "run", "cooper", "netties", "today"},
        R::alignBaseWordsToUTF8Ranges(text, {"We", "run", "cooper", "netties", "today"}), {}};
    // These two overlap on word 3. Here the longer span wins, because a lead of 0.95 over 0.90 is
    // large enough to outrank length, unlike the 0.02 lead in the first test.
    auto winner = pending({2, 3}, 0.95f, "Kubernetes", std::nullopt, "cooper netties");
    auto loser = pending({3}, 0.90f, "Nettie", std::nullopt, "netties");
    auto mismatched = pending({2, 3}, 0.5f, "Coop", std::nullopt, "cooper nets");
    // Ids are positions in the record list, starting at 0. They must be stored before the pending
    // items are handed to finalisation, since the outcomes below are read back from those same
    // records.
    winner.candidateID = R::recordCandidateEvidence(winner.candidate, winner.result, collector);
    loser.candidateID = R::recordCandidateEvidence(loser.candidate, loser.result, collector);
    R::recordCandidateEvidence(mismatched.candidate, passed("Coop", false), collector);
    R::recordCandidateEvidence(pending({0, 2}, 0.5f, "Gap").candidate, passed("Gap", false, false), collector);
    R::recordCandidateEvidence(pending({4}, 0.5f, "Inf").candidate, passed("Inf", true, true, -INFINITY), collector);
    EXPECT_EQ(*winner.candidateID, 0);
    EXPECT_EQ(*loser.candidateID, 1);

    const auto& records = collector->candidates;
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].wordRange, (Range{2, 4}));
    // "cooper" starts at byte 7 and "netties" ends before byte 21; both ranges exclude their end.
    EXPECT_EQ(records[0].baseTextUTF8Range, (Range{7, 21}));
    EXPECT_FALSE(records[2].baseTextUTF8Range);  // the text there is not the phrase
    // Words 0 and 2 are not adjacent, so the record gets an empty range instead of one that would
    // wrongly include word 1.
    EXPECT_EQ(records[3].wordRange, (Range{0, 0}));
    EXPECT_EQ(records[3].legacyOutcome, Outcome::unavailableEvidence);
    // Minus infinity is stored as no score, and the reason changes to a wording without numbers.
    EXPECT_FALSE(records[4].rawVocabularyCTCScore);
    EXPECT_EQ(records[4].reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(records[0].reason, "CTC-vs-CTC: 'Kubernetes'=2.00 > 'x'=-3.00");

    auto modified = words({"We", "run", "cooper", "netties", "today"});
    std::set<std::int64_t> replaced;
    std::vector<R::RescoringResult> results;
    rescorer().finalizeReplacements({winner, loser}, modified, replaced, results, collector);
    // The last record was never passed to finalisation, yet its comparison had passed, so it ends
    // as superseded. Rejected and unavailable records keep the outcome they already had.
    const std::vector<Outcome> outcomes = {Outcome::applied, Outcome::supersededByOverlap, Outcome::rejectedByComparison,
                                           Outcome::unavailableEvidence, Outcome::supersededByOverlap};
    for (size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(collector->candidates[i].legacyOutcome, outcomes[i]) << i;
}

}  // namespace
}  // namespace sonavox

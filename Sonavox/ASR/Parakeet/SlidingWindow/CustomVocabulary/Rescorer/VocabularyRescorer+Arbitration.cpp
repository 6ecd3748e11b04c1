/*
 * Settles which of several overlapping vocabulary replacements go into the transcript, and can
 * keep a diagnostic record of the candidates behind them. A candidate is first recorded with a
 * provisional outcome and given an ID. The pending replacements are then ranked, those that do not
 * overlap are written into the word list, and the text is rebuilt from that list. The IDs of the
 * applied ones lead back to the records, whose outcomes are corrected last. Without a collector
 * there are no records or IDs, and the choice of replacements is the same.
 */
#include <algorithm>
#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace sonavox {
namespace {

// Infinities and NaN become absent, so the recorded evidence holds finite scores or none.
std::optional<float> finiteValue(const std::optional<float>& value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<double> finiteTime(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Rounds to steps of 0.05 so that close similarities count as equal: 0.84 and 0.86 both give 17,
// 0.88 gives 18. Fixed steps keep the sort order consistent; a test for "closer than 0.05" is not
// transitive and would break it.
std::int64_t bucket(float similarity) { return static_cast<std::int64_t>(std::round(similarity / 0.05f)); }

// The quotation marks before a word, and the punctuation and quotation marks after it.
std::pair<std::string, std::string> wrappers(const std::string& first, const std::string& last) {
    const auto leadingCharacters = platform::foundation::graphemeClusters(first);
    std::string leading;
    for (const auto& character : leadingCharacters) {
        if (!VocabularyRescorer::isLeadingQuotationWrapper(character)) break;
        leading += character;
    }
    // Walks backwards from the end and puts each mark in front of those found so far, so they keep
    // their written order.
    const auto trailingCharacters = platform::foundation::graphemeClusters(last);
    std::string trailing;
    for (auto it = trailingCharacters.rbegin(); it != trailingCharacters.rend(); ++it) {
        if (!VocabularyRescorer::isTrailingQuotationWrapper(*it) && !VocabularyRescorer::isTrailingSentencePunctuation(*it)) break;
        trailing.insert(0, *it);
    }
    // A word made only of such marks keeps them once.
    if (leading.size() == first.size() && &first == &last) trailing.clear();
    return {leading, trailing};
}

}  // namespace

// Joins the token ranges of a run of words into one. Gives none if the span is empty, an index is
// out of bounds or not the successor of the one before, a word has no range, or two ranges do not
// meet. Upper bounds are exclusive: 5 to 7 and 7 to 10 join to 5 to 10, while 5 to 7 and 8 to 10
// do not join.
std::optional<VocabularyRescorer::Range> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& spanIndices,
                                                                        const std::vector<WordTiming>& wordTimings) {
    if (spanIndices.empty()) return std::nullopt;
    const auto count = static_cast<std::int64_t>(wordTimings.size());
    if (std::ranges::any_of(spanIndices, [&](std::int64_t index) { return index < 0 || index >= count; })) {
        return std::nullopt;
    }
    auto running = wordTimings[static_cast<size_t>(spanIndices.front())].tokenRange;
    if (!running) return std::nullopt;
    for (size_t i = 1; i < spanIndices.size(); ++i) {
        if (spanIndices[i] != spanIndices[i - 1] + 1) return std::nullopt;
        const auto& next = wordTimings[static_cast<size_t>(spanIndices[i])].tokenRange;
        if (!next || next->lowerBound != running->upperBound) return std::nullopt;
        running->upperBound = next->upperBound;
    }
    return running;
}

// The ID is the record's position when it is appended, so it stays unique as long as records are
// not removed from the collector.
std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(
    const CTCMatchCandidate& candidate, const CTCMatchResult& result,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) {
    if (!candidateEvidence) return std::nullopt;
    auto& collector = *candidateEvidence;
    const auto candidateID = static_cast<std::int64_t>(collector.candidates.size());
    const auto& indices = candidate.spanIndices;

    // The empty range stands for a span without indices or with indices that are not consecutive.
    // It also rules out a UTF-8 range further down.
    Range wordRange{0, 0};
    if (!indices.empty()) {
        bool consecutive = true;
        for (size_t i = 1; i < indices.size(); ++i) consecutive = consecutive && indices[i] == indices[0] + static_cast<std::int64_t>(i);
        if (consecutive) wordRange = {indices.front(), indices.back() + 1};
    }

    std::optional<Range> utf8Range;
    const auto entries = static_cast<std::int64_t>(collector.baseWordUTF8Ranges.size());
    if (wordRange.upperBound > wordRange.lowerBound && wordRange.upperBound <= entries && wordRange.lowerBound >= 0) {
        // Both refer to optionals that may be empty, so they must not be dereferenced until the
        // loop has found a range for each word of the span.
        const auto& first = collector.baseWordUTF8Ranges[static_cast<size_t>(wordRange.lowerBound)];
        const auto& last = collector.baseWordUTF8Ranges[static_cast<size_t>(wordRange.upperBound - 1)];
        bool complete = true;
        for (auto i = wordRange.lowerBound; i < wordRange.upperBound; ++i) {
            complete = complete && collector.baseWordUTF8Ranges[static_cast<size_t>(i)].has_value();
        }
        if (complete) {
            // The byte range is kept only if the base text it covers equals the candidate's phrase
            // after normalising, so a range pointing at other words is not recorded.
            const Range joined{first->lowerBound, last->upperBound};
            const auto text = substring(collector.baseText, joined);
            if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase)) utf8Range = joined;
        }
    }

    const auto vocabularyScore = finiteValue(result.rawVocabularyCTCScore);
    const auto originalScore = finiteValue(result.rawOriginalCTCScore);
    const auto boost = finiteValue(result.effectiveBoost);
    const bool passed = result.comparisonWasPerformed && result.shouldReplace;
    // "applied" is provisional here: the comparison was won, but an overlapping replacement may
    // still take the words. reconcileLegacyOutcomes settles it once the winners are known.
    const auto outcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                         : result.shouldReplace         ? LegacyApplicationOutcome::applied
                                                        : LegacyApplicationOutcome::rejectedByComparison;
    // With a score or the boost missing, the numbers quoted in the reason may not be finite, so a
    // wording without numbers replaces them.
    const auto reason = vocabularyScore && originalScore && boost
                            ? result.reason
                            : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed);
    collector.candidates.push_back({candidateID, candidate.origin, candidate.originalPhrase, candidate.vocabTerm,
                                    candidate.matchedAlias, candidate.similarity, vocabularyScore, originalScore, boost,
                                    wordRange, candidate.tokenRange, utf8Range, finiteTime(candidate.spanStartTime),
                                    finiteTime(candidate.spanEndTime), passed, outcome, reason});
    return candidateID;
}

// Chooses greedily: the higher similarity step goes first, within a step the shorter span, then
// the exact similarity, and full ties keep their incoming order. Each accepted replacement claims
// its words. With 0.86 for words 3 and 4 and 0.84 for word 3 alone, both fall in step 17, so the
// single word wins and the pair is dropped.
VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    std::vector<PendingReplacement> pending, const std::set<std::int64_t>& occupiedIndices) {
    std::stable_sort(pending.begin(), pending.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
        if (bucket(a.similarity) != bucket(b.similarity)) return bucket(a.similarity) > bucket(b.similarity);
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    // Words are claimed in a copy; the caller's set is extended in finalizeReplacements, when a
    // replacement is really written.
    auto occupied = occupiedIndices;
    ReplacementArbitration arbitration;
    for (auto& replacement : pending) {
        const auto& indices = replacement.candidate.spanIndices;
        if (std::ranges::any_of(indices, [&](std::int64_t index) { return occupied.contains(index); })) continue;
        occupied.insert(indices.begin(), indices.end());
        arbitration.accepted.push_back(std::move(replacement));
    }
    return arbitration;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    std::vector<PendingReplacement> pending, std::vector<ModifiedWord>& modifiedWords,
    std::set<std::int64_t>& replacedIndices, std::vector<RescoringResult>& replacements,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    const auto arbitration = arbitratePendingReplacements(std::move(pending), replacedIndices);
    std::set<std::int64_t> appliedCandidateIDs;
    for (const auto& accepted : arbitration.accepted) {
        const auto& indices = accepted.candidate.spanIndices;
        const auto count = static_cast<std::int64_t>(modifiedWords.size());
        if (indices.empty() || accepted.result.replacement.empty() ||
            std::ranges::any_of(indices, [&](std::int64_t index) { return index < 0 || index >= count; })) {
            continue;
        }
        auto& first = modifiedWords[static_cast<size_t>(indices.front())].word;
        const auto& last = modifiedWords[static_cast<size_t>(indices.back())].word;
        // The marks must be copied out before the first word is overwritten, because first and
        // last are the same string when the span is one word.
        const auto [leading, trailing] = wrappers(first, last);
        first = leading + accepted.result.replacement + trailing;
        // The other words are emptied, not erased, since later replacements address words by
        // index. The joining loop below skips empty words.
        for (size_t i = 1; i < indices.size(); ++i) modifiedWords[static_cast<size_t>(indices[i])].word.clear();
        replacedIndices.insert(indices.begin(), indices.end());
        replacements.push_back({accepted.candidate.originalPhrase, accepted.result.originalScore,
                                accepted.result.replacement, accepted.result.boostedVocabScore, true,
                                accepted.result.reason});
        if (accepted.candidateID) appliedCandidateIDs.insert(*accepted.candidateID);
    }
    if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, appliedCandidateIDs);

    std::string text;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        text += (text.empty() ? "" : " ") + word.word;
    }
    trace("Final: " + text);
    trace("Replacements: " + std::to_string(replacements.size()));
    trace("===========================================");
    return {text, replacements, !replacements.empty(), {}};
}

// Must run after all replacements are written, as it needs the complete set of applied IDs.
// Candidates that did not pass the comparison keep the outcome they were recorded with.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
    for (auto& candidate : candidates) {
        if (!candidate.comparisonPassed) continue;
        candidate.legacyOutcome = appliedCandidateIDs.contains(candidate.candidateID)
                                      ? LegacyApplicationOutcome::applied
                                      : LegacyApplicationOutcome::supersededByOverlap;
    }
}

}  // namespace sonavox

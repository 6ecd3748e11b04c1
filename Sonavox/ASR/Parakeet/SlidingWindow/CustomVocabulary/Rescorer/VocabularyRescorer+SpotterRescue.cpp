/*
 * Finds replacement candidates from the audio side: the keyword spotter reports where vocabulary
 * terms seem to occur, and each detection's time span is mapped back to the transcript words it
 * overlaps. A detection goes on only if those words are not already a vocabulary form, are not all
 * stopwords and look enough like the term. Survivors go through the same proposeCandidate as the
 * term-centric pass and land in the pending list, so this step adds proposals and does not edit
 * the transcript.
 */
#include <algorithm>
#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using platform::foundation::formatFixed;

constexpr float rescueMinSpotterScore = -10.0f;
// In seconds, measured between the midpoint of a detection and the midpoint of a word.
constexpr double rescueFallbackRadius = 0.5;
constexpr std::int64_t rescueMaxWords = 4;

}  // namespace

// Compares midpoints, and the strict < keeps the earlier of two equally distant words. The result
// is empty only for an empty list.
std::optional<std::pair<std::int64_t, double>> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& wordTimings,
                                                                                double center) {
    std::optional<std::pair<std::int64_t, double>> nearest;
    for (size_t i = 0; i < wordTimings.size(); ++i) {
        const double distance = std::abs((wordTimings[i].startTime + wordTimings[i].endTime) * 0.5 - center);
        if (!nearest || distance < nearest->second) nearest = std::pair{static_cast<std::int64_t>(i), distance};
    }
    return nearest;
}

std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                          double end, double fallbackRadius) const {
    // Written as !(start < end) so that a NaN time is rejected along with an empty or reversed
    // span.
    if (wordTimings.empty() || !(start < end)) return {};
    std::vector<std::int64_t> collected;
    for (size_t i = 0; i < wordTimings.size(); ++i) {
        if (wordTimings[i].endTime < start) continue;
        // Stopping here relies on the words being in order of start time. A word that merely
        // touches the span counts as overlapping, since both comparisons are strict.
        if (wordTimings[i].startTime > end) break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    if (!collected.empty()) {
        // Only the first unbroken run is kept, because a replacement covers adjacent words:
        // collected {2, 3, 5} gives {2, 3}.
        std::vector<std::int64_t> run{collected.front()};
        for (size_t i = 1; i < collected.size() && collected[i] == run.back() + 1; ++i) run.push_back(collected[i]);
        return run;
    }
    const auto nearest = nearestWord(wordTimings, (start + end) * 0.5);
    const auto& word = wordTimings[static_cast<size_t>(nearest->first)].word;
    const auto prefix = "  [SPOTTER-RESCUE] detection " + formatFixed(start, 2) + "\u2013" + formatFixed(end, 2) +
                        "s overlaps no word; ";
    // The radius itself is included: a detection at 1.0 to 1.5 s is centred on 1.25, so a word at
    // 1.625 to 1.875 s, centred on 1.75, is exactly 0.5 away and is used.
    if (fallbackRadius >= nearest->second) {
        trace(prefix + "using nearest '" + word + "' (" + formatFixed(nearest->second, 2) + "s away)");
        return {nearest->first};
    }
    trace(prefix + "nearest '" + word + "' is " + formatFixed(nearest->second, 2) + "s away (> " +
          formatFixed(fallbackRadius, 2) + "s), skipped");
    return {};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(const PassInput& input,
                                                          const std::set<std::string>& vocabularyNormalizedSet,
                                                          std::vector<PendingReplacement>& pendingReplacements,
                                                          std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    auto detections =
        spotter_.spotKeywordsFromLogProbs(input.logProbs, input.frameDuration, vocabulary_, rescueMinSpotterScore).detections;
    if (detections.empty()) return;
    // Best score first, so that the key check below keeps the strongest detection of a term over a
    // given span; the stable sort leaves equal scores in the spotter's order.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    const auto& words = input.wordTimings;
    std::set<std::string> keys;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (static_cast<std::int64_t>(platform::foundation::graphemeClusters(term.text()).size()) < vocabulary_.minTermLength) {
            continue;
        }
        const auto indices = wordIndices(words, detection.startTime, detection.endTime, rescueFallbackRadius);
        const auto count = static_cast<std::int64_t>(indices.size());
        if (count < 1 || count > rescueMaxWords) continue;
        // The key is the lowercased term, first word and word count. It is stored before the later
        // checks, so a weaker duplicate is dropped even when the stronger one is rejected further
        // down.
        if (!keys.insert(term.textLowercased() + ":" + std::to_string(indices.front()) + ":" + std::to_string(count)).second) {
            continue;
        }
        std::string phrase;
        std::vector<std::string> normalizedWords;
        for (const auto index : indices) {
            phrase += (phrase.empty() ? "" : " ") + words[static_cast<size_t>(index)].word;
            normalizedWords.push_back(normalizeForSimilarity(words[static_cast<size_t>(index)].word));
        }
        const auto normalizedPhrase = normalizeForSimilarity(phrase);
        const auto forms = buildNormalizedForms(term);
        // A term without any normalised form gives nothing to compare.
        if (forms.empty()) continue;
        std::set<std::string> formSet;
        for (const auto& form : forms) formSet.insert(form.normalized);
        // The vocabulary set also holds this term's own forms, so formSet is needed to tell
        // another term's wording, which must not be overwritten, from this one's.
        if (vocabularyNormalizedSet.contains(normalizedPhrase) && !formSet.contains(normalizedPhrase)) continue;
        // An exact alias is dropped here as well, whereas the term-centric pass drops only the
        // canonical form.
        if (normalizedPhrase == normalizeForSimilarity(term.text()) || formSet.contains(normalizedPhrase)) continue;
        const auto* tokenList = termTokens(term);
        if (!tokenList) continue;
        const bool allStopwords = std::ranges::all_of(normalizedWords, [](const std::string& word) {
            return stopwords().contains(word);
        });
        if (allStopwords) continue;

        float similarity = 0;
        std::optional<std::string> matchedAlias;
        for (const auto& form : forms) {
            const float candidateSimilarity = stringSimilarity(normalizedPhrase, form.normalized);
            if (candidateSimilarity > similarity) {
                similarity = candidateSimilarity;
                matchedAlias = form.matchedAlias;
            }
        }
        float floor = count == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
        // The term's own minimum can raise the configured floor but not lower it: with a floor of
        // 0.5, a term minimum of 0.4 leaves 0.5 and one of 0.7 gives 0.7.
        if (term.minSimilarity() && *term.minSimilarity() > floor) floor = *term.minSimilarity();
        if (similarity < floor) {
            trace("  [SPOTTER-RESCUE] Skipping '" + term.text() + "' over '" + phrase + "': similarity " +
                  formatFixed(similarity, 2) + " < floor " + formatFixed(floor, 2) + " (span=" + std::to_string(count) + ")");
            continue;
        }
        const CTCMatchCandidate candidate{CandidateOrigin::spotterRescue, phrase, term.text(), matchedAlias, *tokenList,
                                          similarity, count, indices, tokenRange(indices, words),
                                          words[static_cast<size_t>(indices.front())].startTime,
                                          words[static_cast<size_t>(indices.back())].endTime};
        if (!proposeCandidate(candidate, input, pendingReplacements, candidateEvidence)) continue;
        trace("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text() + "' spotter=" + formatFixed(detection.score, 2) +
              ", sim=" + formatFixed(similarity, 2));
    }
}

}  // namespace sonavox

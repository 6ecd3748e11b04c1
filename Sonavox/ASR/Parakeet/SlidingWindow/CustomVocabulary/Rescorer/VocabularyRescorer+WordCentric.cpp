/*
 * Walks the transcript word by word, asks the fuzzy search which custom terms resemble the word or
 * a span starting there, and proposes the plausible ones for scoring against the audio. Cheap text
 * checks run first, so the log-probabilities are consulted only for candidates that survive them.
 * Accepted candidates gather in a pending list while the words stay untouched; `finishPass` then
 * arbitrates among them and builds the output. Evidence goes through the optional collector handed
 * to both steps.
 */
#include <algorithm>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using platform::foundation::formatFixed;

constexpr size_t maxFollowingWords = 3;
constexpr size_t matchesShown = 5;
constexpr float multiWordFloor = 0.55f;

}  // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const PassInput& input, std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    const auto& words = input.wordTimings;
    if (options_.debugMode) {
        tracePassHeader(input, "Word-Centric",
                        "Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(input.logProbs.size()) +
                            ", Vocab: " + std::to_string(vocabulary_.terms.size()));
        trace("Mode: BK-tree O(W \u00d7 log V)");
    }
    std::vector<PendingReplacement> pending;
    const auto vocabularyNormalizedSet = buildVocabularyNormalizedSet();
    // The search must reach down to the most lenient term, or a term with its own low minimum
    // would never surface. With a pass minimum of 0.6 and terms asking 0.5 and 0.7, the floor is
    // 0.5; the per-term threshold below restores the stricter limits.
    float searchFloor = input.minSimilarity;
    for (const auto& term : vocabulary_.terms) {
        searchFloor = std::min(searchFloor, term.minSimilarity().value_or(input.minSimilarity));
    }
    std::vector<std::string> normalizedWords;
    // Words that normalise to nothing keep their slot, so an index here is also an index into
    // `words`.
    for (const auto& word : words) normalizedWords.push_back(normalizeForSimilarity(word.word));
    const auto wordCount = normalizedWords.size();

    for (size_t i = 0; i < wordCount; ++i) {
        const auto& normalizedWord = normalizedWords[i];
        if (normalizedWord.empty()) continue;
        std::vector<std::string> following;
        // Stops at the first empty word, so the following words handed to the search are
        // contiguous. Word 2 of a long transcript offers words 3, 4 and 5.
        for (size_t next = i + 1; next < wordCount && next <= i + maxFollowingWords && !normalizedWords[next].empty();
             ++next) {
            following.push_back(normalizedWords[next]);
        }
        const auto matches = findCandidateTermsForWord(normalizedWord, following, input.minSimilarity, searchFloor);
        if (matches.empty()) continue;
        if (options_.debugMode) {
            std::string shown;
            for (size_t m = 0; m < std::min(matches.size(), matchesShown); ++m) {
                shown += (m == 0 ? "" : ", ") + matches[m].term.text() + "(sim=" + formatFixed(matches[m].similarity, 2) +
                         ", span=" + std::to_string(matches[m].spanLength) + ")";
            }
            trace("  '" + words[i].word + "' -> " + std::to_string(matches.size()) + " candidates: " + shown);
        }
        for (const auto& match : matches) {
            const auto& term = match.term;
            const auto first = static_cast<std::int64_t>(i);
            const auto length = match.spanLength;
            // Length is counted in grapheme clusters, not bytes, so an accented letter counts
            // once.
            if (static_cast<std::int64_t>(platform::foundation::graphemeClusters(term.text()).size()) <
                vocabulary_.minTermLength) {
                continue;
            }
            const auto* tokens = termTokens(term);
            // The bounds test must precede the iterator arithmetic below: with 5 words, first 3
            // and length 3 would end at 6.
            if (!tokens || length < 1 || first + length > static_cast<std::int64_t>(wordCount)) continue;
            const std::vector<std::string> spanWords(normalizedWords.begin() + first,
                                                     normalizedWords.begin() + first + length);
            std::string normalizedSpan;
            for (const auto& word : spanWords) normalizedSpan += (normalizedSpan.empty() ? "" : " ") + word;
            const auto phrase = spanPhrase(words, first, length);
            // The comparison is on normalised text, so a span differing from the term only in what
            // normalisation removes is left as it stands.
            if (normalizeForSimilarity(term.text()) == normalizedSpan) continue;
            std::set<std::string> formSet;
            for (const auto& form : buildNormalizedForms(term)) formSet.insert(form.normalized);
            // A phrase that already spells another vocabulary entry is kept, but one matching a
            // form of this same term, such as an alias, may still become its canonical spelling.
            if (vocabularyNormalizedSet.contains(normalizedSpan) && !formSet.contains(normalizedSpan)) {
                trace("  Skipping '" + term.text() + "': phrase '" + phrase + "' matches another vocab term");
                continue;
            }
            const float termMinimum = term.minSimilarity().value_or(input.minSimilarity);
            // Longer spans need at least 0.55: a term minimum of 0.5 becomes 0.55 for two words,
            // while 0.7 stays 0.7.
            float threshold = length == 1 ? termMinimum : std::max(multiWordFloor, termMinimum);
            if (length == 1) {
                threshold = checkLengthRatioRules(normalizedWord, term.text(), match.similarity, threshold);
                if (checkStopwordRules(normalizedWord, 1, spanWords, term.text(), threshold).shouldSkip) continue;
            } else {
                threshold = checkStopwordRules(normalizedWord, length, spanWords, term.text(), threshold).adjustedMinSimilarity;
            }
            if (match.similarity < threshold) continue;
            const auto indices = spanIndices(first, length);
            // Several terms or overlapping spans may be proposed for the same word; the choice
            // between them is left to `finishPass`.
            proposeCandidate({CandidateOrigin::wordCentric, phrase, term.text(), std::nullopt, *tokens, match.similarity,
                              length, indices, tokenRange(indices, words), words[i].startTime,
                              words[static_cast<size_t>(first + length - 1)].endTime},
                             input, pending, candidateEvidence);
        }
    }
    return finishPass(std::move(pending), words, candidateEvidence);
}

}  // namespace sonavox

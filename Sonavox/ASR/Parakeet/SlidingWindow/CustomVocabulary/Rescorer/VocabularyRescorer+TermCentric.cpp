/*
 * Rescores a transcript against a custom vocabulary, using CTC log probabilities to confirm each
 * change. The two ctcToken entry points turn token timings into word timings and run the same
 * selected pass; one returns the rescored output, the other the evidence gathered in an optional
 * collector. The term-centric pass walks the vocabulary, compares each term's forms with spans of
 * transcript words, and hands spans that reach a similarity threshold to proposeCandidate.
 * Accepted candidates wait in a pending list and are resolved together by finishPass, so no word
 * changes while terms are still being compared.
 */
#include <algorithm>
#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using platform::foundation::formatFixed;

std::int64_t characterCount(const std::string& text) {
    return static_cast<std::int64_t>(platform::foundation::graphemeClusters(text).size());
}

// The default, similarity 0 and no alias, is also the result when no form scores above 0.
// Otherwise an absent alias means that the canonical term matched best.
struct Best {
    float similarity = 0;
    std::optional<std::string> matchedAlias;
};

// The highest similarity of `text` with one of `forms`; the first of equal maxima wins.
Best bestForm(const std::string& text, const std::vector<VocabularyRescorer::NormalizedForm>& forms) {
    Best best;
    for (const auto& form : forms) {
        const float similarity = VocabularyRescorer::stringSimilarity(text, form.normalized);
        if (similarity > best.similarity) best = {similarity, form.matchedAlias};
    }
    return best;
}

}  // namespace

// ctcTokenIds decides whenever it is set: if it is set but empty the result is null, without
// falling back to tokenIds. The passes skip a term with a null result, as there is nothing to
// score.
const std::vector<std::int64_t>* VocabularyRescorer::termTokens(const CustomVocabularyTerm& term) {
    const auto& tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    return tokens && !tokens->empty() ? &*tokens : nullptr;
}

std::vector<std::int64_t> VocabularyRescorer::spanIndices(std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> indices;
    for (auto i = first; i < first + count; ++i) indices.push_back(i);
    return indices;
}

// Joins the words as they stand in the transcript, not normalised, with single spaces; first +
// count must not exceed the number of words.
std::string VocabularyRescorer::spanPhrase(const std::vector<WordTiming>& wordTimings, std::int64_t first,
                                           std::int64_t count) {
    std::string text;
    for (auto i = first; i < first + count; ++i) text += (i == first ? "" : " ") + wordTimings[static_cast<size_t>(i)].word;
    return text;
}

// Evidence is recorded before the verdict is looked at, so rejected candidates are recorded too.
// The id links a pending replacement to its evidence record.
bool VocabularyRescorer::proposeCandidate(const CTCMatchCandidate& candidate, const PassInput& input,
                                          std::vector<PendingReplacement>& pending,
                                          std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    const auto result = evaluateCTCMatch(candidate, input.logProbs, input.frameDuration, input.cbw, input.marginSeconds);
    const auto id = recordCandidateEvidence(candidate, result, candidateEvidence);
    if (result.shouldReplace) pending.push_back({id, candidate, result, candidate.similarity});
    return result.shouldReplace;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithSelectedPass(
    const PassInput& input, std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    // Frame indices need a positive, finite frame duration: anything else leaves the transcript as it is.
    if (input.wordTimings.empty() || input.logProbs.empty() || !(input.frameDuration > 0) ||
        !std::isfinite(input.frameDuration)) {
        // On this path the collector is left untouched, so an evidence request ends with an empty
        // candidate list.
        return {input.transcript, {}, false, {}};
    }
    return options_.useBKTree ? rescoreWithConstrainedCTCWordCentric(input, candidateEvidence)
                              : rescoreWithConstrainedCTCTermCentric(input, candidateEvidence);
}

void VocabularyRescorer::tracePassHeader(const PassInput& input, const std::string& name,
                                         const std::string& counts) const {
    trace("=== VocabularyRescorer (Constrained CTC - " + name + ") ===");
    trace(counts);
    trace("Frame duration: " + formatFixed(input.frameDuration, 4) + "s");
    trace("CBW: " + platform::foundation::description(input.cbw) + ", Margin: " +
          platform::foundation::description(input.marginSeconds) +
          "s, MinSimilarity: " + platform::foundation::description(input.minSimilarity));
}

// Sets up the working state that finalizeReplacements starts from: every word with its own text
// and times, and nothing replaced yet.
VocabularyRescorer::RescoreOutput VocabularyRescorer::finishPass(
    std::vector<PendingReplacement> pending, const std::vector<WordTiming>& wordTimings,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    std::vector<ModifiedWord> modifiedWords;
    for (const auto& word : wordTimings) modifiedWords.push_back({word.word, word.startTime, word.endTime});
    std::set<std::int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements, candidateEvidence);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    const auto wordTimings = buildWordTimings(tokenTimings);
    std::optional<CandidateEvidenceCollector> none;
    return rescoreWithSelectedPass({transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity},
                                   none);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto wordTimings = buildWordTimings(tokenTimings);
    std::vector<std::string> baseWords;
    for (const auto& word : wordTimings) baseWords.push_back(word.word);
    // The alignment gives words their byte ranges in the transcript, or no ranges at all when the
    // words fit it in no way or in more than one.
    std::optional<CandidateEvidenceCollector> collector =
        CandidateEvidenceCollector{transcript, baseWords, alignBaseWordsToUTF8Ranges(transcript, baseWords), {}};
    // The rescoring result is discarded; what this call returns is filled in through the
    // collector.
    rescoreWithSelectedPass({transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity},
                            collector);
    return {transcript, std::move(baseWords), std::move(collector->candidates)};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const PassInput& input, std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    const auto& words = input.wordTimings;
    if (options_.debugMode) {
        tracePassHeader(input, "Term-Centric",
                        "Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(input.logProbs.size()));
    }
    std::vector<PendingReplacement> pending;
    // Holds the forms of all terms, so that a span which already spells one term is not turned
    // into another.
    const auto vocabularyNormalizedSet = buildVocabularyNormalizedSet();
    const auto wordCount = static_cast<std::int64_t>(words.size());
    std::vector<std::string> normalizedWords;
    // Normalised once, because every term is compared with the same words. A word that normalises
    // to nothing keeps an empty entry, so the indexes stay in step with words.
    for (const auto& word : words) normalizedWords.push_back(normalizeForSimilarity(word.word));

    const auto consider = [&](CandidateOrigin origin, const std::string& phrase, const CustomVocabularyTerm& term,
                              const Best& best, const std::vector<std::int64_t>& tokens, std::int64_t first,
                              std::int64_t count) {
        const auto indices = spanIndices(first, count);
        proposeCandidate({origin, phrase, term.text(), best.matchedAlias, tokens, best.similarity, count, indices,
                          tokenRange(indices, words), words[static_cast<size_t>(first)].startTime,
                          words[static_cast<size_t>(first + count - 1)].endTime},
                         input, pending, candidateEvidence);
    };

    for (const auto& term : vocabulary_.terms) {
        const auto length = characterCount(term.text());
        if (length < vocabulary_.minTermLength) {
            trace("  Skipping '" + term.text() + "': too short (" + std::to_string(length) + " < " +
                  std::to_string(vocabulary_.minTermLength) + " chars)");
            continue;
        }
        const auto* tokenList = termTokens(term);
        if (!tokenList) continue;
        const auto& tokens = *tokenList;
        const auto forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        std::set<std::string> formSet;
        std::vector<NormalizedForm> multiWordForms;
        std::vector<NormalizedForm> singleWordForms;
        // Forms are split by word count, since the multi-word search compares phrases with spaces
        // while the single-word search compares words joined without them.
        for (const auto& form : forms) {
            formSet.insert(form.normalized);
            (form.wordCount > 1 ? multiWordForms : singleWordForms).push_back(form);
        }
        const auto normalizedTerm = normalizeForSimilarity(term.text());
        // A term's own minimum replaces the pass-wide one, even when it is lower.
        const float termMinimum = term.minSimilarity().value_or(input.minSimilarity);
        // Spans of several words need at least 0.55: a term minimum of 0.5 becomes 0.55, while 0.7
        // stays 0.7.
        const float compoundMinimum = std::max(0.55f, termMinimum);
        const auto isOtherTerm = [&](const std::string& normalized) {
            return vocabularyNormalizedSet.contains(normalized) && !formSet.contains(normalized);
        };

        if (!multiWordForms.empty()) {
            std::int64_t fewest = multiWordForms.front().wordCount;
            std::int64_t most = fewest;
            for (const auto& form : multiWordForms) {
                fewest = std::min(fewest, form.wordCount);
                most = std::max(most, form.wordCount);
            }
            // Spans run from the shortest form to one word beyond the longest, within 2 to 4, so a
            // phrase with one extra break can still match. Forms of two and three words give spans
            // of 2 to 4; a lone five-word form gives 5 to 4, so the loop does not run.
            const auto least = std::max<std::int64_t>(2, fewest);
            const auto greatest = std::min<std::int64_t>(4, most + 1);
            for (auto spanLength = least; spanLength <= greatest && spanLength <= wordCount; ++spanLength) {
                for (std::int64_t start = 0; start + spanLength <= wordCount; ++start) {
                    const auto phrase = spanPhrase(words, start, spanLength);
                    const auto normalized = normalizeForSimilarity(phrase);
                    // Text that already equals the canonical term needs no change; an exact alias
                    // goes on, so that it can be replaced by the term.
                    if (normalized.empty() || normalized == normalizedTerm) continue;
                    if (isOtherTerm(normalized)) {
                        trace("  [MULTI] Skipping '" + term.text() + "': phrase '" + phrase + "' matches another vocab term");
                        continue;
                    }
                    const auto best = bestForm(normalized, multiWordForms);
                    if (best.similarity < compoundMinimum) continue;
                    consider(CandidateOrigin::termCentricMultiWord, phrase, term, best, tokens, start, spanLength);
                }
            }
        }

        if (singleWordForms.empty()) continue;
        for (std::int64_t p = 0; p < wordCount; ++p) {
            const auto& normalized = normalizedWords[static_cast<size_t>(p)];
            if (normalized.empty() || normalized == normalizedTerm) continue;
            if (isOtherTerm(normalized)) {
                trace("  Skipping '" + term.text() + "': word '" + words[static_cast<size_t>(p)].word +
                      "' matches another vocab term");
                continue;
            }
            auto best = bestForm(normalized, singleWordForms);
            std::int64_t pieces = 1;
            // Keeps a neighbour that is already almost the term out of a compound, as replacing
            // the pair would swallow the current word. One edit in twelve characters gives about
            // 0.92 and counts; one in eight gives 0.875 and does not.
            const auto nearlyTheTerm = [&](const std::string& word) {
                return std::ranges::any_of(singleWordForms, [&](const NormalizedForm& form) {
                    return stringSimilarity(word, form.normalized) >= 0.9f;
                });
            };
            // Joins pieces without a space to catch a word that was split. For the form "parakeet"
            // and the words "para keet", the first word alone scores 0.5 and the joined text 1.0,
            // so pieces becomes 2. A tie keeps the shorter span.
            const auto tryCompound = [&](const std::string& compound, std::int64_t count) {
                for (const auto& form : singleWordForms) {
                    const float similarity = stringSimilarity(compound, form.normalized);
                    if (similarity > best.similarity) {
                        best = {similarity, form.matchedAlias};
                        pieces = count;
                    }
                }
            };
            if (p + 1 < wordCount && !normalizedWords[static_cast<size_t>(p + 1)].empty()) {
                const auto& next = normalizedWords[static_cast<size_t>(p + 1)];
                if (length >= 4 && !nearlyTheTerm(next)) tryCompound(normalized + next, 2);
                // Three pieces are tried only for terms of at least eight characters, and only
                // when the middle word is not empty, which the enclosing check ensures.
                if (p + 2 < wordCount && !normalizedWords[static_cast<size_t>(p + 2)].empty() && length >= 8) {
                    const auto& after = normalizedWords[static_cast<size_t>(p + 2)];
                    if (!nearlyTheTerm(next) && !nearlyTheTerm(after)) tryCompound(normalized + next + after, 3);
                }
            }
            float threshold = pieces == 1 ? termMinimum : compoundMinimum;
            if (pieces == 1) {
                threshold = checkLengthRatioRules(normalized, term.text(), best.similarity, threshold);
                // Only a lone stopword is refused outright; one that begins a winning compound
                // goes through checkStopwordRules instead.
                if (stopwords().contains(normalized)) {
                    trace("    [STOPWORD] '" + normalized + "' is a stopword, skipping replacement with '" + term.text() + "'");
                    continue;
                }
            } else {
                // p + pieces stays within the list, since a compound is tried only when all its
                // words exist.
                const std::vector<std::string> spanWords(normalizedWords.begin() + p, normalizedWords.begin() + p + pieces);
                threshold = checkStopwordRules(normalized, pieces, spanWords, term.text(), threshold).adjustedMinSimilarity;
            }
            if (best.similarity < threshold) continue;
            const auto phrase = pieces == 1 ? words[static_cast<size_t>(p)].word : spanPhrase(words, p, pieces);
            consider(CandidateOrigin::termCentricSingleWord, phrase, term, best, tokens, p, pieces);
        }
    }

    // Runs last and adds to the same pending list, so a span may be proposed by both searches. The
    // limit counts every vocabulary entry, including terms skipped above as too short.
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10) {
        collectSpotterAnchoredCandidates(input, vocabularyNormalizedSet, pending, candidateEvidence);
    }
    return finishPass(std::move(pending), words, candidateEvidence);
}

}  // namespace sonavox

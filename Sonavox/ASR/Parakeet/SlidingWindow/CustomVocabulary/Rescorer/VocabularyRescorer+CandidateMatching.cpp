/*
 * Finds vocabulary terms that resemble a transcribed word and its neighbours, and judges by CTC
 * scores whether a term should replace the original phrase. The search goes by spelling: the word,
 * alone or combined with up to three neighbours, is compared with the terms through a linear scan
 * or a BK-tree, and the matches come back ranked. The evaluation scores term and phrase over the
 * same frames, and the term wins if its score plus a boost is the higher one. Separate stopword
 * and length rules return a skip decision or a raised threshold for matches that are easily wrong.
 */
#include <algorithm>
#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace constants = ContextBiasingConstants;
using platform::foundation::formatFixed;

// Counts grapheme clusters, not bytes, so an accented letter counts as one character however it is
// encoded.
std::int64_t characterCount(const std::string& text) {
    return static_cast<std::int64_t>(platform::foundation::graphemeClusters(text).size());
}

// Square root of the shorter length over the longer, used to scale down a similarity: 4 against 9
// characters gives about 0.67, equal lengths give 1. The root softens the penalty, and two empty
// texts give 1 instead of dividing by zero.
float lengthRatio(const std::string& a, const std::string& b) {
    const auto first = characterCount(a);
    const auto second = characterCount(b);
    const auto longer = std::max(first, second);
    if (longer == 0) return 1.0f;
    return std::sqrt(static_cast<float>(std::min(first, second)) / static_cast<float>(longer));
}

std::string joined(const std::vector<std::string>& words, size_t count) {
    std::string text;
    for (size_t i = 0; i < count && i < words.size(); ++i) text += (i == 0 ? "" : " ") + words[i];
    return text;
}

std::optional<float> finite(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Truncates toward zero: 1.0 s at 0.08 s per frame is 12.5 and gives 12. Converting NaN or a
// quotient too large for 64 bits is undefined, so the inputs need checking first.
std::int64_t frameIndex(double seconds, double frameDuration) { return static_cast<std::int64_t>(seconds / frameDuration); }

}  // namespace

// Words that checkStopwordRules refuses to replace when they stand alone. Entries are lower case
// and matched exactly, so look-ups need a normalised word.
const std::set<std::string>& VocabularyRescorer::stopwords() {
    static const std::set<std::string> words = {
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then",
        "than", "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about",
        "into", "over", "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being",
        "am", "have", "has", "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went",
        "come", "comes", "came", "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know",
        "knew", "think", "thought", "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them",
        "my", "your", "his", "its", "our", "their", "this", "that", "these", "those", "who", "what", "which",
        "where", "when", "how", "why", "just", "also", "only", "even", "still", "now", "here", "there", "very",
        "well", "back", "way", "own", "new", "old", "good", "great", "first", "last"};
    return words;
}

// A subset of stopwords(): verbs such as "go" and "take" and words such as "new" and "first" are
// left out, so a span containing them keeps its normal threshold. A hit here raises the threshold
// and does not rule the span out.
const std::set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::set<std::string> words = {
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then",
        "than", "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about",
        "into", "over", "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being",
        "am", "have", "has", "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she",
        "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this",
        "that", "these", "those", "who", "what", "which", "where", "when", "how", "why"};
    return words;
}

// The tree is searched only when it is both enabled and present; otherwise the scan runs, which
// has no use for searchFloor. A term can be returned several times, once for each combination of
// words that matched it.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    if (normalizedWord.empty()) return {};
    auto matches = options_.useBKTree && options_.bkTree
                       ? treeCandidates(normalizedWord, adjacentNormalized, minSimilarity, searchFloor)
                       : linearCandidates(normalizedWord, adjacentNormalized, minSimilarity);
    // Best similarity first, and the longer span on an exact tie. The stable sort leaves full ties
    // in the order the search found them.
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

// Checks each term against the word and its neighbours. For a term without a space the words are
// glued together, which catches a name split in transcription: "sona" and "vox" give "sonavox".
// For a term with spaces they are joined by spaces, so at least one neighbour is needed.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::linearCandidates(
    const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity) const {
    std::vector<CandidateMatch> matches;
    for (const auto& term : vocabulary_.terms) {
        const auto target = normalizeForSimilarity(term.text());
        if (target.empty()) continue;
        const float threshold = term.minSimilarity().value_or(minSimilarity);
        // A term's own minimum takes the place of the general one, even when it is lower.
        const auto offer = [&](float similarity, std::int64_t span) {
            if (similarity >= threshold) matches.push_back({term, similarity, span});
        };
        if (target.find(' ') == std::string::npos) {
            offer(stringSimilarity(word, target), 1);
            if (!adjacent.empty() && !adjacent[0].empty()) {
                const auto pair = word + adjacent[0];
                // The length factor lowers the score of glued words that are much longer or
                // shorter than the term.
                offer(stringSimilarity(pair, target) * lengthRatio(pair, target), 2);
            }
            if (adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty()) {
                const auto triple = word + adjacent[0] + adjacent[1];
                // Three glued words of fewer than six characters in total are not tried; the tree
                // search applies the same limit.
                if (characterCount(triple) >= 6) offer(stringSimilarity(triple, target) * lengthRatio(triple, target), 3);
            }
        } else if (!adjacent.empty()) {
            std::vector<std::string> words{word};
            words.insert(words.end(), adjacent.begin(), adjacent.end());
            // Tries two words up to four: with one neighbour n is just 2, with five neighbours it
            // is 2, 3 and 4.
            for (size_t n = 2; n <= std::min<size_t>(adjacent.size(), 3) + 1; ++n) {
                offer(stringSimilarity(joined(words, n), target), static_cast<std::int64_t>(n));
            }
        }
    }
    return matches;
}

// Unlike the scan, this does not know beforehand whether a term has spaces, so it queries both the
// glued and the spaced forms. searchFloor can only widen the search radius; acceptance still goes
// by the term's own minimum or minSimilarity. A floor below minSimilarity therefore helps to reach
// terms whose own minimum is lower.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::treeCandidates(
    const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity,
    std::optional<float> searchFloor) const {
    const float lowest = std::min(minSimilarity, searchFloor.value_or(minSimilarity));
    const auto& tree = *options_.bkTree;
    std::vector<CandidateMatch> matches;
    const auto query = [&](const std::string& text, std::int64_t cap, bool lengthFactor, std::int64_t span) {
        // Turns the lowest similarity into a distance: 8 characters at 0.75 allow 2. Counting at
        // least 3 characters keeps short words searchable, as one character at 0.5 then allows 1
        // instead of 0.
        const float reach = (1.0f - lowest) * static_cast<float>(std::max<std::int64_t>(characterCount(text), 3));
        // A radius the floor cannot bound (not a number) falls back to the cap.
        const auto radius = std::isfinite(reach) ? std::min(cap, static_cast<std::int64_t>(reach)) : cap;
        for (const auto& result : tree.search(text, radius)) {
            float similarity = stringSimilarity(text, result.normalizedText);
            if (lengthFactor) similarity *= lengthRatio(text, result.normalizedText);
            // The radius only preselects; the similarity is worked out again here and decides.
            if (similarity >= result.term.minSimilarity().value_or(minSimilarity)) {
                matches.push_back({result.term, similarity, span});
            }
        }
    };
    const auto cap = options_.bkTreeMaxDistance;
    query(word, cap, false, 1);
    if (!adjacent.empty()) {
        if (!adjacent[0].empty()) query(word + adjacent[0], cap, true, 2);
        if (adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty() &&
            characterCount(word + adjacent[0] + adjacent[1]) >= 6) {
            query(word + adjacent[0] + adjacent[1], cap, true, 3);
        }
        std::vector<std::string> words{word};
        words.insert(words.end(), adjacent.begin(), adjacent.end());
        for (size_t n = 2; n <= std::min<size_t>(adjacent.size(), 3) + 1; ++n) {
            // Spaced forms get a cap one larger than the single word and the glued forms.
            query(joined(words, n), cap + 1, false, static_cast<std::int64_t>(n));
        }
    }
    return matches;
}

float VocabularyRescorer::constrainedScore(const LogProbs& logProbs, const std::vector<std::int64_t>& tokens,
                                           std::int64_t start, std::int64_t end) const {
    return spotter_.ctcWordSpotConstrained(logProbs, tokens, start, end).score;
}

// Compares the term with the original phrase over the same frames. Each early return reports no
// replacement and no comparison performed, along with a reason, so callers can tell "not compared"
// from "compared and rejected".
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const LogProbs& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
    // Frame arithmetic needs a positive, finite frame duration and finite times.
    if (!(frameDuration > 0) || !std::isfinite(frameDuration) || !std::isfinite(marginSeconds) ||
        !std::isfinite(candidate.spanStartTime) || !std::isfinite(candidate.spanEndTime) ||
        std::abs(candidate.spanEndTime / frameDuration) > 1e15 || std::abs(marginSeconds / frameDuration) > 1e15) {
        return {false, false, -INFINITY, -INFINITY, std::nullopt, std::nullopt, std::nullopt, candidate.vocabTerm,
                "Invalid frame timing"};
    }
    // The margin widens the span on both sides, kept within the available frames. With 0.08 s
    // frames, a span of 1.0 to 1.5 s and a margin of 0.25 s, the margin is 3 frames and the range
    // becomes 9 to 21.
    const auto margin = frameIndex(marginSeconds, frameDuration);
    const auto start = std::max<std::int64_t>(frameIndex(candidate.spanStartTime, frameDuration) - margin, 0);
    const auto end = std::min<std::int64_t>(frameIndex(candidate.spanEndTime, frameDuration) + margin,
                                            static_cast<std::int64_t>(logProbs.size()));
    // Scored before the tokenizer is checked, so that the result still carries the term's score
    // when no comparison is possible.
    const float vocabScore = constrainedScore(logProbs, candidate.vocabTokens, start, end);
    if (!ctcTokenizer_) {
        trace("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return {false, false, -INFINITY, vocabScore, finite(vocabScore), std::nullopt, std::nullopt,
                candidate.vocabTerm, "No tokenizer available"};
    }
    float termScore = vocabScore;
    // Points at whichever token sequence gave the better score. It may refer to the local
    // alternative, so it must not outlive this call.
    const std::vector<std::int64_t>* chosen = &candidate.vocabTokens;
    const auto alternative = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
    // The term is also tried without a boundary, and the better score counts. On a tie the
    // candidate's own tokens stay chosen.
    if (!alternative.empty() && alternative != candidate.vocabTokens) {
        const float alternativeScore = constrainedScore(logProbs, alternative, start, end);
        if (alternativeScore > vocabScore) {
            termScore = alternativeScore;
            chosen = &alternative;
        }
    }
    const auto originalTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (originalTokens.empty()) {
        trace("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return {false, false, -INFINITY, termScore, finite(termScore), std::nullopt, std::nullopt, candidate.vocabTerm,
                "Empty tokens for original phrase"};
    }
    const float originalScore = constrainedScore(logProbs, originalTokens, start, end);
    const auto tokenCount = static_cast<std::int64_t>(chosen->size());
    // The token count comes from the chosen sequence, so the boost fits the tokens that were
    // actually scored.
    const float boost = config_.adaptiveCbw(cbw, tokenCount);
    const float boosted = termScore + boost;
    // A tie keeps the original. With a term score of -3.0, a boost of 2.0 and an original score of
    // -2.5, the boosted score is -1.0 and the term replaces the phrase.
    const bool shouldReplace = originalScore < boosted;
    // The phrase's first word serves as the model for capitalising the term. A phrase starting
    // with a space would give an empty first word, so the whole phrase is used then.
    const auto space = candidate.originalPhrase.find(' ');
    const auto firstWord = space == std::string::npos ? candidate.originalPhrase : candidate.originalPhrase.substr(0, space);
    const auto replacement = preserveCapitalization(firstWord.empty() ? candidate.originalPhrase : firstWord, candidate.vocabTerm);
    const bool multiWord = candidate.spanLength >= 2;
    // nonNumericComparisonReason recognises this text by " > " or " <= " with the spaces, so a
    // change of format here has to be made there too.
    const auto reason = std::string(multiWord ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" + candidate.vocabTerm +
                        "'=" + formatFixed(boosted, 2) + " " + (shouldReplace ? ">" : "<=") + " '" +
                        candidate.originalPhrase + "'=" + formatFixed(originalScore, 2);

    // The check avoids formatting all these strings when debugging is off.
    if (options_.debugMode) {
        trace("  " + std::string(multiWord ? "[MULTI] " : "") + "'" + candidate.originalPhrase + "' vs '" +
              candidate.vocabTerm + "' (sim=" + formatFixed(candidate.similarity, 2) +
              ", span=" + std::to_string(candidate.spanLength) + ")");
        trace("    TDT span: [" + formatFixed(candidate.spanStartTime, 2) + "-" + formatFixed(candidate.spanEndTime, 2) + "s]");
        trace("    CTC('" + candidate.originalPhrase + "'): " + formatFixed(originalScore, 2));
        const auto weight = config_.useAdaptiveThresholds
                                ? "adaptive=" + formatFixed(boost, 2) + " (base=" + platform::foundation::description(cbw) +
                                      ", tokens=" + std::to_string(tokenCount) + ")"
                                : formatFixed(cbw, 2);
        trace("    CTC('" + candidate.vocabTerm + "' [" + (chosen == &candidate.vocabTokens ? "boundary" : "no-boundary") +
              "]): " + formatFixed(termScore, 2) + " + cbw=" + weight + " = " + formatFixed(boosted, 2));
        trace(std::string("    -> ") + (shouldReplace ? "REPLACE" : "KEEP") + " (vocab " + (shouldReplace ? ">" : "<=") +
              " original)");
    }
    // The fourth value includes the boost, while the fifth is the term's score without it. The
    // optional values are absent when not finite.
    return {shouldReplace, true, originalScore, boosted, finite(termScore), finite(originalScore), finite(boost),
            replacement, reason};
}

// A single stopword is skipped outright, whatever its similarity. A longer span is not skipped,
// but one stopword in it raises the returned value to at least stopwordSpanSimilarity. The caller
// has to apply that value, since nothing is compared with it here.
VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord,
                                                                            std::int64_t spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& vocabTerm,
                                                                            float currentSimilarity) const {
    if (spanLength <= 1) {
        const bool skip = stopwords().contains(normalizedWord);
        if (skip) {
            trace("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + vocabTerm + "'");
        }
        return {skip, currentSimilarity};
    }
    const bool hit = std::ranges::any_of(spanWords, [](const std::string& word) { return multiWordStopwords().contains(word); });
    if (!hit) return {false, currentSimilarity};
    const float raised = std::max(currentSimilarity, constants::stopwordSpanSimilarity);
    trace("    [STOPWORD] span '" + joined(spanWords, spanWords.size()) + "' contains stopword, raising threshold to " +
          formatFixed(raised, 2));
    return {false, raised};
}

// Returns the minimum similarity to apply, raised when the word is both short and much shorter
// than the term: 3 characters against 12 give a ratio of 0.25. A value already above
// shortWordSimilarity is not lowered.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const auto wordLength = characterCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(characterCount(vocabTerm));
    // The negated test also covers an empty term: the ratio is then infinite or NaN, the
    // comparison is false, and the minimum stays as it was.
    if (!(ratio < constants::lengthRatioThreshold) || wordLength > constants::shortWordMaxLength) return minSimilarity;
    const float raised = std::max(minSimilarity, constants::shortWordSimilarity);
    // Traced only if the match would have met the original minimum, as the raise makes no
    // difference to the others.
    if (currentSimilarity >= minSimilarity) {
        trace("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + formatFixed(ratio, 2) +
              "), raising threshold to " + formatFixed(raised, 2));
    }
    return raised;
}

// Replaces a reason that quotes scores with one that does not, for records where a score or the
// boost is missing. Reasons without a comparison sign, such as "No tokenizer available", pass
// through unchanged.
std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) {
        return legacyReason;
    }
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

}  // namespace sonavox

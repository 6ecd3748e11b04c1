/*
 * Finds vocabulary terms in audio or in log-probabilities computed earlier. The audio route
 * computes the log-probabilities first and returns them with the detections, so that a caller can
 * reuse them without running the models again. Both routes share one per-term search, which picks
 * tokens and threshold and leaves the alignment to the dynamic-programming code. A separate search
 * scores a single keyword inside a given range of frames, and the softmax helper prepares the
 * model's output for all of this.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace sonavox {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : CtcKeywordSpotter(std::move(models), blankId, Options{}) {}

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId, Options options)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId), options_(options) {}

// Only the output is gated; the message has been built by then. Costly statistics therefore belong
// behind their own debugMode check, as in computeWindowLogProbs.
void CtcKeywordSpotter::debug(const std::string& message) const {
    if (options_.debugMode) logger_.debug(message);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary, std::optional<float> minScore,
    std::stop_token stop) const {
    if (audioSamples.empty()) return {};
    auto computed = computeLogProbs(audioSamples, stop);
    if (computed.logProbs.empty()) return {};
    // The search has to finish before the rows are moved into the result on the next line.
    auto detections = spotTerms(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    return {std::move(detections), std::move(computed.logProbs), computed.frameDuration, computed.totalFrames};
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbs& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    // The rows are copied into the result, so it does not depend on the caller's matrix.
    return {spotTerms(logProbs, frameDuration, customVocabulary, minScore), logProbs, frameDuration,
            static_cast<std::int64_t>(logProbs.size())};
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerms(
    const LogProbs& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
    for (const auto& term : customVocabulary.terms) {
        // Length is counted in grapheme clusters, not bytes, so an accented letter counts as one
        // character however it is encoded.
        const auto characters = static_cast<std::int64_t>(platform::foundation::graphemeClusters(term.text()).size());
        if (characters < customVocabulary.minTermLength) {
            debug("  Skipping '" + term.text() + "': too short (" + std::to_string(characters) + " < " +
                  std::to_string(customVocabulary.minTermLength) + " chars)");
            continue;
        }
        // The other token ids are used only if the CTC list is absent. A CTC list that is present
        // but empty does not fall back; the term is skipped.
        const auto& tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!tokens || tokens->empty()) continue;
        const auto count = static_cast<std::int64_t>(tokens->size());
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        // A given minimum is loosened for long terms, while the default threshold applies
        // unchanged at any length. With a minimum of -10, and supposing a baseline of 3 and a
        // relaxation of 1 per token, a term of 5 tokens needs only -10 - 2 * 1 = -12.
        if (minScore) {
            threshold = count <= ContextBiasingConstants::baselineTokenCountForThreshold
                            ? *minScore
                            : *minScore - static_cast<float>(count - ContextBiasingConstants::baselineTokenCountForThreshold) *
                                              ContextBiasingConstants::thresholdRelaxationPerToken;
        }
        // Overlapping matches are merged within one term only; detections of different terms may
        // still cover the same audio.
        for (const auto& match : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
            detections.push_back({term, match.score, totalFrames, match.startFrame, match.endFrame,
                                  static_cast<double>(match.startFrame) * frameDuration,
                                  static_cast<double>(match.endFrame) * frameDuration});
        }
    }
    return detections;
}

CtcKeywordSpotter::ConstrainedMatch CtcKeywordSpotter::ctcWordSpotConstrained(
    const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens, std::int64_t searchStartFrame,
    std::int64_t searchEndFrame) const {
    const auto start = std::max<std::int64_t>(searchStartFrame, 0);
    const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(logProbs.size()), searchEndFrame);
    const auto symbols = static_cast<std::int64_t>(keywordTokens.size());
    // After clamping, an empty range or one with fewer frames than symbols cannot hold the
    // keyword. It yields minus infinity and a zero-length match at the clamped start.
    if (keywordTokens.empty() || start >= end || end - start < symbols) return {-INFINITY, start, start};

    // The search runs on a copy of the range, so its frame numbers count from the range's start;
    // that offset is added back in the result.
    const LogProbs window(logProbs.begin() + start, logProbs.begin() + end);
    const auto tables = CtcDPAlgorithm::fillDPTable(window, keywordTokens, blankId_);
    float best = CtcDPAlgorithm::negativeScore;
    std::int64_t bestStart = 0;
    std::int64_t bestEnd = 0;
    for (auto t = static_cast<size_t>(symbols); t < tables.dp.size(); ++t) {
        const float score = tables.dp[t][static_cast<size_t>(symbols)];
        // The strict comparison keeps the earliest of equally good ends.
        if (score > best) {
            best = score;
            bestStart = tables.backtrack[t][static_cast<size_t>(symbols)];
            bestEnd = tables.lastMatch[t][static_cast<size_t>(symbols)];
        }
    }
    const auto count = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    // Dividing once after the loop is enough, as the count is the same for every row. A keyword of
    // wildcards alone keeps its undivided score.
    if (count > 0) best /= static_cast<float>(count);
    return {best, start + bestStart, start + bestEnd};
}

// Normalises each row on its own, after scaling by the temperature, which must not be zero. For a
// row 2, 0 at temperature 1 the sum is 1 + 0.135, its logarithm 0.127, and the result -0.127,
// -2.127.
CtcKeywordSpotter::LogProbs CtcKeywordSpotter::applyLogSoftmax(const LogProbs& rawLogits, std::int64_t blankId,
                                                              float temperature, float blankBias) {
    LogProbs result;
    result.reserve(rawLogits.size());
    for (auto row : rawLogits) {
        if (!row.empty()) {
            if (temperature != 1.0f) {
                for (auto& value : row) value /= temperature;
            }
            // Subtracting the maximum keeps every exponent at or below 0, so large logits cannot
            // overflow the sum.
            const float maximum = *std::max_element(row.begin(), row.end());
            double sum = 0;
            for (const float value : row) sum += std::exp(static_cast<double>(value - maximum));
            const auto logSum = static_cast<float>(std::log(sum));
            for (auto& value : row) value = value - maximum - logSum;
            // The bias comes off after normalising, so a positive one makes blanks less likely
            // without raising the other tokens, and the row's probabilities no longer add up to 1.
            if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) {
                row[static_cast<size_t>(blankId)] -= blankBias;
            }
        }
        result.push_back(std::move(row));
    }
    return result;
}

}  // namespace sonavox

#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <tuple>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Finds custom terms in 16 kHz mono audio with a CTC-trained model: the mel and encoder models
// give one row of log-probabilities per encoder frame, on which each term's tokens are aligned.
class CtcKeywordSpotter {
public:
    using LogProbs = std::vector<std::vector<float>>;

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score;
        std::int64_t totalFrames;
        std::int64_t startFrame;
        std::int64_t endFrame;
        double startTime;
        double endTime;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbs logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
    };

    struct CtcLogProbResult {
        LogProbs logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };

    struct ConstrainedMatch {
        float score;
        std::int64_t startFrame;
        std::int64_t endFrame;
    };

    // Tuning that stays at its defaults in the library: no temperature, no blank penalty, no trace.
    struct Options {
        float temperature = ContextBiasingConstants::ctcTemperature;
        float blankBias = ContextBiasingConstants::blankBias;
        bool debugMode = false;
    };

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);
    CtcKeywordSpotter(CtcModels models, std::int64_t blankId, Options options);

    std::int64_t blankId() const { return blankId_; }

    // Runs the models over the audio (windows of 15 s overlapping by 2 s beyond that) and spots
    // every term. Throws `ASRError::processingFailed`, or the models' errors.
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore, std::stop_token stop = {}) const;
    // Spots every term in a matrix the caller already has.
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbs& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The best single placement of `keywordTokens` inside [searchStartFrame, searchEndFrame), in
    // the frame numbering of the whole matrix; no threshold.
    ConstrainedMatch ctcWordSpotConstrained(const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                            std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

    // Log-softmax of every frame after dividing by `temperature`, then `blankBias` taken off the
    // blank's entry when 0 <= blankId < the frame's length.
    static LogProbs applyLogSoftmax(const LogProbs& rawLogits, std::int64_t blankId, float temperature, float blankBias);

private:
    CtcLogProbResult computeLogProbs(std::span<const float> samples, std::stop_token stop) const;
    CtcLogProbResult computeWindowLogProbs(std::span<const float> samples) const;
    CtcLogProbResult computeChunkedLogProbs(std::span<const float> samples, std::stop_token stop) const;
    std::vector<KeywordDetection> spotTerms(const LogProbs& logProbs, double frameDuration,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const;
    void debug(const std::string& message) const;

    AppLogger logger_;
    CtcModels models_;
    std::int64_t blankId_;
    Options options_;
};

}  // namespace sonavox

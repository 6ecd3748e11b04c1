#pragma once

#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

namespace sonavox {

// Boosts a plain transcript (no token timings) with the custom terms spotted in its audio: the
// stretch of words most like a spotted term is replaced by it, or, when asked, a term that found
// no such stretch is inserted where in time it was heard.
class CanaryKeywordBooster {
public:
    struct Parameters {
        float minScore;          // the lowest spotter score that counts; also handed to the spotter
        float minSimilarity;     // the lowest similarity at which a stretch is replaced
        float maxSimilarity;     // from here a stretch already says the term
        bool insertOnMiss;
        float insertScoreFloor;  // the lowest spotter score of an insertion
    };

    struct Result {
        std::string text;
        std::vector<std::string> detected;  // the spotted terms' texts, sorted
        std::vector<std::string> applied;   // the terms written, in order, once per replacement or insertion

        bool operator==(const Result&) const = default;
    };

    CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer, Parameters parameters);

    // The 110M CTC models (downloaded when missing) with their tokenizer, and a maximum similarity
    // of 0.97. Throws what the download, the model load or the tokenizer load throw.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor,
                                     std::stop_token stop = {});

    // `audioSamples` is the 16 kHz mono audio of the whole transcript. Throws what the spotter throws.
    Result boost(const std::string& transcript, std::span<const float> audioSamples,
                 const CustomVocabularyContext& vocabulary, std::stop_token stop = {}) const;

    const Parameters& parameters() const { return parameters_; }

private:
    // Every term without CTC tokens gets those of its text.
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    // Lower-cased, punctuation dropped.
    static std::string normalize(const std::string& text);

    CtcKeywordSpotter spotter_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
    Parameters parameters_;
};

}  // namespace sonavox

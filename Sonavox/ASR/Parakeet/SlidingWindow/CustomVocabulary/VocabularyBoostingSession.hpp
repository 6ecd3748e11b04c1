#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Binds a custom vocabulary to the CTC spotter models so that a Parakeet recogniser can have each
// recognised window rescored against its audio.
class VocabularyBoostingSession {
public:
    // Gives every term without CTC tokens the tokens of the models' default folder's tokenizer
    // (dropping a term that gets none) and creates the rescorer from that folder. Throws
    // `CtcTokenizer::Error`. Without a configuration the rescorer's default one applies.
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, CtcModels ctcModels,
                              const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    // The rescorer's preset for the unified managers: fixed rescue floors of 0.3 and 0.5, the
    // taper and the rescue switch from the environment. Read once per process.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    // Spots the terms in the audio (16 kHz, the stretch the token timings count from) and rescores
    // the text. None when there is nothing to rescore, the spotter fails, or nothing was replaced
    // or detected; with detections but no replacement, the text comes back unchanged.
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             std::span<const float> audioSamples,
                                                             std::stop_token stop = {}) const;

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }

private:
    static CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary, CtcModelVariant variant,
                                             const AppLogger& logger);
    // The detected terms' texts by start time, each lower-cased text once.
    static std::vector<std::string> detectedTermTexts(std::vector<CtcKeywordSpotter::KeywordDetection> detections);

    AppLogger logger_;
    CustomVocabularyContext vocabulary_;
    CtcKeywordSpotter spotter_;
    VocabularyRescorer rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace sonavox

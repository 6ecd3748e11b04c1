#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Sonavox/ASR/Parakeet/ASRConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecodingOptions.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "Sonavox/Shared/TokenLanguageFilter.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// Greedy token-and-duration transducer search over one window of encoder output.
class TdtDecoderV3 {
public:
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;

    TdtDecoderV3(ASRConfig config, TdtModelInference modelInference);

    // Decodes frames [start, min(actualAudioFrames, encoderSequenceLength)) of `encoderOutput`
    // ([1, H, T] or [1, T, H]) and advances `decoderState` for the next window. The start is the
    // options' `initialTimeIndexOverride`, else the state's time jump plus
    // `contextFrameAdjustment` (frame 25 when both are 0), else `contextFrameAdjustment`. With a
    // language, tokens outside its script are swapped for the joint's best top-K candidate in it,
    // and for French blocklisted English tokens for the best Latin one. Tokens at global frames
    // before `emitTokensAfterGlobalFrame` are suppressed; the last window flushes its final frames.
    // `punctuationTokenIds` defaults to `ASRConstants::punctuationTokens`.
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                                    std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                    const platform::coreml::MLModel& decoderModel,
                                    const platform::coreml::MLModel& jointModel, TdtDecoderState& decoderState,
                                    const TdtDecodingOptions& options,
                                    std::optional<std::reference_wrapper<const Vocabulary>> vocabulary,
                                    const std::optional<std::unordered_set<std::int64_t>>& punctuationTokenIds,
                                    std::stop_token stopToken = {});

    // English tokens of the multilingual vocabulary that French decoding steers away from.
    static const std::unordered_set<std::int64_t>& englishBlocklistIds();

    // Replaces a blocklisted `label` by the top-K candidate with the greatest logit that is not
    // blank, not blocklisted, in the vocabulary and Latin, with its softmax probability over all
    // the top-K logits (0 when they are not finite); leaves both alone when there is none.
    static void applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<std::int64_t>& topKIds,
                                      const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                      std::int64_t blankId);

private:
    ASRConfig config_;
    TdtModelInference modelInference_;
};

}  // namespace sonavox

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_set>

#include "Sonavox/ASR/Parakeet/ASRConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecodingOptions.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// The decoder of the models with a 1024-token vocabulary: the same search, without language
// filtering.
class TdtDecoderV2 {
public:
    // Sets the blank id to 1024. A configuration with another blank id is rebuilt from its
    // fields, so its seam-gap-repair settings take the defaults (decoding does not read them).
    explicit TdtDecoderV2(const ASRConfig& config);

    const ASRConfig& config() const { return config_; }

    // `TdtDecoderV3::decodeWithTimings` with no vocabulary; the options' language is ignored.
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                                    std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                    const platform::coreml::MLModel& decoderModel,
                                    const platform::coreml::MLModel& jointModel, TdtDecoderState& decoderState,
                                    const TdtDecodingOptions& options,
                                    const std::optional<std::unordered_set<std::int64_t>>& punctuationTokenIds,
                                    std::stop_token stopToken = {}) const;

private:
    ASRConfig config_;
};

}  // namespace sonavox

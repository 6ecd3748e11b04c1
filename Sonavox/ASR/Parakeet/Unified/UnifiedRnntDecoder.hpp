#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

// Greedy transducer decoding for the unified models: per frame the single-step joint picks a
// token, non-blank tokens advance the prediction network, and a frame ends at blank or after
// `maxSymbolsPerFrame` tokens. The committed state carries over between calls and is written only
// when a call succeeds.
class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token;
        // Global encoder frame.
        std::int64_t frame;
        float prob;

        bool operator==(const Emission&) const = default;
    };

    // `maxSymbolsPerFrame` must not be negative and `blankIdx` must fit 32 bits.
    UnifiedRnntDecoder(std::shared_ptr<const platform::coreml::MLModel> decoderModel,
                       std::shared_ptr<const platform::coreml::MLModel> jointDecisionModel, UnifiedConfig config);

    void reset();
    // Frames [first, end) of an encoder output [1, D, T]; emissions carry frame + `globalFrameOffset`.
    std::vector<Emission> decode(const platform::coreml::MLMultiArray& encoded, std::int64_t first, std::int64_t end,
                                 std::int64_t globalFrameOffset);

    std::int32_t lastToken() const { return lastToken_; }

private:
    struct DecoderStep {
        std::shared_ptr<platform::coreml::MLMultiArray> output;
        std::shared_ptr<platform::coreml::MLMultiArray> hidden;
        std::shared_ptr<platform::coreml::MLMultiArray> cell;
    };

    DecoderStep runDecoder(std::int32_t token, const std::shared_ptr<platform::coreml::MLMultiArray>& hidden,
                           const std::shared_ptr<platform::coreml::MLMultiArray>& cell) const;
    std::shared_ptr<platform::coreml::MLMultiArray> zeroState() const;

    std::shared_ptr<const platform::coreml::MLModel> decoderModel_;
    std::shared_ptr<const platform::coreml::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    std::shared_ptr<platform::coreml::MLMultiArray> hState_;
    std::shared_ptr<platform::coreml::MLMultiArray> cState_;
    std::int32_t lastToken_;
};

}  // namespace sonavox

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// The Nano engine's inference: text to speech tokens through the prefill and the stateful decode
// model with temperature, top-k, nucleus and repetition-penalty sampling, three silence tokens,
// then the flow and vocoder of the model set's capacity to samples. Holds nothing but the shared
// models; every call owns its state, generator and inputs.
class ChatterboxNanoSynthesizer {
public:
    using Result = ChatterboxSynthesisResult;

    explicit ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models) : models_(std::move(models)) {}

    // `temperature` scales when above 0 and not 1; `topK` filters when 0 < topK < 6563; `topP`
    // when below 1; `repetitionPenalty` applies when not 1. `seed` seeds the call's one generator.
    Result synthesize(std::string_view text, float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                      std::uint64_t seed) const;

    // The [1, 512, 768] prefill input: conditioning rows, the text ids' rows and the speech-start
    // row; the rest zero.
    std::shared_ptr<platform::coreml::MLMultiArray> buildPrefillEmbeds(std::span<const std::int64_t> textIds) const;

    // One token from the logits (changed in place): temperature, top-k (values equal to the k-th
    // largest stay), nucleus over single-precision weights in a stable order, the repetition
    // penalty once per distinct id of `generated` on finite logits, then a draw from the
    // unnormalised weights with exactly one `next()` of `rng`. Every logit at minus infinity (or
    // not a number) gives token 0.
    static std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                               std::int64_t topK, float topP, float repetitionPenalty, SplitMix64& rng);

private:
    std::shared_ptr<const ChatterboxNanoModels> models_;
};

}  // namespace sonavox

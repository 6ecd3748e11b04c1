#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.hpp"

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// The multilingual engine's inference: text to speech tokens through the prefill and the stateful
// decode model with guidance, the alignment rule and the sampler, then flow and vocoder to samples.
// Holds nothing but the shared models; every call owns its state, generator and inputs.
class ChatterboxSynthesizer {
public:
    using Result = ChatterboxSynthesisResult;

    explicit ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models) : models_(std::move(models)) {}

    Result synthesize(std::string_view text, std::string_view language, float cfgWeight, float temperature, float repetitionPenalty,
                      float minP, float topP, std::uint64_t seed) const;

    // The [2, 256, 1024] prefill input: conditioning, text (with and without the text embedding)
    // and two speech-start rows per stream.
    std::shared_ptr<platform::coreml::MLMultiArray> buildPrefillEmbeds(std::span<const std::int64_t> textIds) const;
    // Writes speech row `token` + speech position row step + 1 into both rows of the decode input.
    void fillStepEmbeds(platform::coreml::MLMultiArray& embeds, std::int64_t token, std::int64_t step) const;
    // The mean of the three attention maps: two rows from the prefill, one from a decode step.
    static std::vector<std::vector<float>> prefillAlignRows(const platform::coreml::MLMultiArray& alignAttn, std::int64_t contextLen);
    static std::vector<float> decodeAlignRow(std::span<const float> alignAttn, std::int64_t contextLen);

private:
    std::shared_ptr<const ChatterboxModels> models_;
};

}  // namespace sonavox

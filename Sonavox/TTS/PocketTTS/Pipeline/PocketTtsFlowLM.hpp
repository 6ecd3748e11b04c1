#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/KVCacheState.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "platform/CoreML/MLModel.hpp"

// One generated frame's two model calls: the flow-LM step over the key/value cache, and the fused
// flow decoder that turns its output and seeded noise into the frame's 32-value latent.
namespace sonavox::PocketTtsSynthesizer {

struct FlowLMStepResult {
    std::shared_ptr<platform::coreml::MLMultiArray> transformerOut;
    float eosLogit = 0;
};

// Advances the cache by one position; "bos_emb" goes in only for the combined cache layout.
FlowLMStepResult runFlowLMStep(const std::shared_ptr<platform::coreml::MLMultiArray>& sequence,
                               const std::shared_ptr<platform::coreml::MLMultiArray>& bosEmb, KVCacheState& state,
                               const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// The latent of one frame: the transformer output's first 1024 values and `flowNoise` as the
// initial latent; "latent_final", or the decoder's first output when it has no such name.
std::array<float, 32> flowDecode(const platform::coreml::MLMultiArray& transformerOut, float temperature,
                                 const platform::coreml::MLModel& model, RandomSource& rng);

// [1, 1, 32]: the first 32 values of a latent.
std::shared_ptr<platform::coreml::MLMultiArray> createSequenceFromLatent(const std::vector<float>& latent);
// [1, 1, 32] of quiet NaN (0x7FC00000).
std::shared_ptr<platform::coreml::MLMultiArray> createNaNSequence();
// [32]: the first 32 values.
std::shared_ptr<platform::coreml::MLMultiArray> createBosEmbedding(const std::vector<float>& values);

}  // namespace sonavox::PocketTtsSynthesizer

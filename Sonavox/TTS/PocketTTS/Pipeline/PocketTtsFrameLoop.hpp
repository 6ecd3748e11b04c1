#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsBundle.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsMimiKeys.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/KVCacheState.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/MimiState.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox::PocketTtsSynthesizer {

// What the frames of a conditioned cache are made with: the flow-LM step, the flow decoder and the
// Mimi decoder, and the state that runs on from chunk to chunk.
struct FrameModels {
    std::shared_ptr<const platform::coreml::MLModel> stepModel;
    std::shared_ptr<const platform::coreml::MLModel> flowModel;
    std::shared_ptr<const platform::coreml::MLModel> mimiModel;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    std::shared_ptr<platform::coreml::MLMultiArray> bosEmb;
    float temperature = 0;
};

// Generates the frames of one chunk from `state`, a cache conditioned on the voice and the chunk:
// step after step until the end of speech and its tail, or the frame budget (the smaller of the
// cache's room and the estimate for `chunkText`, the chunk's text before normalisation). Each frame
// goes to `yield` with its step; an end of speech is reported to `onEos` first. A stop is checked
// before every step and ends the loop quietly. A chunk whose budget came from the cache and that
// did not complete throws the exhaustion error naming `state`'s position.
void generateChunkFrames(KVCacheState& state, std::string_view chunkText, int framesAfterEos, const PocketTtsConstantsBundle& constants,
                         const FrameModels& models, MimiState& mimiState, RandomSource& rng, std::stop_token stop,
                         const std::function<void(std::int64_t step)>& onEos,
                         const std::function<void(std::int64_t step, std::vector<float> samples)>& yield);

}  // namespace sonavox::PocketTtsSynthesizer

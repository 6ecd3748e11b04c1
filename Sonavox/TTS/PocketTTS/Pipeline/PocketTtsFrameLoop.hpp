#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/KVCacheState.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox::PocketTtsSynthesizer {

// One generation step of a conditioned chunk, in two parts: `advance` runs the language model over
// the previous latent and returns the end-of-speech logit; `latent` then gives the step's latent,
// which is also the next step's input.
struct FrameStep {
    std::function<float()> advance;
    std::function<std::vector<float>()> latent;
};

// The cache-mode models of a step.
struct FrameModels {
    std::shared_ptr<const platform::coreml::MLModel> stepModel;
    std::shared_ptr<const platform::coreml::MLModel> flowModel;
    PocketTtsLayerKeys flowlmLayerKeys;
    std::shared_ptr<platform::coreml::MLMultiArray> bosEmb;
    float temperature = 0;
};

// The cache-mode step over `state`: the flow-LM step, then flow decoding with noise from `rng`. The
// first input is the BOS latent `bosEmbedding` for separate key and value caches, else NaN. The
// step keeps references to its arguments.
FrameStep cacheFrameStep(KVCacheState& state, const FrameModels& models, const std::vector<float>& bosEmbedding, RandomSource& rng);

// Generates the frames of one chunk conditioned up to `position`: step after step until the end of
// speech and its tail (`framesAfterEos` + 2 steps from it), or the frame budget (the smaller of
// the cache's room and the estimate for `chunkText`, the chunk's text before normalisation). Each
// step's latent goes to `frame` with its step; an end of speech is reported to `onEos` first. A
// stop is checked before every step and ends the loop quietly. A chunk whose budget came from the
// cache and that did not complete throws the exhaustion error naming `position`.
void generateChunkFrames(std::int64_t position, std::string_view chunkText, int framesAfterEos, const FrameStep& step,
                         std::stop_token stop, const std::function<void(std::int64_t step)>& onEos,
                         const std::function<void(std::int64_t step, const std::vector<float>& latent)>& frame);

}  // namespace sonavox::PocketTtsSynthesizer

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Sonavox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

// The two stages that turn speech tokens into 24 kHz audio, shared by both engines: the flow model
// (the voice's prompt tokens and the new tokens to an 80-channel mel spectrogram) and the vocoder
// (the new frames to samples). They keep nothing between calls; every random input comes from the
// call's generator, flow noise first, then the phases, then the vocoder noise.
namespace sonavox::ChatterboxFlowVocoder {

// The fixed input sizes of one engine's flow and vocoder pair.
struct Buckets {
    std::int64_t flowTokenBucket;
    std::int64_t melFrameBucket;
};

// The flow's "mel" for the voice's prompt tokens followed by `speechTokens` (prompt plus speech at
// most `flowTokenBucket`). ChatterboxError (processingFailed) when the output is missing.
std::shared_ptr<platform::coreml::MLMultiArray> runFlow(const platform::coreml::MLModel& flow, const ChatterboxTables::Direz& voice,
                                                        std::span<const std::int64_t> speechTokens, Buckets buckets, SplitMix64& rng);

// The samples for the `melFrames` speech frames of the flow's mel (after the prompt's frames):
// at most melFrames x 480, the first 480 silent and the next 480 faded in.
std::vector<float> runVocoder(const platform::coreml::MLModel& vocoder, const platform::coreml::MLMultiArray& mel,
                              std::int64_t promptTokens, std::int64_t melFrames, Buckets buckets, SplitMix64& rng);

// Both stages for the voice and `speechTokens`, two mel frames per token: the samples, the token
// count and the two stages' wall-clock seconds go into `result`.
void render(const platform::coreml::MLModel& flow, const platform::coreml::MLModel& vocoder, const ChatterboxTables::Direz& voice,
            std::span<const std::int64_t> speechTokens, Buckets buckets, SplitMix64& rng, ChatterboxSynthesisResult& result);

// Trims `samples` to melFrames x 480, silences the first 480 and fades in the next 480.
void shapeOutput(std::vector<float>& samples, std::int64_t melFrames);

}  // namespace sonavox::ChatterboxFlowVocoder

#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/KVCacheState.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "platform/CoreML/MLModel.hpp"

// Feeding conditioning vectors (a voice prompt, a chunk's text embeddings) into the key/value
// cache before generation: one token per `cond_step` call, or up to 256 per `cond_prefill` call.
namespace sonavox::PocketTtsSynthesizer {

// Feeds `tokenCount` vectors of 1024 values from `flatConditioning` in windows of 256, padding with
// zeros where the vectors run out; nothing for a count below 1.
void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// Feeds one 1024-value vector through `cond_step`.
void runCondStep(const float* token, KVCacheState& state, const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// A cache conditioned on the voice alone: its snapshot, an empty cache for a voice without prompt,
// or `bosBeforeVoice` then its prompt frames, batched when `useFastPrefill` is set and the prefill
// model's keys are given. The voice is checked before the first model call.
KVCacheState conditionVoice(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice,
                            const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                            const platform::coreml::MLModel& prefillModel, const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                            bool useFastPrefill);

// Feeds the text's embeddings after what `state` holds, batched as above.
void conditionText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state, const platform::coreml::MLModel& model,
                   const PocketTtsLayerKeys& layerKeys, const platform::coreml::MLModel& prefillModel,
                   const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// A cache conditioned on the voice and then the text, everything checked before the first model call.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const platform::coreml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const platform::coreml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

}  // namespace sonavox::PocketTtsSynthesizer

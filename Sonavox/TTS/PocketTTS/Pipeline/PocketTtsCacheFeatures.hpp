#pragma once

#include <map>
#include <string>

#include "Sonavox/TTS/PocketTTS/Pipeline/KVCacheState.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"

// How a key/value cache travels through a model call: as inputs named per layer, and back as the
// outputs the model's layer keys name.
namespace sonavox::PocketTtsSynthesizer {

// "cache"+i and "position"+i, or "k_cache"+i, "v_cache"+i and "position"+i for a split state.
void addCacheInputs(std::map<std::string, platform::coreml::MLFeatureValue>& inputs, const KVCacheState& state, std::size_t layers);

// Replaces the state's arrays layer by layer with the outputs; a missing one fails, naming the
// model's label, with the earlier layers already replaced.
void extractCacheOutputs(const platform::coreml::MLFeatureProvider& outputs, KVCacheState& state, const PocketTtsLayerKeys& layerKeys,
                         const std::string& modelLabel);

}  // namespace sonavox::PocketTtsSynthesizer

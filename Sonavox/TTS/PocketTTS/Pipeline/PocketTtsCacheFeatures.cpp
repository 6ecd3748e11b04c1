/*
 * Carries the attention cache across a model call in two halves. Before the prediction each
 * layer's arrays go into the input map under names built from the layer number; after it the
 * outputs are looked up by the names in the layer keys and take the old arrays' places. What one
 * call returns is therefore what the next call receives.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsCacheFeatures.hpp"

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"

namespace sonavox::PocketTtsSynthesizer {

void addCacheInputs(std::map<std::string, platform::coreml::MLFeatureValue>& inputs, const KVCacheState& state, std::size_t layers) {
    for (std::size_t layer = 0; layer < layers; ++layer) {
        const auto index = std::to_string(layer);
        if (state.vCaches) {
            // The arrays are shared with the state, not cloned; `at` throws when the state holds
            // fewer layers than asked for.
            inputs.insert_or_assign("k_cache" + index, state.caches.at(layer));
            inputs.insert_or_assign("v_cache" + index, state.vCaches->at(layer));
        } else {
            inputs.insert_or_assign("cache" + index, state.caches.at(layer));
        }
        inputs.insert_or_assign("position" + index, state.positions.at(layer));
    }
}

void extractCacheOutputs(const platform::coreml::MLFeatureProvider& outputs, KVCacheState& state, const PocketTtsLayerKeys& layerKeys,
                         const std::string& modelLabel) {
    for (std::size_t layer = 0; layer < layerKeys.cacheKeys.size(); ++layer) {
        const auto& cacheName = layerKeys.cacheKeys[layer];
        auto cache = outputs.multiArray(cacheName);
        if (!cache) throw PocketTTSError::processingFailed("Missing " + modelLabel + " cache output: " + cacheName);
        const auto& positionName = layerKeys.positionKeys.at(layer);
        auto position = outputs.multiArray(positionName);
        if (!position) throw PocketTTSError::processingFailed("Missing " + modelLabel + " position output: " + positionName);
        // Replaced only once both outputs are found, so a layer never pairs a new cache with an
        // old position.
        state.caches.at(layer) = std::move(cache);
        state.positions.at(layer) = std::move(position);
        if (layerKeys.vCacheKeys) {
            const auto& valueName = layerKeys.vCacheKeys->at(layer);
            auto values = outputs.multiArray(valueName);
            if (!values) throw PocketTTSError::processingFailed("Missing " + modelLabel + " v-cache output: " + valueName);
            if (state.vCaches) state.vCaches->at(layer) = std::move(values);
        }
    }
}

}  // namespace sonavox::PocketTtsSynthesizer

#pragma once

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

namespace sonavox::PocketTtsSynthesizer {

// `value` when it is there; `PocketTTSError::modelNotFound(message)` when it is not.
template <typename T>
const T& required(const T& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return value;
}

// What speaking through the key/value cache needs of a store's contents, each part checked once.
// Refers into the contents it was taken from.
struct PocketTtsKVModels {
    const std::shared_ptr<const PocketTtsConstantsBundle>& constants;
    const PocketTtsModelStore::Model& condModel;
    // The voice is prefilled in one call where the store holds a prefill model with its keys.
    bool useCondPrefill;
    const PocketTtsModelStore::Model& prefillModel;
    const PocketTtsModelStore::Model& stepModel;
    const PocketTtsModelStore::Model& flowModel;
    const PocketTtsModelStore::Model& mimiModel;
    const PocketTtsLayerKeys& condKeys;
    const PocketTtsLayerKeys& flowKeys;
    const PocketTtsMimiKeys& mimiKeys;
    const std::filesystem::path& root;
};

PocketTtsKVModels requireKVModels(const PocketTtsModelStore::Contents& loaded);

}  // namespace sonavox::PocketTtsSynthesizer

/*
 * Gathers the models, keys, constants and root that cache-mode speech needs into one struct of
 * references, failing with the message of the first part found absent.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVModels.hpp"

namespace sonavox::PocketTtsSynthesizer {

PocketTtsKVModels requireKVModels(const PocketTtsModelStore::Contents& loaded) {
    const auto& constants = required(loaded.constants, "PocketTTS constants not loaded");
    const auto& condModel = required(loaded.condStep, "PocketTTS cond_step model not loaded");
    const auto& stepModel = required(loaded.flowlmStep, "PocketTTS flowlm_step model not loaded");
    const auto& flowModel = required(loaded.flowDecoder, "PocketTTS flow_decoder model not loaded");
    const auto& mimiModel = required(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    const auto& condKeys = required(loaded.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
    // The prefill model is of use only together with its keys; with either absent, the step model
    // and its keys serve.
    const bool useCondPrefill = loaded.condPrefill && loaded.condPrefillLayerKeys;
    const auto& flowKeys = required(loaded.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
    const auto& mimiKeys = required(loaded.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto& root = required(loaded.repoDir, "PocketTTS repository not loaded");
    // Without prefill, `prefillModel` refers to the conditioning model, so it is bound either way.
    // The result holds references into `loaded`, which must outlive it.
    return {constants, condModel, useCondPrefill, useCondPrefill ? loaded.condPrefill : condModel, stepModel, flowModel,
            mimiModel, *condKeys, *flowKeys, *mimiKeys, *root};
}

}  // namespace sonavox::PocketTtsSynthesizer

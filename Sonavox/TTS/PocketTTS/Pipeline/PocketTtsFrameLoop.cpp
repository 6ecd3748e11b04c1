#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFrameLoop.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"

namespace sonavox::PocketTtsSynthesizer {

void generateChunkFrames(KVCacheState& state, std::string_view chunkText, int framesAfterEos, const PocketTtsConstantsBundle& constants,
                         const FrameModels& models, MimiState& mimiState, RandomSource& rng, std::stop_token stop,
                         const std::function<void(std::int64_t step)>& onEos,
                         const std::function<void(std::int64_t step, std::vector<float> samples)>& yield) {
    const auto position = kvCachePosition(state);
    const auto remaining = PocketTtsConstants::kvCacheMaxLen - position;
    const auto estimate = estimateMaxFrames(chunkText);
    const auto maxFrames = std::min(std::max<std::int64_t>(remaining, 0), estimate);
    auto sequence = models.flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(constants.bosEmbedding) : createNaNSequence();
    std::optional<std::int64_t> eosStep;
    const std::int64_t tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
        if (stop.stop_requested()) return;
        const auto result = runFlowLMStep(sequence, models.bosEmb, state, *models.stepModel, models.flowlmLayerKeys);
        if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            onEos(step);
        }
        if (eosStep && step >= *eosStep + tail) return;
        const auto latent = flowDecode(*result.transformerOut, models.temperature, *models.flowModel, rng);
        const std::vector<float> latentValues(latent.begin(), latent.end());
        yield(step, runMimiDecoder(latentValues, mimiState, *models.mimiModel, models.mimiKeys));
        sequence = createSequenceFromLatent(latentValues);
    }
    if (stop.stop_requested()) return;
    const bool budgetFromCache = remaining < 0 || remaining <= estimate;
    if (budgetFromCache && (!eosStep || maxFrames < *eosStep + tail)) {
        throw PocketTTSError::processingFailed(
            "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
            std::to_string(position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
    }
}

}  // namespace sonavox::PocketTtsSynthesizer

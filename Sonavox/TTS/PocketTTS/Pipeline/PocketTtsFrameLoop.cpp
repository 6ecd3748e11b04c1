/*
 * Turns a conditioned chunk into latents, one frame per step. The cache-mode step is a pair of
 * closures sharing one small record: the first runs the language model and leaves its output
 * there, the second decodes that output and leaves the next input. The loop must therefore call
 * them alternately, advance first, and it decides when to stop from the end-of-speech logit, the
 * frame budget and the stop token.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFrameLoop.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"

namespace sonavox::PocketTtsSynthesizer {

FrameStep cacheFrameStep(KVCacheState& state, const FrameModels& models, const std::vector<float>& bosEmbedding, RandomSource& rng) {
    struct Progress {
        std::shared_ptr<platform::coreml::MLMultiArray> sequence;
        std::shared_ptr<platform::coreml::MLMultiArray> transformerOut;
    };
    // Shared by both closures, so the hand-over between them survives this call and any copy of
    // the step.
    auto progress = std::make_shared<Progress>();
    progress->sequence = models.flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(bosEmbedding) : createNaNSequence();
    return {[&state, &models, progress] {
                auto result = runFlowLMStep(progress->sequence, models.bosEmb, state, *models.stepModel, models.flowlmLayerKeys);
                progress->transformerOut = std::move(result.transformerOut);
                return result.eosLogit;
            },
            [&models, &rng, progress] {
                const auto latent = flowDecode(*progress->transformerOut, models.temperature, *models.flowModel, rng);
                std::vector<float> values(latent.begin(), latent.end());
                progress->sequence = createSequenceFromLatent(values);
                return values;
            }};
}

void generateChunkFrames(std::int64_t position, std::string_view chunkText, int framesAfterEos, const FrameStep& step,
                         std::stop_token stop, const std::function<void(std::int64_t step)>& onEos,
                         const std::function<void(std::int64_t step, const std::vector<float>& latent)>& frame) {
    const auto remaining = PocketTtsConstants::kvCacheMaxLen - position;
    const auto estimate = estimateMaxFrames(chunkText);
    // A position past the capacity gives a budget of 0, not a negative one. At position 500 of 512
    // with an estimate of 40, the budget is 12.
    const auto maxFrames = std::min(std::max<std::int64_t>(remaining, 0), estimate);
    std::optional<std::int64_t> eosStep;
    // With an end of speech at step 10 and a tail of 5, steps 10 to 14 are delivered; step 15 only
    // advances and returns before its latent.
    const std::int64_t tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    for (std::int64_t index = 0; index < maxFrames; ++index) {
        if (stop.stop_requested()) return;
        // The model call stands first in the condition, so the cache still advances in the tail
        // steps after the end was found.
        if (step.advance() > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = index;
            onEos(index);
        }
        if (eosStep && index >= *eosStep + tail) return;
        frame(index, step.latent());
    }
    // A stop during the last step must not be reported as an exhausted cache.
    if (stop.stop_requested()) return;
    const bool budgetFromCache = remaining < 0 || remaining <= estimate;
    // Speech ending at 10 with a tail of 5 is complete on a budget of 15, since steps 0 to 14 went
    // out; a budget of 14 is one short.
    if (budgetFromCache && (!eosStep || maxFrames < *eosStep + tail)) {
        throw PocketTTSError::processingFailed(
            "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
            std::to_string(position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
    }
}

}  // namespace sonavox::PocketTtsSynthesizer

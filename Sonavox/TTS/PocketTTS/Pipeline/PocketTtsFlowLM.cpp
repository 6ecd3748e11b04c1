/*
 * Runs one generation step in two model calls. The first takes a sequence of 32 values and the
 * cache, advances the cache and yields a transformer output with an end-of-speech logit; the
 * second turns that output and fresh noise into a new latent of 32 values, without touching the
 * cache. The remaining functions pack plain floats into the arrays the first call takes. Steps on
 * one state must run in order, since each replaces the cache the next one reads.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"

#include <bit>
#include <cstring>
#include <map>
#include <string>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsCacheFeatures.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t latentDim = PocketTtsConstants::latentDim;

// `values` must hold `count` floats and `shape` must have room for them; neither is checked here.
std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape, const float* values, std::int64_t count) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    std::memcpy(array->data<float>(), values, static_cast<std::size_t>(count) * sizeof(float));
    return array;
}

// A lower bound only: longer vectors pass, and the callers copy just their first 32 values.
void requireLatent(const std::vector<float>& values) {
    if (static_cast<std::int64_t>(values.size()) < latentDim) {
        throw PocketTTSError::processingFailed("PocketTTS latent has " + std::to_string(values.size()) + " values, expected 32");
    }
}

}  // namespace

FlowLMStepResult runFlowLMStep(const std::shared_ptr<MLMultiArray>& sequence, const std::shared_ptr<MLMultiArray>& bosEmb,
                               KVCacheState& state, const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    // Both names are optional in the layer keys, so they are checked before they are dereferenced
    // and before the model runs.
    if (!layerKeys.transformerOut || !layerKeys.eosLogit) {
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    }
    std::map<std::string, MLFeatureValue> inputs = {{"sequence", sequence}};
    // Only a model with the combined cache layout is given this input; with split keys `bosEmb`
    // goes unused.
    if (!layerKeys.vCacheKeys) inputs.insert_or_assign("bos_emb", bosEmb);
    addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
    const auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    auto transformerOut = outputs->multiArray(*layerKeys.transformerOut);
    if (!transformerOut) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    const auto eos = outputs->multiArray(*layerKeys.eosLogit);
    if (!eos || eos->count() < 1) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    const auto logit = static_cast<float>(eos->get(0));
    // Done last, so a missing transformer output or logit throws while the state still holds the
    // cache from before the step, and the cache is not advanced for a step without a result.
    extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return {std::move(transformerOut), logit};
}

std::array<float, 32> flowDecode(const MLMultiArray& transformerOut, float temperature, const platform::coreml::MLModel& model,
                                 RandomSource& rng) {
    constexpr std::int64_t width = PocketTtsConstants::transformerDim;
    const auto noise = flowNoise(rng, temperature);
    if (transformerOut.count() < width) {
        throw PocketTTSError::processingFailed("flowlm_step transformer output has " + std::to_string(transformerOut.count()) +
                                               " values, expected 1024");
    }
    auto flat = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, width}, MLMultiArrayDataType::float32);
    // Flattens whatever shape the step returned into [1, 1024]. The count check above keeps this
    // read within the array; values beyond the first 1024 are ignored.
    transformerOut.readFloats(0, std::span<float>(flat->data<float>(), static_cast<std::size_t>(width)));
    std::map<std::string, MLFeatureValue> inputs = {{"transformer_out", flat}, {"latent_init", floats({1, latentDim}, noise.data(), latentDim)}};
    const auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    const auto names = outputs->featureNames();
    // Without an output called latent_final, the first name listed is read instead.
    const std::string name = names.contains("latent_final") ? "latent_final" : names.empty() ? "" : *names.begin();
    const auto latent = outputs->multiArray(name);
    if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    // `readFloats` fills all 32 slots of the result, so a shorter output has to be refused first.
    if (latent->count() < latentDim) {
        throw PocketTTSError::processingFailed("Fused flow decoder output has " + std::to_string(latent->count()) + " values, expected 32");
    }
    std::array<float, 32> values{};
    latent->readFloats(0, values);
    return values;
}

std::shared_ptr<MLMultiArray> createSequenceFromLatent(const std::vector<float>& latent) {
    requireLatent(latent);
    return floats({1, 1, latentDim}, latent.data(), latentDim);
}

std::shared_ptr<MLMultiArray> createNaNSequence() {
    // The bit pattern of the standard quiet NaN: exponent bits all set, plus the top fraction bit.
    // Spelling it out gives the model the same bits on every platform, in all 32 slots.
    const auto nan = std::bit_cast<float>(0x7FC00000U);
    const std::vector<float> values(static_cast<std::size_t>(latentDim), nan);
    return floats({1, 1, latentDim}, values.data(), latentDim);
}

std::shared_ptr<MLMultiArray> createBosEmbedding(const std::vector<float>& values) {
    requireLatent(values);
    // One dimension only, [32], unlike the [1, 1, 32] of a sequence, so the two arrays are not
    // interchangeable.
    return floats({latentDim}, values.data(), latentDim);
}

}  // namespace sonavox::PocketTtsSynthesizer

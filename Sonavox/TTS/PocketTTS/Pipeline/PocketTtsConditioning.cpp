/*
 * Writes conditioning vectors into the attention cache, either one per model call or in padded
 * windows. Both routes check the capacity, send the state in with the vectors and replace it with
 * the outputs, so calls on one state must run one after another. A voice starts the cache, from
 * its snapshot or from an empty one that its prompt is fed into, and the text follows at the next
 * positions. Wrong sizes are refused before the vectors reach the code that copies them through
 * raw pointers.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsConditioning.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsCacheFeatures.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t width = PocketTtsConstants::embeddingDim;
constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;

std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// Copies exactly 1024 floats from a bare pointer, so the caller must have made sure that many are
// there.
std::shared_ptr<MLMultiArray> createConditioningToken(const float* values) {
    auto token = floatArray({1, 1, width});
    std::memcpy(token->data<float>(), values, static_cast<std::size_t>(width) * sizeof(float));
    return token;
}

// Whether the voice is a prompt to condition on; its prompt and leading vector checked.
bool checkVoice(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice) {
    // A snapshot wins over a prompt: such a voice is never fed frame by frame and needs no leading
    // vector. A prompt length of 0 or less also counts as no prompt.
    const bool prompted = !voiceData.cacheSnapshot && voiceData.promptLength >= 1;
    if (!prompted) return false;
    if (!bosBeforeVoice) {
        throw PocketTTSError::processingFailed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
            "constants_bin/bos_before_voice.bin (added in the Sonavox #592 fix).");
    }
    // Must match exactly, because in the flattened batch a vector of another size would shift
    // every frame behind it.
    if (static_cast<std::int64_t>(bosBeforeVoice->size()) != width) {
        throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected " +
                                               std::to_string(width));
    }
    // Integer division counts whole frames only: 2560 floats are 2 frames of 1024, so a prompt
    // length of 3 is refused. A longer prompt passes, and its surplus is not used.
    if (static_cast<std::int64_t>(voiceData.audioPrompt.size()) / width < voiceData.promptLength) {
        throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " + std::to_string(voiceData.audioPrompt.size()) +
                                               " floats, fewer than " + std::to_string(voiceData.promptLength) + " frames of 1024");
    }
    return true;
}

// Both routes rely on this: the step route reads 1024 floats from each vector's pointer, and the
// batch route joins the vectors without separators.
void checkEmbeddings(const std::vector<std::vector<float>>& textEmbeddings) {
    for (const auto& embedding : textEmbeddings) {
        if (static_cast<std::int64_t>(embedding.size()) != width) {
            throw PocketTTSError::processingFailed("PocketTTS text embedding has " + std::to_string(embedding.size()) + " floats, expected " +
                                                   std::to_string(width));
        }
    }
}

}  // namespace

void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    // Checked once for the whole count, so a refused run stops before any window has changed the
    // state.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    const auto available = static_cast<std::int64_t>(flatConditioning.size());
    // With 600 tokens the windows start at 0, 256 and 512 and hold 256, 256 and 88 tokens.
    for (std::int64_t start = 0; start < tokenCount;) {
        const auto count = std::min(tokenCount - start, window);
        auto conditioning = floatArray({1, window, width});
        // The lesser of the floats left and the floats this window wants. With only 300 vectors
        // given for 600 tokens, the second window copies 44 vectors and the third comes out at
        // -212 vectors, which the test below skips; as a size_t it would be a huge copy.
        const auto values = std::min(available - start * width, count * width);
        if (values > 0) {
            std::memcpy(conditioning->data<float>(), flatConditioning.data() + start * width, static_cast<std::size_t>(values) * sizeof(float));
        }
        auto validLength = floatArray({1});
        // The input always has the full window's shape, so the real count, 88 in the last window
        // above, has to travel separately.
        validLength->set(0, static_cast<double>(count));
        std::map<std::string, MLFeatureValue> inputs = {{"conditioning", conditioning}, {"valid_len", validLength}};
        addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
        const auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
        // The next window reads this state, so it must be replaced before the loop goes on.
        extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
        start += count;
    }
}

void runCondStep(const float* token, KVCacheState& state, const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    auto conditioning = createConditioningToken(token);
    validateKVCacheCapacity(kvCachePosition(state), 1);
    std::map<std::string, MLFeatureValue> inputs = {{"conditioning", conditioning}};
    addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
    const auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    extractCacheOutputs(*outputs, state, layerKeys, "cond_step");
}

KVCacheState conditionVoice(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice,
                            const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                            const platform::coreml::MLModel& prefillModel, const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                            bool useFastPrefill) {
    const bool prompted = checkVoice(voiceData, bosBeforeVoice);
    const auto layers = static_cast<int>(layerKeys.cacheKeys.size());
    const bool split = layerKeys.vCacheKeys.has_value();
    // The step model's keys decide the layer count and the layout. A prompt implies no snapshot,
    // so prompt frames always go into an empty cache.
    auto state = voiceData.cacheSnapshot ? kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split) : emptyKVCacheState(layers, split);
    if (!prompted) return state;
    const auto promptValues = static_cast<std::size_t>(voiceData.promptLength * width);
    if (useFastPrefill && prefillLayerKeys) {
        std::vector<float> flat(*bosBeforeVoice);
        // Takes just the declared frames. For 125 frames that is 128000 floats behind the 1024 of
        // the leading vector: 126 tokens, which fit one window, where the other branch makes 126
        // calls.
        flat.insert(flat.end(), voiceData.audioPrompt.begin(), voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
        // Output names belong to the model, so the prefill model needs its own keys; they may not
        // name more layers than the state was built with, or `at` throws.
        runCondPrefill(flat, voiceData.promptLength + 1, state, prefillModel, *prefillLayerKeys);
    } else {
        runCondStep(bosBeforeVoice->data(), state, model, layerKeys);
        for (std::int64_t frame = 0; frame < voiceData.promptLength; ++frame) {
            runCondStep(voiceData.audioPrompt.data() + frame * width, state, model, layerKeys);
        }
    }
    return state;
}

void conditionText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state, const platform::coreml::MLModel& model,
                   const PocketTtsLayerKeys& layerKeys, const platform::coreml::MLModel& prefillModel,
                   const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    checkEmbeddings(textEmbeddings);
    // Empty text takes the other branch, whose loop then does nothing, and the state stays as it
    // was.
    if (useFastPrefill && prefillLayerKeys && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(width));
        for (const auto& embedding : textEmbeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
        runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, prefillModel, *prefillLayerKeys);
    } else {
        for (const auto& embedding : textEmbeddings) runCondStep(embedding.data(), state, model, layerKeys);
    }
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const platform::coreml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const platform::coreml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    // Everything read from the voice and the embeddings is checked before the first model call.
    checkVoice(voiceData, bosBeforeVoice);
    // Checked here as well as in `conditionText`, so that a bad embedding is found before the
    // voice has cost any model call.
    checkEmbeddings(textEmbeddings);
    // The voice must come first, since the text is written behind it. A 125-frame prompt with its
    // leading vector fills positions 0 to 125, and 40 embeddings then take 126 to 165.
    auto state = conditionVoice(voiceData, bosBeforeVoice, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    conditionText(textEmbeddings, state, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    logger().info("KV cache prefilled to position " + std::to_string(kvCachePosition(state)));
    return state;
}

}  // namespace sonavox::PocketTtsSynthesizer

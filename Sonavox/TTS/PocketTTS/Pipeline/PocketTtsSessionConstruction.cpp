#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsConditioning.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.hpp"
#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

template <typename T>
const T& required(const T& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return value;
}

}  // namespace

std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
    const auto store = boundModelStore();
    if (!store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return makeSession(store->contents(), store->placement(), voiceData, temperature, seed, language);
}

std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsModelStore::Contents& loaded, PocketTtsModelPlacement placement,
                                              const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
    if (placement == PocketTtsModelPlacement::aneState) {
        return makeStateSession(loaded, voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    }
    const auto& constants = required(loaded.constants, "PocketTTS constants not loaded");
    const auto& condModel = required(loaded.condStep, "PocketTTS cond_step model not loaded");
    const auto& stepModel = required(loaded.flowlmStep, "PocketTTS flowlm_step model not loaded");
    const auto& flowModel = required(loaded.flowDecoder, "PocketTTS flow_decoder model not loaded");
    const auto& mimiModel = required(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    const auto& condKeys = required(loaded.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
    const bool useCondPrefill = loaded.condPrefill && loaded.condPrefillLayerKeys;
    const auto& prefillModel = useCondPrefill ? loaded.condPrefill : condModel;
    const auto& flowKeys = required(loaded.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
    const auto& mimiKeys = required(loaded.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto& root = required(loaded.repoDir, "PocketTTS repository not loaded");
    auto mimiState = loadMimiInitialState(*root, *mimiKeys);
    auto bosEmb = createBosEmbedding(constants->bosEmbedding);
    const auto resolvedSeed = seed ? *seed : randomSeed();

    auto voiceCache = conditionVoice(voiceData, constants->bosBeforeVoice, *condModel, *condKeys, *prefillModel, loaded.condPrefillLayerKeys,
                                     useCondPrefill);
    logger().info("Session voice prefill at position " + std::to_string(kvCachePosition(voiceCache)));
    auto session = std::make_shared<PocketTtsSession>(PocketTtsSession::KVMode{
        std::move(voiceCache), std::move(mimiState), constants, condModel, prefillModel, useCondPrefill, stepModel, flowModel, mimiModel,
        *condKeys, loaded.condPrefillLayerKeys, *flowKeys, *mimiKeys, std::move(bosEmb), temperature, resolvedSeed, language,
        PocketTtsConstants::maxTokensPerChunk});
    session->start();
    return session;
}

std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, std::int64_t maxTokensPerChunk) {
    const auto store = boundModelStore();
    if (!store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return makeStateSession(store->contents(), voiceData, temperature, seed, language, maxTokensPerChunk);
}

std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsModelStore::Contents& loaded, const PocketTtsVoiceData& voiceData,
                                                   float temperature, std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   std::int64_t maxTokensPerChunk) {
    if (platform::foundation::ProcessInfo::operatingSystemVersion() < platform::foundation::OperatingSystemVersion{15, 0, 0}) {
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    }
    const auto& constants = required(loaded.constants, "PocketTTS constants not loaded");
    const auto& stateModels = required(loaded.stateModels, "PocketTTS state models not loaded");
    const auto& mimiModel = required(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    const auto& mimiKeys = required(loaded.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto& root = required(loaded.repoDir, "PocketTTS repository not loaded");
    auto mimiState = loadMimiInitialState(*root, *mimiKeys);
    auto bosEmb = createBosEmbedding(constants->bosEmbedding);
    const auto resolvedSeed = seed ? *seed : randomSeed();
    auto session = std::make_shared<PocketTtsSession>(PocketTtsSession::StateMode{*stateModels, voiceData, std::move(mimiState), constants,
                                                                                  mimiModel, *mimiKeys, std::move(bosEmb), temperature,
                                                                                  resolvedSeed, language, maxTokensPerChunk});
    session->start();
    return session;
}

}  // namespace sonavox::PocketTtsSynthesizer

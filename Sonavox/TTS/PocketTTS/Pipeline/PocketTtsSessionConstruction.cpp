/*
 * Builds sessions that are ready to use: it gathers what a store has loaded, prepares the initial
 * Mimi state and the BOS embedding, settles the seed, and hands it all to a new session that it
 * starts before returning. The placement picks one of two paths. On the key/value path the voice
 * is run into a cache here and the session receives that cache; on the state path the session
 * receives the voice data itself. The overloads without loaded contents only fetch the bound store
 * and forward, so both ways in pass the same checks.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsConditioning.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVModels.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.hpp"
#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox::PocketTtsSynthesizer {

std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
    const auto store = requireModelStore();
    return makeSession(store->contents(), store->placement(), voiceData, temperature, seed, language);
}

std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsModelStore::Contents& loaded, PocketTtsModelPlacement placement,
                                              const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
    // Branches off before requireKVModels, so a store with this placement is not asked for the
    // key/value models.
    if (placement == PocketTtsModelPlacement::aneState) {
        return makeStateSession(loaded, voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    }
    const auto models = requireKVModels(loaded);
    auto mimiState = loadMimiInitialState(models.root, models.mimiKeys);
    auto bosEmb = createBosEmbedding(models.constants->bosEmbedding);
    // The test is whether a seed was given, not what it is, so an explicit seed of 0 is used as it
    // stands and nothing random is drawn.
    const auto resolvedSeed = seed ? *seed : randomSeed();

    auto voiceCache = conditionVoice(voiceData, models.constants->bosBeforeVoice, *models.condModel, models.condKeys,
                                     *models.prefillModel, loaded.condPrefillLayerKeys, models.useCondPrefill);
    // The position has to be read before the session is built, because the cache is moved into it
    // just below.
    logger().info("Session voice prefill at position " + std::to_string(kvCachePosition(voiceCache)));
    // The members are filled by position, so this list must keep the order in which KVMode
    // declares them.
    auto session = std::make_shared<PocketTtsSession>(PocketTtsSession::KVMode{
        std::move(voiceCache), std::move(mimiState), models.constants, models.condModel, models.prefillModel, models.useCondPrefill,
        models.stepModel, models.flowModel, models.mimiModel, models.condKeys, loaded.condPrefillLayerKeys, models.flowKeys,
        models.mimiKeys, std::move(bosEmb), temperature, resolvedSeed, language, PocketTtsConstants::maxTokensPerChunk});
    session->start();
    return session;
}

std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, std::int64_t maxTokensPerChunk) {
    const auto store = requireModelStore();
    return makeStateSession(store->contents(), voiceData, temperature, seed, language, maxTokensPerChunk);
}

std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsModelStore::Contents& loaded, const PocketTtsVoiceData& voiceData,
                                                   float temperature, std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   std::int64_t maxTokensPerChunk) {
    // Comes before the contents are looked at, so an older system gets this error even if the
    // state models are absent as well.
    if (platform::foundation::ProcessInfo::operatingSystemVersion() < platform::foundation::OperatingSystemVersion{15, 0, 0}) {
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    }
    // Each check carries its own message and the first to fail throws: with both the constants and
    // the decoder absent, the constants are reported.
    const auto& constants = required(loaded.constants, "PocketTTS constants not loaded");
    const auto& stateModels = required(loaded.stateModels, "PocketTTS state models not loaded");
    const auto& mimiModel = required(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    const auto& mimiKeys = required(loaded.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto& root = required(loaded.repoDir, "PocketTTS repository not loaded");
    auto mimiState = loadMimiInitialState(*root, *mimiKeys);
    auto bosEmb = createBosEmbedding(constants->bosEmbedding);
    const auto resolvedSeed = seed ? *seed : randomSeed();
    // Unlike the key/value path, no cache position is known at this point, so none is logged.
    auto session = std::make_shared<PocketTtsSession>(PocketTtsSession::StateMode{*stateModels, voiceData, std::move(mimiState), constants,
                                                                                  mimiModel, *mimiKeys, std::move(bosEmb), temperature,
                                                                                  resolvedSeed, language, maxTokensPerChunk});
    session->start();
    return session;
}

}  // namespace sonavox::PocketTtsSynthesizer

/*
 * Turns a text into a stream of audio frames. Set-up runs on the caller's thread: it sizes and
 * cuts the text into chunks, collects the models and starts a detached thread, which then prefills
 * a cache, generates latents and decodes them for one chunk after another. Errors during set-up
 * are thrown to the caller, while errors after that reach the reader through the stream. With the
 * aneState placement the work goes to a state session instead, and its frames are returned.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsConditioning.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFrameLoop.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVModels.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

using Model = PocketTtsModelStore::Model;

// Everything one stream's frames are made from, taken from the store at set-up.
struct StreamingGenerator {
    // The generator is built from a positional list in synthesizeStreaming, so adding or moving a
    // member here means changing that list too.
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    Model condModel;
    Model condPrefillModel;
    bool useCondPrefill = false;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    FrameModels frameModels;
    Model mimiModel;
    PocketTtsMimiKeys mimiKeys;
    // Set up once per stream and not reset between chunks, as is the random generator below. The
    // key/value cache, by contrast, is local to each chunk.
    MimiState mimiState;
    SeededRNG rng;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    // Fills the stream and always ends it.
    void generate(const AudioFrameStream::Continuation& out, std::stop_token stop) {
        try {
            speakChunks(out, stop);
            out.finish();
        } catch (...) {
            // An exception that left the thread's function would end the process through
            // std::terminate, so it is handed to the reader instead.
            out.finish(std::current_exception());
        }
    }

    // Until the end of the text or a stop; an exhausted cache throws.
    void speakChunks(const AudioFrameStream::Continuation& out, std::stop_token stop) {
        const auto count = static_cast<std::int64_t>(chunks.size());
        for (std::int64_t index = 0; index < count; ++index) {
            const auto& chunk = chunks[static_cast<std::size_t>(index)];
            const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language);
            const auto number = std::to_string(index + 1);
            logger().info("Stream chunk " + number + "/" + std::to_string(count) + ": '" + normalized.text + "'");
            const auto embeddings = embedTokens(constants->tokenizer.encode(normalized.text), *constants);
            // Built anew from the voice and this chunk's embeddings, so the text of earlier chunks
            // takes up no room in the cache.
            auto state = prefillKVCache(voiceData, embeddings, constants->bosBeforeVoice, *condModel, condLayerKeys, *condPrefillModel,
                                        condPrefillLayerKeys, useCondPrefill);
            generateChunkFrames(
                kvCachePosition(state), chunk.text, normalized.framesAfterEos, cacheFrameStep(state, frameModels, constants->bosEmbedding, rng),
                stop, [&](std::int64_t step) { logger().info("Stream chunk " + number + " EOS at step " + std::to_string(step)); },
                [&](std::int64_t step, const std::vector<float>& latent) {
                    // The step restarts with each chunk and the chunk index counts from 0, whereas
                    // the log numbers chunks from 1. A frame is decoded and yielded before the
                    // next step begins.
                    out.yield({runMimiDecoder(latent, mimiState, *mimiModel, mimiKeys), step, index, count, std::nullopt});
                });
            // Without this check a stop would only end the current chunk, and the next would still
            // be embedded and prefilled. Returning here still ends the stream normally, without an
            // error.
            if (stop.stop_requested()) return;
        }
    }
};

// Chunks of a text that cleans to nothing are none: nothing is to be spoken.
bool speaksNothing(const std::vector<TextChunk>& chunks) {
    // Also true for an empty list. Only the space character counts as blank, so a chunk holding
    // just a tab is still spoken.
    return std::ranges::all_of(chunks, [](const TextChunk& chunk) { return chunk.text.find_first_not_of(' ') == std::string::npos; });
}

}  // namespace

std::uint64_t randomSeed() {
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for. If the first call gives 3 of the 8, the
    // next asks for 5 and writes them from offset 3.
    while (filled < sizeof seed) {
        const auto count = ::getrandom(bytes + filled, sizeof seed - filled, 0);
        if (count < 0) {
            // A call interrupted by a signal has delivered nothing and is simply repeated; any
            // other error is thrown, so a partly filled seed is never returned.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(count);
    }
    return seed;
}

AudioFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                     std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    const auto store = requireModelStore();
    return synthesizeStreaming(store->contents(), store->placement(), text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

AudioFrameStream synthesizeStreaming(const PocketTtsModelStore::Contents& loaded, PocketTtsModelPlacement placement,
                                     const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                     std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    // Settled before the placements part ways, so both are given the same chunk limit for the same
    // voice.
    const auto voicePosition = voiceCachePosition(voiceData);
    const auto maxTokens = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition);
    if (placement == PocketTtsModelPlacement::aneState) {
        const auto session = makeStateSession(loaded, voiceData, temperature, seed, language, maxTokens);
        // The whole text is queued before finish() is called, and the session cuts it into chunks
        // itself, using the limit passed above.
        session->enqueue(text);
        session->finish();
        return session->frames();
    }
    const auto& constants = required(loaded.constants, "PocketTTS constants not loaded");
    // The preferred size is capped by the limit, so a small limit also becomes the target: a limit
    // of 20 against a preferred size of 50 gives 20.
    auto chunks = chunkTextWithMetadata(text, constants->tokenizer, maxTokens,
                                        std::min(maxTokens, PocketTtsConstants::preferredTokensPerChunk), voicePosition, language);
    // With no chunks the thread's loop does not run and the stream ends without frames or an
    // error. The models are still required below, so blank text does not hide a store that lacks
    // them.
    if (speaksNothing(chunks)) chunks.clear();

    const auto models = requireKVModels(loaded);
    auto mimiState = loadMimiInitialState(models.root, models.mimiKeys);
    auto bosEmb = createBosEmbedding(constants->bosEmbedding);

    auto generator = std::make_unique<StreamingGenerator>(StreamingGenerator{
        constants, voiceData, std::move(chunks), models.condModel, models.prefillModel, models.useCondPrefill, models.condKeys,
        loaded.condPrefillLayerKeys, FrameModels{models.stepModel, models.flowModel, models.flowKeys, std::move(bosEmb), temperature},
        models.mimiModel, models.mimiKeys, std::move(mimiState), SeededRNG(seed ? *seed : randomSeed()), language});

    auto made = AudioFrameStream::makeStream();
    std::stop_source stop;
    // Copies of a stop source share one stop state, so the copy in the callback reaches the token
    // given to the thread. It is registered before the thread starts, so an early end by the
    // reader is not missed.
    made.second.onTermination([stop]() mutable { stop.request_stop(); });
    // The closure owns the generator, the continuation and the token, so the detached thread uses
    // nothing from this function's stack after it returns. Holding the generator by pointer also
    // lets a non-mutable lambda change its state.
    std::thread([generator = std::move(generator), out = std::move(made.second), token = stop.get_token()] {
        generator->generate(out, token);
    }).detach();
    return made.first;
}

AudioFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                     std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    // Kept as a value of its own, so it does not depend on the temporary store handle. The
    // overload called next fetches the store again.
    const auto voiceData = requireModelStore()->voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

}  // namespace sonavox::PocketTtsSynthesizer

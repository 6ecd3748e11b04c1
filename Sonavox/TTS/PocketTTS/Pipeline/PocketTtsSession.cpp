/*
 * Turns queued texts into decoded audio frames on one detached thread, which the session reaches
 * through a shared `Generation`. Text enters by one stream, is trimmed, chunked and tokenized,
 * then prefilled on top of the voice's cache; a step loop produces latents, which the Mimi decoder
 * turns into frames on a second stream. Cache mode and state mode differ only in how the voice and
 * text are conditioned and how a latent is made. The decoder state, noise generator and engine are
 * used without a lock because only the generation thread touches them after `start`. `mutex_`
 * covers just the start and end of that thread.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsConditioning.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFrameLoop.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox {
namespace {

using PocketTtsSynthesizer::AudioFrameStream;
using TextStream = platform::concurrency::AsyncStream<std::string>;

// Built at the first call; C++ makes the initialisation of a local static thread-safe, so sessions
// on different threads can share it.
const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

}  // namespace

// What the generation thread works on; shared by the session and that thread, so that generation
// outlives the session's last handle.
class PocketTtsSession::Generation {
public:
    // The state-mode engine's inputs, and what is made of them at the first chunk.
    struct StateParts {
        PocketTtsStateModels models;
        PocketTtsVoiceData voiceData;
        std::unique_ptr<PocketTtsStateEngine> engine;
        // Empty until the first chunk. It is then restored into the engine for each chunk, so the
        // voice prompt is run through the model at most once per session.
        std::optional<PocketTtsStateEngine::Fp16Snapshot> voiceSnapshot;
    };

    // `parts` holds only the shared values in state mode.
    Generation(KVMode parts, std::optional<StateParts> state, std::int64_t voiceCachePosition, AudioFrameStream::Continuation frames)
        : parts_(std::move(parts)),
          state_(std::move(state)),
          voiceCachePosition_(voiceCachePosition),
          maxTokensPerChunk_(PocketTtsSynthesizer::effectiveMaxTokensPerChunk(parts_.maxTokensPerChunk, voiceCachePosition_)),
          rng_(parts_.seed),
          text_(TextStream::makeStream()),
          frames_(std::move(frames)),
          models_{parts_.stepModel, parts_.flowModel, parts_.flowlmLayerKeys, parts_.bosEmb, parts_.temperature} {}

    std::int64_t maxTokensPerChunk() const { return maxTokensPerChunk_; }
    std::int64_t voiceCachePosition() const { return voiceCachePosition_; }

    // Blank texts are accepted here and dropped in `generateLoop`, so they use up no utterance
    // index.
    void enqueue(std::string text) const { text_.second.yield(std::move(text)); }
    void closeInput() const { text_.second.finish(); }

    // Asks generation to stop at its next check and closes the input; never waits.
    void stop() {
        // The stop request comes first, so a loop that wakes because the input closed already sees
        // it and does not begin another queued text.
        stop_.request_stop();
        closeInput();
    }

    // Stops, then waits until generation has ended unless called from generation itself.
    void cancel() {
        stop();
        std::unique_lock lock(mutex_);
        // With no thread there is nobody to end the frame stream or to set `done_`, so a reader
        // and this call would both wait for ever. The lock is released first, so nothing that
        // finishing the stream sets off runs under `mutex_`.
        if (!started_) {
            lock.unlock();
            frames_.finish();
            return;
        }
        // Generation cannot wait for its own end: `done_` is set only after `generateLoop`
        // returns. The stop request made above is enough here.
        if (std::this_thread::get_id() == thread_) return;
        ended_.wait(lock, [&] { return done_; });
    }

    // Runs generation on a thread of its own, which keeps this object alive until it ends.
    static void start(const std::shared_ptr<Generation>& generation) {
        // The handler holds a weak pointer because the generation itself owns `frames_`; a strong
        // one stored with the stream would keep both alive in a cycle. It calls `stop` and not
        // `cancel`, so whoever drops the stream is never made to wait.
        const std::weak_ptr<Generation> weak = generation;
        generation->frames_.onTermination([weak] {
            if (const auto alive = weak.lock()) alive->stop();
        });
        // Held until `thread_` is set, so a `cancel` running at the same time sees either no
        // thread at all or one whose id is known. A second call finds `started_` set and launches
        // nothing.
        const std::lock_guard lock(generation->mutex_);
        if (generation->started_) return;
        generation->started_ = true;
        // The captured pointer is released only after the body has ended, so `mutex_` and `ended_`
        // still exist while the lock is dropped and waiters are woken, even if the session is
        // already gone.
        std::thread thread([generation] {
            generation->generateLoop();
            const std::lock_guard ended(generation->mutex_);
            generation->done_ = true;
            generation->ended_.notify_all();
        });
        generation->thread_ = thread.get_id();
        thread.detach();
    }

private:
    void generateLoop() {
        const auto stop = stop_.get_token();
        try {
            std::int64_t utterance = 0;
            // Ends the loop when `next` returns no text. The index advances only for texts that
            // are not blank: "A", " ", "B" give A index 0 and B index 1.
            while (const auto text = text_.first.next(stop)) {
                const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(*text);
                if (trimmed.empty()) continue;
                // The preferred size is capped by the limit already reduced for this voice. With a
                // limit of 30 and a preferred size of 50, both arguments would be 30.
                const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(
                    trimmed, parts_.constants->tokenizer, maxTokensPerChunk_,
                    std::min(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk), voiceCachePosition_, parts_.language);
                const auto count = static_cast<std::int64_t>(chunks.size());
                logger().info("Session enqueued '" + trimmed + "', " + std::to_string(count) + " chunk(s)");
                for (std::int64_t index = 0; index < count && !stop.stop_requested(); ++index) {
                    generateChunk(chunks[static_cast<std::size_t>(index)], index, count, utterance, stop);
                }
                ++utterance;
            }
            frames_.finish();
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so it is
            // passed to the reader of the frames instead. It also ends the loop: texts still
            // queued are not spoken. `done_` is set afterwards as usual, so `cancel` does not
            // hang.
            frames_.finish(std::current_exception());
        }
    }

    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t index, std::int64_t count, std::int64_t utterance,
                       std::stop_token stop) {
        // State mode must branch off before the model check below, because its `parts_` never
        // receives the cond, step and flow models.
        if (state_) {
            if (platform::foundation::ProcessInfo::operatingSystemVersion() < platform::foundation::OperatingSystemVersion{15, 0, 0}) {
                throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
            }
            generateChunkStateful(chunk, index, count, utterance, stop);
            return;
        }
        // The prefill model is not required, since the step model stands in for it below.
        if (!parts_.condModel || !parts_.stepModel || !parts_.flowModel) {
            throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
        }
        const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, parts_.language);
        const auto number = std::to_string(index);
        logger().info("Session chunk " + number + ": '" + normalized.text + "'");
        const auto embeddings = PocketTtsSynthesizer::embedTokens(parts_.constants->tokenizer.encode(normalized.text), *parts_.constants);
        // Conditioning and frame steps advance the cache, so each chunk works on a clone. Using
        // the snapshot itself would leave one chunk's text and frames in front of the next.
        auto state = PocketTtsSynthesizer::cloneKVCacheState(parts_.voiceKVSnapshot);
        PocketTtsSynthesizer::conditionText(embeddings, state, *parts_.condModel, parts_.condLayerKeys,
                                            parts_.condPrefillModel ? *parts_.condPrefillModel : *parts_.condModel,
                                            parts_.condPrefillLayerKeys, parts_.useCondPrefill);
        // The position is read after conditioning, so it counts both voice and text. The reference
        // captures, `state` among them, are valid only for the duration of this call.
        PocketTtsSynthesizer::generateChunkFrames(
            PocketTtsSynthesizer::kvCachePosition(state), chunk.text, normalized.framesAfterEos,
            PocketTtsSynthesizer::cacheFrameStep(state, models_, parts_.constants->bosEmbedding, rng_), stop,
            [&](std::int64_t step) { logger().info("Session chunk " + number + " EOS at step " + std::to_string(step)); },
            [&](std::int64_t step, const std::vector<float>& latent) { yieldFrame(latent, step, index, count, utterance); });
    }

    void generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t index, std::int64_t count,
                               std::int64_t utterance, std::stop_token stop) {
        auto& engine = stateEngine();
        // The snapshot has to be ready before `reset` below, since making it may overwrite the
        // engine's state.
        const auto& voice = stateVoiceSnapshot(engine);
        const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, parts_.language);
        const auto number = std::to_string(index);
        logger().info("Session chunk " + number + " (state): '" + normalized.text + "'");
        const auto embeddings = PocketTtsSynthesizer::embedTokens(parts_.constants->tokenizer.encode(normalized.text), *parts_.constants);
        // The engine takes one flat row-major array: token 0 fills the first `embeddingDim`
        // floats, token 1 the next, so 3 tokens give 3 × `embeddingDim`.
        std::vector<float> flat;
        flat.reserve(embeddings.size() * static_cast<std::size_t>(PocketTtsConstants::embeddingDim));
        for (const auto& embedding : embeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
        // Puts the cache back to the voice alone, dropping the previous chunk's text and frames;
        // the state-mode counterpart of cloning the snapshot.
        engine.reset(voice);
        engine.prefill(flat, static_cast<std::int64_t>(embeddings.size()));
        const auto position = static_cast<std::int64_t>(engine.position());
        logger().info("State KV prefilled to position " + std::to_string(position));

        // A copy, because the step below replaces it: the first frame is generated from the BOS
        // embedding, each later one from the latent before it.
        std::vector<float> sequence = parts_.constants->bosEmbedding;
        PocketTtsStateEngine::GeneratedFrame generated;
        // The first function generates a frame and returns its EOS logit; the second feeds that
        // frame's latent back as the next input and returns it. The second reads what the first
        // left in `generated`, so it must run after it. Noise comes from the session's `rng_`, so
        // what a chunk draws depends on how many steps ran before it.
        const PocketTtsSynthesizer::FrameStep step{[&] {
                                                       const auto noise = PocketTtsSynthesizer::flowNoise(rng_, parts_.temperature);
                                                       generated = engine.generateFrame(sequence, std::vector<float>(noise.begin(), noise.end()));
                                                       return generated.eosLogit;
                                                   },
                                                   [&] {
                                                       sequence = generated.latent;
                                                       return generated.latent;
                                                   }};
        PocketTtsSynthesizer::generateChunkFrames(
            position, chunk.text, normalized.framesAfterEos, step, stop,
            [&](std::int64_t at) { logger().info("Session chunk " + number + " (state) EOS at step " + std::to_string(at)); },
            [&](std::int64_t at, const std::vector<float>& latent) { yieldFrame(latent, at, index, count, utterance); });
    }

    void yieldFrame(const std::vector<float>& latent, std::int64_t step, std::int64_t index, std::int64_t count, std::int64_t utterance) {
        // Decoding uses the one `mimiState` of the session, so frames must pass through here in
        // the order they are spoken. Both modes need `mimiModel` set.
        frames_.yield({PocketTtsSynthesizer::runMimiDecoder(latent, parts_.mimiState, *parts_.mimiModel, parts_.mimiKeys), step, index, count,
                       utterance});
    }

    // The session's engine, made at the first state-mode chunk.
    PocketTtsStateEngine& stateEngine() {
        // Built on the generation thread, so a failure to construct it reaches the reader through
        // the frame stream and not the caller of the constructor.
        if (!state_->engine) state_->engine = std::make_unique<PocketTtsStateEngine>(state_->models, transformerLayers(parts_.language));
        return *state_->engine;
    }

    // The voice's conditioned cache in half precision, made once.
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceSnapshot(PocketTtsStateEngine& engine) {
        // Three sources follow: a ready cache is converted without touching the engine, a voice
        // with no prompt frames gets the zeroed state, and a prompt is run through the engine and
        // captured.
        if (state_->voiceSnapshot) return *state_->voiceSnapshot;
        const auto& voice = state_->voiceData;
        PocketTtsStateEngine::Fp16Snapshot snapshot;
        if (voice.cacheSnapshot) {
            snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(parts_.language));
        } else if (voice.promptLength < 1) {
            engine.resetToZero();
            snapshot = engine.captureSnapshot();
        } else {
            const auto& bos = parts_.constants->bosBeforeVoice;
            constexpr auto width = PocketTtsConstants::embeddingDim;
            if (!bos) {
                throw PocketTTSError::processingFailed(
                    "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack (Sonavox #592 fix).");
            }
            // Must be exactly one row. Any other length would shift each prompt row behind it in
            // the flat array.
            if (static_cast<std::int64_t>(bos->size()) != width) {
                throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) + " floats, expected " +
                                                       std::to_string(width));
            }
            // The division counts whole frames only: a prompt of 2.5 widths holds 2, so a
            // `promptLength` of 3 is refused while 2 passes and the copy below ignores the surplus
            // floats.
            if (static_cast<std::int64_t>(voice.audioPrompt.size()) / width < voice.promptLength) {
                throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                                       " floats, fewer than " + std::to_string(voice.promptLength) + " frames of 1024");
            }
            std::vector<float> flat(*bos);
            flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + voice.promptLength * width);
            engine.resetToZero();
            // One row more than the prompt, for the BOS row put in front: 125 prompt frames make
            // 126 rows.
            engine.prefill(flat, voice.promptLength + 1);
            snapshot = engine.captureSnapshot();
        }
        state_->voiceSnapshot = std::move(snapshot);
        logger().info("Session state voice snapshot ready at position " +
                      std::to_string(static_cast<std::int64_t>(state_->voiceSnapshot->position)));
        return *state_->voiceSnapshot;
    }

    // Not const, because decoding advances `mimiState`. It is declared first since members are
    // initialised in declaration order and several below are computed from it.
    KVMode parts_;
    std::optional<StateParts> state_;
    const std::int64_t voiceCachePosition_;
    // Must stay below `voiceCachePosition_`, which its initialiser reads.
    const std::int64_t maxTokensPerChunk_;
    PocketTtsSynthesizer::SeededRNG rng_;
    // The reading end is used by generation alone; the continuation is what `enqueue` and
    // `closeInput` use from other threads.
    const std::pair<TextStream, TextStream::Continuation> text_;
    const AudioFrameStream::Continuation frames_;
    const PocketTtsSynthesizer::FrameModels models_;
    std::stop_source stop_;

    // Guards `started_`, `done_` and `thread_`. It is not held while chunks are generated, so
    // `cancel` can always get in to wait.
    std::mutex mutex_;
    std::condition_variable ended_;
    bool started_ = false;
    bool done_ = false;
    std::thread::id thread_;
};

namespace {

// A session's generation and the frames it feeds.
std::pair<std::shared_ptr<PocketTtsSession::Generation>, AudioFrameStream> made(PocketTtsSession::KVMode parts,
                                                                                std::optional<PocketTtsSession::Generation::StateParts> state,
                                                                                std::int64_t voiceCachePosition) {
    // The two ends are split here: the generation keeps the continuation to write frames, the
    // session keeps the stream to hand out.
    auto frames = AudioFrameStream::makeStream();
    return {std::make_shared<PocketTtsSession::Generation>(std::move(parts), std::move(state), voiceCachePosition, std::move(frames.second)),
            std::move(frames.first)};
}

}  // namespace

PocketTtsSession::PocketTtsSession(KVMode parts) : PocketTtsSession([&] {
    // Read in a statement of its own before `parts` is moved; within the call, the order of
    // evaluating the arguments is unspecified.
    const auto position = PocketTtsSynthesizer::kvCachePosition(parts.voiceKVSnapshot);
    return made(std::move(parts), std::nullopt, position);
}()) {}

PocketTtsSession::PocketTtsSession(StateMode parts) : PocketTtsSession([&] {
    // Carries only what both modes use. The voice cache and the cond, step and flow models stay at
    // their defaults, as the engine takes their place.
    KVMode shared;
    shared.mimiState = std::move(parts.mimiState);
    shared.constants = std::move(parts.constants);
    shared.mimiModel = std::move(parts.mimiModel);
    shared.mimiKeys = std::move(parts.mimiKeys);
    shared.bosEmb = std::move(parts.bosEmb);
    shared.temperature = parts.temperature;
    shared.seed = parts.seed;
    shared.language = parts.language;
    shared.maxTokensPerChunk = parts.maxTokensPerChunk;
    // Has to come before `voiceData` is moved into the state parts on the next line.
    const auto position = PocketTtsSynthesizer::voiceCachePosition(parts.voiceData);
    return made(std::move(shared), Generation::StateParts{std::move(parts.stateModels), std::move(parts.voiceData), nullptr, std::nullopt},
                position);
}()) {}

PocketTtsSession::PocketTtsSession(std::pair<std::shared_ptr<Generation>, AudioFrameStream> made)
    : generation_(std::move(made.first)), frames_(std::move(made.second)) {}

// Without closing the input, a generation thread waiting for text would never wake and would keep
// its `Generation` alive for ever. It does not wait, so dropping a session is quick even in
// mid-sentence.
PocketTtsSession::~PocketTtsSession() { generation_->closeInput(); }

// Both values are const from construction, so they can be read without a lock while generation
// runs.
std::int64_t PocketTtsSession::maxTokensPerChunk() const { return generation_->maxTokensPerChunk(); }
std::int64_t PocketTtsSession::voiceCachePosition() const { return generation_->voiceCachePosition(); }

void PocketTtsSession::enqueue(std::string text) { generation_->enqueue(std::move(text)); }
void PocketTtsSession::finish() { generation_->closeInput(); }
void PocketTtsSession::cancel() { generation_->cancel(); }
// Passes the shared pointer itself, since the thread needs its own share of the ownership.
void PocketTtsSession::start() { Generation::start(generation_); }

}  // namespace sonavox

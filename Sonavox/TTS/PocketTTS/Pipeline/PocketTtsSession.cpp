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
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace sonavox {
namespace {

using PocketTtsSynthesizer::AudioFrameStream;
using TextStream = platform::concurrency::AsyncStream<std::string>;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

}  // namespace

// What the generation thread works on; shared by the session and that thread, so that generation
// outlives the session's last handle.
class PocketTtsSession::Generation {
public:
    Generation(KVMode parts, AudioFrameStream::Continuation frames)
        : parts_(std::move(parts)),
          voiceCachePosition_(PocketTtsSynthesizer::kvCachePosition(parts_.voiceKVSnapshot)),
          maxTokensPerChunk_(PocketTtsSynthesizer::effectiveMaxTokensPerChunk(parts_.maxTokensPerChunk, voiceCachePosition_)),
          rng_(parts_.seed),
          text_(TextStream::makeStream()),
          frames_(std::move(frames)),
          models_{parts_.stepModel, parts_.flowModel, parts_.mimiModel, parts_.flowlmLayerKeys, parts_.mimiKeys, parts_.bosEmb,
                  parts_.temperature} {}

    std::int64_t maxTokensPerChunk() const { return maxTokensPerChunk_; }
    std::int64_t voiceCachePosition() const { return voiceCachePosition_; }

    void enqueue(std::string text) const { text_.second.yield(std::move(text)); }
    void closeInput() const { text_.second.finish(); }

    // Asks generation to stop at its next check and closes the input; never waits.
    void stop() {
        stop_.request_stop();
        closeInput();
    }

    // Stops, then waits until generation has ended unless called from generation itself.
    void cancel() {
        stop();
        std::unique_lock lock(mutex_);
        if (!started_) {
            lock.unlock();
            frames_.finish();
            return;
        }
        if (std::this_thread::get_id() == thread_) return;
        ended_.wait(lock, [&] { return done_; });
    }

    // Runs generation on a thread of its own, which keeps this object alive until it ends.
    static void start(const std::shared_ptr<Generation>& generation) {
        const std::weak_ptr<Generation> weak = generation;
        generation->frames_.onTermination([weak] {
            if (const auto alive = weak.lock()) alive->stop();
        });
        const std::lock_guard lock(generation->mutex_);
        if (generation->started_) return;
        generation->started_ = true;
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
            while (const auto text = text_.first.next(stop)) {
                const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(*text);
                if (trimmed.empty()) continue;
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
            frames_.finish(std::current_exception());
        }
    }

    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t index, std::int64_t count, std::int64_t utterance,
                       std::stop_token stop) {
        if (!parts_.condModel || !parts_.stepModel || !parts_.flowModel) {
            throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
        }
        const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, parts_.language);
        const auto number = std::to_string(index);
        logger().info("Session chunk " + number + ": '" + normalized.text + "'");
        const auto embeddings = PocketTtsSynthesizer::embedTokens(parts_.constants->tokenizer.encode(normalized.text), *parts_.constants);
        auto state = PocketTtsSynthesizer::cloneKVCacheState(parts_.voiceKVSnapshot);
        PocketTtsSynthesizer::conditionText(embeddings, state, *parts_.condModel, parts_.condLayerKeys,
                                            parts_.condPrefillModel ? *parts_.condPrefillModel : *parts_.condModel,
                                            parts_.condPrefillLayerKeys, parts_.useCondPrefill);
        PocketTtsSynthesizer::generateChunkFrames(
            state, chunk.text, normalized.framesAfterEos, *parts_.constants, models_, parts_.mimiState, rng_, stop,
            [&](std::int64_t step) { logger().info("Session chunk " + number + " EOS at step " + std::to_string(step)); },
            [&](std::int64_t step, std::vector<float> samples) { frames_.yield({std::move(samples), step, index, count, utterance}); });
    }

    KVMode parts_;
    const std::int64_t voiceCachePosition_;
    const std::int64_t maxTokensPerChunk_;
    PocketTtsSynthesizer::SeededRNG rng_;
    const std::pair<TextStream, TextStream::Continuation> text_;
    const AudioFrameStream::Continuation frames_;
    const PocketTtsSynthesizer::FrameModels models_;
    std::stop_source stop_;

    std::mutex mutex_;
    std::condition_variable ended_;
    bool started_ = false;
    bool done_ = false;
    std::thread::id thread_;
};

PocketTtsSession::PocketTtsSession(KVMode parts) : PocketTtsSession(std::move(parts), AudioFrameStream::makeStream()) {}

PocketTtsSession::PocketTtsSession(KVMode parts, std::pair<AudioFrameStream, AudioFrameStream::Continuation> frames)
    : generation_(std::make_shared<Generation>(std::move(parts), std::move(frames.second))), frames_(std::move(frames.first)) {}

PocketTtsSession::~PocketTtsSession() { generation_->closeInput(); }

std::int64_t PocketTtsSession::maxTokensPerChunk() const { return generation_->maxTokensPerChunk(); }
std::int64_t PocketTtsSession::voiceCachePosition() const { return generation_->voiceCachePosition(); }

void PocketTtsSession::enqueue(std::string text) { generation_->enqueue(std::move(text)); }
void PocketTtsSession::finish() { generation_->closeInput(); }
void PocketTtsSession::cancel() { generation_->cancel(); }
void PocketTtsSession::start() { Generation::start(generation_); }

}  // namespace sonavox

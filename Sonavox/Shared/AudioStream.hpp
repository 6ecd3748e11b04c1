#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioStreamError.hpp"
#include "Sonavox/Shared/TaskPriority.hpp"

namespace sonavox {

enum class AudioStreamChunkingStrategy {
    useFixedSkip,   // consecutive chunks advance by exactly the skip
    useMostRecent,  // each chunk holds the newest samples; what arrived faster than it was taken is dropped
};

enum class AudioStreamStartupStrategy {
    startSilent,       // a silent lead-in, so that the first chunk comes after one skip of audio
    rampUpChunkSize,   // the first chunks grow by one skip until they reach full length
    waitForFullChunk,  // nothing until a full chunk has arrived
};

// Cuts a continuous, possibly irregular flow of audio into fixed-length, overlapping chunks stamped
// with the stream time of their first sample. One producer writes; chunks go to the bound consumer
// (called on the writer's thread) or to whoever reads them. Thread-safe.
class AudioStream {
    class AsyncDelivery;

public:
    // Called with (chunk, chunk start time in seconds); may throw, which ends the write that delivered it.
    using Consumer = std::function<void(const std::vector<float>&, double)>;
    using AsyncConsumer = std::function<void(std::vector<float>, double)>;

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // `chunkSkip` absent means `chunkDuration` (no overlap); `bufferCapacitySeconds` absent means
    // chunkSkip + chunkDuration. Throws AudioStreamError.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    void bind(Consumer consumer);
    // The chunk is converted to `Collection` before each call.
    template <class Collection, class F>
    void bind(F consumer) {
        bind(Consumer([consumer = std::move(consumer)](const std::vector<float>& chunk, double time) {
            consumer(Collection(chunk.begin(), chunk.end()), time);
        }));
    }
    // Chunks go, in order, to one delivery thread at `priority`, through a queue of at most
    // `asyncQueueCapacity` chunks: a write waits for room while the consumer is that far behind.
    // An exception thrown by the consumer is dropped there. Unbinding (or binding again, or
    // destroying the stream) delivers what is queued and joins the thread.
    void bind(TaskPriority priority, AsyncConsumer consumer);
    template <class Collection, class F>
    void bind(TaskPriority priority, F consumer) {
        bind(priority, AsyncConsumer([consumer = std::move(consumer)](std::vector<float> chunk, double time) {
            consumer(Collection(chunk.begin(), chunk.end()), time);
        }));
    }
    void unbind();
    ~AudioStream();

    static constexpr std::size_t asyncQueueCapacity = 8;

    // `atTime` is the stream time just after the block's last sample: a later time leaves a gap that is
    // filled with silence, an earlier one overwrites the newest samples; a time that is not finite or
    // lies beyond any sample count is ignored. Rethrows a consumer's error.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    template <std::ranges::input_range R>
        requires(!std::ranges::contiguous_range<R> && std::is_convertible_v<std::ranges::range_value_t<R>, float>)
    void write(const R& samples, std::optional<double> atTime = std::nullopt) {
        const std::vector<float> copy(std::ranges::begin(samples), std::ranges::end(samples));
        write(std::span<const float>(copy), atTime);
    }
    // Converted to one channel at the stream's rate first; throws AudioConverterError before appending.
    void write(const platform::avfaudio::AVAudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::coremedia::CMSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    std::optional<Chunk> readChunkIfAvailable();
    // Calls `body` with (chunk as Collection, chunk start time) when a chunk is available and returns its
    // result; an exception from `body` passes on (the chunk is consumed all the same).
    template <class Collection = std::vector<float>, class F>
    auto withChunkIfAvailable(F&& body) -> std::optional<std::invoke_result_t<F, Collection, double>> {
        auto chunk = readChunkIfAvailable();
        if (!chunk) return std::nullopt;
        if constexpr (std::is_same_v<Collection, std::vector<float>>) {
            return body(std::move(chunk->chunk), chunk->chunkStartTime);
        } else {
            return body(Collection(chunk->chunk.begin(), chunk->chunk.end()), chunk->chunkStartTime);
        }
    }

private:
    std::int64_t appendCap() const;
    void forgetOldest(std::int64_t count);
    std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t incoming, std::int64_t ceiling, std::int64_t target);
    void append(std::span<const float> samples);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    std::optional<Chunk> extractChunk();
    Consumer currentConsumer() const;
    void deliver();
    // Replaces the consumer; the asynchronous delivery it ends is joined outside the lock.
    void replaceConsumer(Consumer consumer, std::shared_ptr<AsyncDelivery> delivery);

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    const std::int64_t chunkSize_;
    const std::int64_t skipSize_;
    const AudioStreamChunkingStrategy chunkingStrategy_;

    mutable std::shared_mutex mutex_;  // guards everything below
    std::int64_t writeIndex_ = 0;
    Consumer callback_;
    std::shared_ptr<AsyncDelivery> delivery_;
    std::shared_ptr<AsyncDelivery> retired_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;

    const AudioConverter converter_;
};

}  // namespace sonavox

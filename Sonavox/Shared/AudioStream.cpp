/*
 * Collects written samples in one linear buffer and cuts them into chunks, which may overlap, for
 * a bound consumer or a polling reader. write places a block, by its time stamp if it has one, and
 * deliver then extracts chunks until too few samples are left. writeIndex_ is the fill level and
 * bufferStartTime_ the time of index 0, so shifting the buffer must change both. mutex_ guards
 * this state, but consumers are called without it and may therefore bind or unbind. An
 * asynchronous consumer runs on its own thread behind a bounded queue.
 */
#include "Sonavox/Shared/AudioStream.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace sonavox {

using platform::avfaudio::AVAudioCommonFormat;
using platform::avfaudio::AVAudioFormat;

namespace {

// round(seconds × rate), halves away from zero; none when the product is not a usable count.
std::optional<std::int64_t> sampleIndex(double seconds, double rate) {
    const double samples = seconds * rate;
    // 4e18 is below the int64 limit of about 9.22e18, so llround is defined and sums with buffer
    // positions still have room.
    if (!std::isfinite(samples) || std::fabs(samples) > 4e18) return std::nullopt;
    return std::llround(samples);
}

// An unusable product becomes 0, which the constructor's size checks reject.
std::int64_t sampleCount(double seconds, double rate) { return sampleIndex(seconds, rate).value_or(0); }

// Lowers the calling thread's scheduling priority for the lower task priorities.
void applyPriority(TaskPriority priority) {
    int niceness = 0;
    if (priority == TaskPriority::low) niceness = 5;
    if (priority == TaskPriority::background) niceness = 10;
    // On Linux the nice value belongs to the thread, so the thread id leaves the rest of the
    // process unaffected.
    if (niceness > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), niceness);
}

}  // namespace

// The thread that hands chunks to an asynchronous consumer, one at a time and in order.
class AudioStream::AsyncDelivery {
public:
    AsyncDelivery(TaskPriority priority, AsyncConsumer consumer)
        : queue_(std::make_shared<Queue>(std::move(consumer))),
          thread_([queue = queue_, priority] { queue->run(priority); }) {}
    AsyncDelivery(const AsyncDelivery&) = delete;
    AsyncDelivery& operator=(const AsyncDelivery&) = delete;
    // Delivers what is queued, then joins. The stream never releases a delivery on its own thread
    // (see replaceConsumer); should that happen all the same, the thread finishes the queue, which
    // it keeps alive, and ends.
    ~AsyncDelivery() {
        queue_->close();
        // A thread cannot join itself, which the destructor of jthread would otherwise attempt.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    }

    void push(std::vector<float> chunk, double time) { queue_->push({std::move(chunk), time}); }
    void close() { queue_->close(); }
    bool runsOnThisThread() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    struct Queue {
        explicit Queue(AsyncConsumer consumer) : consumer(std::move(consumer)) {}

        void push(Chunk chunk) {
            std::unique_lock lock(mutex);
            // A full queue blocks the writer, so a slow consumer holds back write instead of
            // losing chunks. Closing ends the wait, and the chunk is then dropped.
            changed.wait(lock, [this] { return closed || chunks.size() < asyncQueueCapacity; });
            if (closed) return;
            chunks.push_back(std::move(chunk));
            // Writers and the delivery thread wait on the same condition, so notify_one could wake
            // the wrong one.
            changed.notify_all();
        }

        void close() {
            {
                const std::lock_guard lock(mutex);
                closed = true;
            }
            changed.notify_all();
        }

        void run(TaskPriority priority) {
            applyPriority(priority);
            std::unique_lock lock(mutex);
            while (true) {
                changed.wait(lock, [this] { return closed || !chunks.empty(); });
                // Empty after the wait means closed; chunks queued before closing are still
                // delivered first.
                if (chunks.empty()) return;
                auto chunk = std::move(chunks.front());
                chunks.pop_front();
                changed.notify_all();
                // Released during the call, so writers can go on pushing and the consumer may
                // unbind itself.
                lock.unlock();
                try {
                    consumer(std::move(chunk.chunk), chunk.chunkStartTime);
                } catch (...) {
                    // The writer has moved on: a failed asynchronous delivery has no one to go to.
                }
                lock.lock();
            }
        }

        const AsyncConsumer consumer;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Chunk> chunks;
        bool closed = false;
    };

    // Declared before thread_, whose initialiser copies it.
    std::shared_ptr<Queue> queue_;
    std::jthread thread_;
};

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(sampleCount(chunkDuration_, sampleRate)),
      skipSize_(sampleCount(chunkSkip_, sampleRate)),
      chunkingStrategy_(chunkingStrategy),
      converter_(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false)) {
    if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Case::invalidChunkDuration);
    // A skip above the chunk size would make extractChunk forget more samples than the buffer is
    // sure to hold.
    if (skipSize_ < 1 || chunkSize_ < skipSize_) throw AudioStreamError(AudioStreamError::Case::invalidChunkSkip);
    const std::int64_t capacity = sampleCount(bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration_), sampleRate);
    if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Case::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // The zeros already in the buffer count as past audio. With chunks of 16000 and a skip of
        // 4000, writeIndex_ starts at 12000, so 4000 new samples complete the first chunk, whose
        // start lies 12000 samples before streamStartTime.
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        // Chunks grow by one skip each time: with the same sizes 4000, 8000, 12000, then 16000
        // samples.
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::bind(Consumer consumer) { replaceConsumer(std::move(consumer), nullptr); }

void AudioStream::bind(TaskPriority priority, AsyncConsumer consumer) {
    auto delivery = std::make_shared<AsyncDelivery>(priority, std::move(consumer));
    // The weak reference keeps a copy of the callback, such as the one deliver holds, from
    // prolonging the life of a replaced delivery. Once that is gone, chunks are dropped.
    Consumer enqueue = [weak = std::weak_ptr(delivery)](const std::vector<float>& chunk, double time) {
        if (const auto delivery = weak.lock()) delivery->push(chunk, time);
    };
    replaceConsumer(std::move(enqueue), std::move(delivery));
}

void AudioStream::unbind() { replaceConsumer(nullptr, nullptr); }

AudioStream::~AudioStream() { unbind(); }

// Swaps the consumer under the lock but releases the old delivery after it, since that joins a
// thread whose consumer may itself be waiting for mutex_. Binding or unbinding can therefore wait
// until queued chunks are delivered.
void AudioStream::replaceConsumer(Consumer consumer, std::shared_ptr<AsyncDelivery> delivery) {
    std::shared_ptr<AsyncDelivery> ended;
    std::shared_ptr<AsyncDelivery> retired;
    {
        std::unique_lock lock(mutex_);
        callback_ = std::move(consumer);
        ended = std::exchange(delivery_, std::move(delivery));
        if (ended && ended->runsOnThisThread()) {
            // A consumer that unbinds itself: its thread is joined by the next change or the destructor.
            ended->close();
            retired = std::exchange(retired_, std::move(ended));
        } else if (!retired_ || !retired_->runsOnThisThread()) {
            // Skipped when this call comes from the retired thread itself, which stays in retired_
            // for a later change to join.
            retired = std::move(retired_);
        }
    }
    // Not left to the destructor: a writer blocked in push holds a reference of its own, and
    // closing wakes it.
    if (ended) ended->close();
}

// The fill level to fall back to on overflow: one chunk when only recent audio matters, else the
// full buffer.
std::int64_t AudioStream::appendCap() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent
               ? temporaryChunkSize_
               : static_cast<std::int64_t>(buffer_.size());
}

void AudioStream::forgetOldest(std::int64_t count) {
    // count may exceed writeIndex_. Nothing is left to move then, and the negative index tells how
    // many of the incoming samples to leave out.
    if (count < writeIndex_) {
        std::copy(buffer_.begin() + count, buffer_.begin() + writeIndex_, buffer_.begin());
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

// Makes room for `incoming` samples below `ceiling`, shifting down to `target` when they do not fit;
// returns how many of them to write at writeIndex (the newest ones). writeIndex may stay negative
// while a gap and its block are appended in one step.
std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t incoming, std::int64_t ceiling,
                                                           std::int64_t target) {
    std::int64_t end = writeIndex_ + incoming;
    // With ceiling and target 24000, writeIndex_ 0 and 30000 incoming, 6000 are forgotten and
    // writeIndex_ becomes -6000; the last lines then return 24000 and reset the index to 0.
    if (end > ceiling) {
        forgetOldest(end - target);
        end = target;
    }
    if (end <= 0) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return incoming;
    const std::int64_t added = incoming + writeIndex_;
    writeIndex_ = 0;
    return added;
}

void AudioStream::append(std::span<const float> samples) {
    const auto n = static_cast<std::int64_t>(samples.size());
    const std::int64_t added = prepareToAppendAndReturnNumAdded(n, static_cast<std::int64_t>(buffer_.size()), appendCap());
    if (added <= 0) return;
    std::copy(samples.end() - added, samples.end(), buffer_.begin() + writeIndex_);
    writeIndex_ += added;
}

// beforeAdding reserves room for the block that follows, so the zeros give way to it. A block
// larger than the buffer makes the limit negative, and no zeros are written.
void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    const std::int64_t added = prepareToAppendAndReturnNumAdded(
        count, static_cast<std::int64_t>(buffer_.size()) - beforeAdding, appendCap() - beforeAdding);
    if (added <= 0) return;
    std::fill(buffer_.begin() + writeIndex_, buffer_.begin() + writeIndex_ + added, 0.0f);
    writeIndex_ += added;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    if (samples.empty()) return;
    {
        std::unique_lock lock(mutex_);
        const auto n = static_cast<std::int64_t>(samples.size());
        // A stamp that names no sample of the stream (not finite, or beyond any count) is ignored.
        const auto target = atTime ? sampleIndex(*atTime, sampleRate_) : std::nullopt;
        if (target) {
            // The stamp is compared with the end of the block, not its start. At 16000 Hz with
            // start time 0, writeIndex_ 16000 and 1600 samples, the end is 17600; a stamp of 1.2 s
            // means 19200, so 1600 zeros go in first.
            const std::int64_t end = sampleCount(bufferStartTime_, sampleRate_) + writeIndex_ + n;
            const std::int64_t gap = *target - end;
            if (gap > 0) {
                appendZeros(gap, n);
            } else if (gap < 0) {
                // The block ends earlier than the buffer would place it, so it overwrites the
                // newest samples. If it reaches back before index 0, the start time moves back by
                // the excess and the old contents are dropped.
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples);
    }
    // Called after the lock is released, because deliver takes mutex_ itself.
    deliver();
}

void AudioStream::write(const platform::avfaudio::AVAudioPCMBuffer& buffer, std::optional<double> atTime) {
    const auto samples = converter_.resampleBuffer(buffer);
    write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const platform::coremedia::CMSampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const auto samples = converter_.resampleSampleBuffer(sampleBuffer);
    write(std::span<const float>(samples), atTime);
}

// The caller must hold mutex_ exclusively. With 22000 samples buffered, chunks of 16000 and a skip
// of 4000, useFixedSkip takes [0, 16000) and keeps 18000, enough for another chunk; otherwise
// [6000, 22000) is taken and 12000 stay, so older audio is passed over.
std::optional<AudioStream::Chunk> AudioStream::extractChunk() {
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    Chunk chunk;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        chunk.chunkStartTime = bufferStartTime_;
    } else {
        const std::int64_t start = writeIndex_ - temporaryChunkSize_;
        chunk.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        chunk.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
    }
    if (temporaryChunkSize_ == chunkSize_) {
        forgetOldest(chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip
                         ? skipSize_
                         : writeIndex_ - (chunkSize_ - skipSize_));
    } else {
        // Nothing is forgotten while chunks still grow; min stops the growth at the full size when
        // that is no multiple of the skip.
        temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    }
    return chunk;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    if (!hasNewChunk()) return std::nullopt;
    // Another thread may take the chunk between the check and this lock, so extractChunk tests the
    // fill level again.
    std::unique_lock lock(mutex_);
    return extractChunk();
}

AudioStream::Consumer AudioStream::currentConsumer() const {
    std::shared_lock lock(mutex_);
    return callback_;
}

// Without a consumer the samples stay buffered for readChunkIfAvailable or a later bind.
void AudioStream::deliver() {
    auto consumer = currentConsumer();
    if (!consumer) return;
    while (hasNewChunk()) {
        std::optional<Chunk> chunk;
        {
            std::unique_lock lock(mutex_);
            chunk = extractChunk();
        }
        if (chunk) consumer(chunk->chunk, chunk->chunkStartTime);
        // Fetched again after each chunk, so a consumer that was replaced or unbound meanwhile
        // gets no further chunk from this loop.
        consumer = currentConsumer();
        if (!consumer) return;
    }
}

}  // namespace sonavox

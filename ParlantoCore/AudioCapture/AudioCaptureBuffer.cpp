/*
 * Collects the samples of one recording behind a mutex: append() adds to them until the cap or
 * finish() closes the buffer, and snapshot() copies them out without removing any. Nothing resets
 * finished_, so another recording needs another buffer.
 */
#include "ParlantoCore/AudioCapture/AudioCaptureBuffer.hpp"

#include <algorithm>
#include <cmath>

namespace parlanto::core {

AudioChunk AudioCaptureBuffer::append(const std::vector<float>& samples) {
    std::lock_guard guard(lock_);
    const auto stored = static_cast<std::int64_t>(storage_.size());
    AudioChunk chunk{{}, stored};
    if (finished_) return chunk;
    // With 19,199,000 samples stored, a piece of 1,600 is cut to 1,000; the storage then equals
    // the cap, which finishes the buffer.
    const auto accepted = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), maximumSamples - stored);
    chunk.samples.assign(samples.begin(), samples.begin() + std::max<std::int64_t>(accepted, 0));
    storage_.insert(storage_.end(), chunk.samples.begin(), chunk.samples.end());
    if (static_cast<std::int64_t>(storage_.size()) == maximumSamples) finished_ = true;
    return chunk;
}

std::vector<float> AudioCaptureBuffer::snapshot(std::int64_t from) const {
    std::lock_guard guard(lock_);
    const auto start = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(storage_.size()));
    return {storage_.begin() + start, storage_.end()};
}

std::int64_t AudioCaptureBuffer::count() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(storage_.size());
}

bool AudioCaptureBuffer::isFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

void AudioCaptureBuffer::finish() {
    std::lock_guard guard(lock_);
    finished_ = true;
}

float audioLevel(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const float sample : samples) sum += static_cast<double>(sample) * sample;
    // A constant amplitude of 0.05 gives 0.4; from a root mean square of 0.125 upwards the level
    // is 1.
    return static_cast<float>(std::min(1.0, std::sqrt(sum / static_cast<double>(samples.size())) * 8));
}

}  // namespace parlanto::core

/*
 * Holds the floats in one flat vector with a read index, head_. A pop copies a padded chunk from
 * head_ but advances by the chunk part alone, so the next pop reads the context floats again.
 * Consumed floats stay in front of head_ until makeRoom or reset drops them.
 */
#include "Sonavox/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace sonavox {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride),
      contextFloats_(stride * (leftContextLength + rightContextLength)),
      chunkFloats_(chunkLength * stride),
      leftContextFloats_(leftContextLength * stride) {
    buffer_.reserve(static_cast<std::size_t>(2 * paddedChunkFloats()));
    buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    // With less than the context unread the quotient can be negative; the clamp turns that into 0.
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

void StreamingChunkQueue::makeRoom(std::size_t added) {
    if (buffer_.size() + added <= buffer_.capacity() || head_ == 0) return;
    // Erasing shifts the unread tail to the front, so head_ must go back to 0 with it.
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(values.size());
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(float value, std::int64_t count) {
    if (count <= 0) return;
    makeRoom(static_cast<std::size_t>(count));
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(count), value);
}

std::optional<std::vector<float>> StreamingChunkQueue::popNextChunk() {
    if (!hasChunk()) return std::nullopt;
    std::vector<float> chunk(buffer_.begin() + head_, buffer_.begin() + head_ + paddedChunkFloats());
    head_ += chunkFloats_;
    return chunk;
}

std::optional<std::vector<float>> StreamingChunkQueue::popAllChunks() {
    if (!hasChunk()) return std::nullopt;
    // With chunks of 4 floats, 3 of context and 12 unread, (12 - 3) / 4 gives 2 chunks: 11 floats
    // are copied, head_ moves 8 and 4 stay unread.
    const std::int64_t chunks = (unreadFloats() - contextFloats_) / chunkFloats_;
    std::vector<float> run(buffer_.begin() + head_, buffer_.begin() + head_ + chunks * chunkFloats_ + contextFloats_);
    head_ += chunks * chunkFloats_;
    return run;
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

}  // namespace sonavox

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonavox {

// A queue of floats handed out in fixed chunks with left and right context: consecutive chunks
// overlap by the context. It starts with the left context as zeros. Consumed floats are dropped only
// when an append would otherwise grow the buffer.
class StreamingChunkQueue {
public:
    // Lengths in frames of `stride` floats each.
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    void append(float value, std::int64_t count);
    // The next chunk with its context, moving past its chunk part; nothing while too few are unread.
    std::optional<std::vector<float>> popNextChunk();
    // Every whole chunk that is ready, with the context around them, in one run.
    std::optional<std::vector<float>> popAllChunks();
    // Empty again but for the leading zeros of the left context; the storage stays.
    void reset();

    std::int64_t stride() const { return stride_; }
    std::int64_t contextFloats() const { return contextFloats_; }
    std::int64_t chunkFloats() const { return chunkFloats_; }
    std::int64_t paddedChunkFloats() const { return chunkFloats_ + contextFloats_; }
    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer_.size()) - head_; }
    std::int64_t readyChunks() const;
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats(); }
    bool isEmpty() const { return buffer_.empty(); }

private:
    void makeRoom(std::size_t added);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

}  // namespace sonavox

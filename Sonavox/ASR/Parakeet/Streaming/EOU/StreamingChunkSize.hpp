#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The three end-of-utterance model variants and every number that follows from each. Samples are
// at 16 kHz; mel frames are the engine's (window 400, hop 160, FFT 512, centre padding). The 320 ms
// variant reads a 630 ms window while it advances by 320 ms.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

inline std::span<const StreamingChunkSize> caseList(std::type_identity<StreamingChunkSize>) {
    static constexpr StreamingChunkSize cases[] = {StreamingChunkSize::ms160, StreamingChunkSize::ms320,
                                                   StreamingChunkSize::ms1280};
    return cases;
}

namespace streaming_chunk_size_detail {
struct Numbers {
    std::int64_t chunkSamples, shiftSamples, durationMs, melFrames, validOutputLen, preCacheSize;
    std::string_view modelSubdirectory;
};
constexpr Numbers numbers(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return {2560, 1280, 160, 17, 2, 16, "160ms"};
        case StreamingChunkSize::ms320: return {10080, 5120, 630, 64, 4, 9, "320ms"};
        case StreamingChunkSize::ms1280: return {20480, 20480, 1280, 129, 16, 16, "1280ms"};
    }
    return {};
}
}  // namespace streaming_chunk_size_detail

// Samples in one encoder window.
constexpr std::int64_t chunkSamples(StreamingChunkSize size) { return streaming_chunk_size_detail::numbers(size).chunkSamples; }
// Samples the window advances after each chunk.
constexpr std::int64_t shiftSamples(StreamingChunkSize size) { return streaming_chunk_size_detail::numbers(size).shiftSamples; }
// One window in milliseconds, as display names show it.
constexpr std::int64_t durationMs(StreamingChunkSize size) { return streaming_chunk_size_detail::numbers(size).durationMs; }
constexpr std::int64_t melFrames(StreamingChunkSize size) { return streaming_chunk_size_detail::numbers(size).melFrames; }
// Encoder output frames of each chunk that are decoded.
constexpr std::int64_t validOutputLen(StreamingChunkSize size) { return streaming_chunk_size_detail::numbers(size).validOutputLen; }
// Frames of the pre-encode cache (its last dimension).
constexpr std::int64_t preCacheSize(StreamingChunkSize size) { return streaming_chunk_size_detail::numbers(size).preCacheSize; }
// The variant's folder in the model repository.
constexpr std::string_view modelSubdirectory(StreamingChunkSize size) {
    return streaming_chunk_size_detail::numbers(size).modelSubdirectory;
}
// Milliseconds of audio behind one decoded encoder frame, rounded: 40, 80, 80.
constexpr std::int64_t frameDurationMs(StreamingChunkSize size) {
    const auto n = streaming_chunk_size_detail::numbers(size);
    return (n.shiftSamples * 1000 + n.validOutputLen * 8000) / (n.validOutputLen * 16000);
}

}  // namespace sonavox

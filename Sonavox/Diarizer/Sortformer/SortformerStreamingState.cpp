/*
 * Sets up and empties the memory that the state updater carries between chunks. Frame lengths are
 * stored apart from the vectors, so the two must change together.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingState.hpp"

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

// Room for `frames` embedding frames; the configuration's arithmetic never wraps.
std::size_t embeddingValues(std::int64_t a, std::int64_t b) {
    std::int64_t frames = 0, values = 0;
    // Checked before the cast, since a negative or wrapped product would become a huge size.
    platform::foundation::precondition(!__builtin_add_overflow(a, b, &frames) &&
                                           !__builtin_mul_overflow(frames, SortformerConfig::preEncoderDims, &values) &&
                                           values >= 0,
                                       "SortformerStreamingState: capacities out of range");
    return static_cast<std::size_t>(values);
}

}  // namespace

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
    // The cache holds popped frames on top of its capacity until it is compressed, hence room for
    // an update period as well.
    spkcache.reserve(embeddingValues(config.spkcacheLen, config.spkcacheUpdatePeriod));
    fifo.reserve(embeddingValues(config.fifoLen, config.chunkLen));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    // Absent, not empty: the updater then seeds the cache predictions afresh at the next overflow.
    spkcachePreds.reset();
    fifoPreds.reset();
}

}  // namespace sonavox

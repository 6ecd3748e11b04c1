#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"

namespace sonavox {

// The Sortformer model's memory between chunks: the speaker cache and the FIFO of recent
// pre-encoder embeddings (frame after frame, `preEncoderDims` values each) with their speaker
// probabilities, and the running mean embedding of silent frames.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;  // absent until the cache first overflows
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    // Empty cache and FIFO with room reserved for their capacities; a zero silence mean.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Empties everything, the silence mean included (to no values, not zeros).
    void cleanup();
};

}  // namespace sonavox

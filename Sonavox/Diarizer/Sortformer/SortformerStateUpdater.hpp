#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Sonavox/Diarizer/Sortformer/SpeakerCacheCompressor.hpp"
#include "Sonavox/Diarizer/Sortformer/StreamingUpdateResult.hpp"

namespace sonavox {

// Carries the Sortformer diarizer's memory from chunk to chunk: takes the core frames' predictions
// as confirmed and the right context's as tentative, appends the chunk to the FIFO, moves frames
// from a full FIFO into the speaker cache (keeping a running mean of silent frames), and compresses
// an overfull cache back to capacity, keeping per speaker the frames whose predictions score best
// plus a few silence slots. The compressed cache is ordered by speaker: each speaker's kept frames
// in time order, then its silence slots.
class SortformerStateUpdater {
public:
    // The configuration's `predScoreThreshold` must be at most 1.
    explicit SortformerStateUpdater(SortformerConfig config);

    // `chunk`: the chunk's pre-encoder embeddings (left context, core, right context);
    // `preds`: the model's speaker probabilities for cache, FIFO and chunk frames, in that order.
    // Throws SortformerError::insufficientPredsLength or insufficientChunkLength (also for a chunk
    // of fewer frames than its two contexts); after a failure only the FIFO predictions may have
    // been refreshed.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    // 1 / (1 + e^-x) of every value.
    static std::vector<float> applySigmoid(std::span<const float> values);

private:
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;

    SortformerConfig config_;
    SpeakerCacheCompressor compressor_;
};

}  // namespace sonavox

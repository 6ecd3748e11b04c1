#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Sonavox/Diarizer/Sortformer/SpeakerCacheCompressor.hpp"

namespace sonavox {

// Carries the Nemotron 3 diarizer's speaker cache and FIFO from chunk to chunk:
// appends the chunk's valid frames to the FIFO, moves frames from a full FIFO
// (or all of it, after a chunk without audio) into the speaker cache, and
// compresses an overfull cache back to capacity by the speaker scores
// Sortformer uses, with the fixed silence embedding in the silence slots. The
// state's arrays keep their sizes: valid frames first, zeros behind them.
class Nemotron3StateUpdater {
public:
    // Throws Nemotron3Error::invalidState when `silenceEmbedding` holds fewer
    // than preEncoderDims values.
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // `chunkEmbeddings`: the chunk window's encoder embeddings (left context
    // first); `chunkEncLength`: the window's frames that carry audio, left
    // context included; `predictions` / `highResPredictions`: the model's
    // probabilities for cache, FIFO and window rows, at the encoder rate and at
    // upsampleFactor times it. Returns the valid frames' high-resolution
    // probabilities. Inputs that do not cover what they must (or a state whose
    // arrays are not the configuration's) throw Nemotron3Error::invalidState,
    // nothing changed.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                std::int64_t chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, std::int64_t lc, std::int64_t rc);

    const Nemotron3Config& config() const { return config_; }

private:
    void checkInputs(const Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                     std::span<const float> predictions, std::span<const float> highResPredictions, std::int64_t lc,
                     std::int64_t rc, std::int64_t valid) const;

    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
    SpeakerCacheCompressor compressor_;
    SpeakerCacheCompressor::Compressed scratch_;  // reused by every compression
};

}  // namespace sonavox

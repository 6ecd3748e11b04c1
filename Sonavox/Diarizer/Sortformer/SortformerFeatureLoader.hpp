#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace sonavox {

// The log-mel features of a whole recording (Sortformer mel settings, frame after frame) cut into
// chunks of `chunkLen` core frames with up to `lc` frames of left and `rc` of right context. Every
// frame is the core of one chunk: near the end the right context holds only the frames there are,
// and the last core may be shorter.
class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures;
        std::int64_t chunkLength;  // mel frames of the chunk that hold features
        std::int64_t leftOffset;   // left-context frames before the core
        std::int64_t rightOffset;  // right-context frames after the core: `rc`, fewer near the end
    };

    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The Sortformer log-mel front end: 128 bands of 16 kHz audio, 25 ms windows every 10 ms.
    static AudioMelSpectrogram melSpectrogram();

    // The next chunk, or nothing after the last.
    std::optional<Chunk> next();

    // The chunks `next` gives for the whole recording.
    std::int64_t numChunks() const { return numChunks_; }

    std::int64_t lc;
    std::int64_t rc;
    std::int64_t chunkLen;  // mel frames of a chunk's core
    std::int64_t melFeatures;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;

private:
    std::int64_t numChunks_ = 0;
};

}  // namespace sonavox

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace sonavox {

// One model chunk of mel frames: `features` holds chunkMelFrames frames of 128
// values, the `length` valid frames first and zeros behind them; `leftOffset`
// and `rightOffset` are the context frames present before and after the core.
struct Nemotron3MelChunk {
    std::vector<float> features;
    std::int64_t length;
    std::int64_t leftOffset;
    std::int64_t rightOffset;
};

// Cuts the mel features of a whole recording (frame after frame) into model
// chunks: every frame is the core of one chunk, with up to the configuration's
// left and right context around it; near the end the right context holds the
// frames there are and the last core may be shorter.
class Nemotron3FeatureLoader {
public:
    // `featSeq` holds at least `featLength` frames; a chunk's length counts only
    // frames before `featSeqLength`.
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);

    // The next chunk, or nothing after the last.
    std::optional<Nemotron3MelChunk> next();

    // `frames` (frame after frame) followed by zeros up to `capacityFrames`
    // frames.
    static std::vector<float> padded(std::span<const float> frames, std::int64_t capacityFrames);

    std::int64_t lcMel;
    std::int64_t rcMel;
    std::int64_t coreMel;
    std::int64_t melFeatures = Nemotron3Config::melFeatures;
    std::int64_t capacityMel;
    std::vector<float> featSeq;
    std::int64_t featLength;
    std::int64_t featSeqLength;
    std::int64_t startFeat = 0;
};

}  // namespace sonavox

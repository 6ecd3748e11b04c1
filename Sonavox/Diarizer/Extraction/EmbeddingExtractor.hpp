#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// Turns a chunk of 16 kHz audio and one frame mask per local speaker into one 256-value speaker
// embedding per mask, with the speaker-embedding model ("waveform" [3, 160000], "mask" [3, F] ->
// "embedding"). Audio shorter than the 10 s window is repeated end to end to fill it, and the part
// of each mask that the real audio covers is repeated with the same period.
class EmbeddingExtractor final {
public:
    static constexpr std::int64_t windowSamples = 160000;
    static constexpr std::size_t embeddingSize = 256;

    explicit EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel);

    // One embedding per mask, in mask order, as the model gives it (not normalised). A mask whose
    // values sum below `minActivityThreshold` (an empty one when the threshold is above 0) gets
    // 256 zeros without a prediction, and so does a prediction without an "embedding" array.
    // Throws DiarizerError::processingFailed for masks of different lengths or an "embedding"
    // under 256 values; rethrows prediction errors.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold) const;

private:
    std::shared_ptr<const platform::coreml::MLModel> wespeakerModel_;
    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace sonavox

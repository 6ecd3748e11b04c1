#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// Runs the speaker-segmentation model over one chunk of 16 kHz audio and decodes its powerset
// classes (none, one of three local speakers, or two of them) into three speaker columns of 0 or 1
// per frame. Local speakers have no identity beyond the chunk. Keeps no state between calls.
class SegmentationProcessor {
public:
    // [batch][frame][local speaker]: one batch, three columns of 0.0 or 1.0 per frame.
    using Segments = std::vector<std::vector<std::vector<float>>>;

    struct Result {
        Segments segments;
        std::shared_ptr<platform::coreml::MLFeatureProvider> featureProvider;  // the raw prediction
    };

    static constexpr std::int64_t classCount = 7;
    static constexpr std::int64_t speakerCount = 3;

    // Feeds the first `chunkSize` samples, zero-padded, as "audio" [1, 1, chunkSize] and decodes
    // the first batch item of "segments" [batch, frames, 7]; the lowest class wins a tie. Throws
    // DiarizerError::processingFailed without a "segments" array or for another class count or
    // rank, and rethrows prediction errors.
    Result getSegments(std::span<const float> audioChunk, const platform::coreml::MLModel& segmentationModel,
                       std::int64_t chunkSize) const;

private:
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace sonavox

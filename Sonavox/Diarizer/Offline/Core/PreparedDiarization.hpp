/*
 * Bundles a recording's audio, segmentation and embeddings with the seconds spent on preparing
 * them, so that they travel as one value.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Sonavox/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "Sonavox/Shared/AudioSampleSource.hpp"

namespace sonavox {

// Everything the offline clustering stage needs from a finished preparation.
struct PreparedDiarization {
    // Shared ownership keeps the samples alive as long as a copy of this struct exists.
    std::shared_ptr<const AudioSampleSource> audioSource;  // kept for re-embedding
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    // Reads the stored count, not the size of the nested vectors.
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace sonavox

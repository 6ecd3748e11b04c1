#pragma once

#include <cstdint>

namespace sonavox {

// The settings of the segmentation-and-embedding diarizer (`DiarizerManager`).
struct DiarizerConfig {
    // Speaker-distance threshold; the manager derives its assignment and update thresholds from it.
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;           // seconds: the shortest segment the manager emits
    float minEmbeddingUpdateDuration = 2.0f;  // seconds: kept by the speaker manager as a setting
    float minSilenceGap = 0.5f;               // seconds: carried for callers
    std::int64_t numClusters = -1;            // carried for callers
    // A local speaker with fewer active segmentation frames in a chunk gets no embedding, identity
    // or segments.
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;       // the result also carries the speaker database and the timings
    float chunkDuration = 10.0f;  // seconds, taken to the nearest whole second
    float chunkOverlap = 0.0f;    // seconds, taken to the nearest whole second

    static const DiarizerConfig& default_();

    bool operator==(const DiarizerConfig&) const = default;
};

}  // namespace sonavox

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/SegmentationChunk.hpp"
#include "Sonavox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

class ANEMemoryOptimizer;
class AudioSampleSource;

// A chunk handler's answer: keep delivering chunks, or deliver no more in this call.
enum class SegmentationChunkContinuation { proceed, stop };

// The first stage of whole-recording diarization: the segmentation model over overlapping windows
// (up to 32 per prediction), every frame's powerset class decoded into three local speaker slots,
// each decoded window handed to the chunk handler as soon as it is ready. Copies share the pool.
class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    OfflineSegmentationProcessor();

    // The whole segmentation; the handler runs on the calling thread, once per window in order,
    // until it answers `stop`. Throws OfflineDiarizationError::noSpeechDetected for a source
    // without samples, processingFailed for an output it cannot decode or that holds fewer windows
    // than were sent; read, pool and prediction errors and cancellation pass unchanged.
    SegmentationOutput process(const AudioSampleSource& audioSource,
                               const platform::coreml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               std::stop_token stop = {}) const;

    // One prediction over a window of silence ("audio" [1, 1, windowLength]), so that the first
    // real window does not pay the model's first-prediction cost. Errors pass unchanged.
    void warmUp(const platform::coreml::MLModel& segmentationModel, std::int64_t windowLength) const;

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace sonavox

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/SegmentationChunk.hpp"
#include "Sonavox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Sonavox/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

class ANEMemoryOptimizer;
class AudioSampleSource;

// Speaker embeddings of the offline pipeline: the FBANK model ("audio" -> "fbank_features") run in
// batches over audio windows, then the embedding model ("fbank_features" + "weights" ->
// "embedding") once per weighted speaker mask, and the PLDA features of every embedding. Copies
// share the models and the array pool; one extraction runs per extractor at a time.
class OfflineEmbeddingExtractor {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;
    // The next segmentation chunk, nothing at the end; throws the stream's error.
    using ChunkSource = std::function<std::optional<SegmentationChunk>()>;

    // Reads the models' feature shapes. A model pair that breaks the feature contract logs the
    // reason and throws OfflineDiarizationError::modelNotLoaded with it. The configuration's window
    // must fit a 64-bit sample count (it has passed `validate()`): fatal otherwise.
    OfflineEmbeddingExtractor(Model fbankModel, Model embeddingModel, PLDATransform pldaTransform,
                              OfflineDiarizerConfig config);

    const std::vector<std::int64_t>& fbankInputShape() const { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const { return weightInputShape_; }
    std::int64_t audioSampleCount() const { return audioSampleCount_; }
    std::int64_t weightFrameCount() const { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const { return modelBatchLimit_; }
    const PLDATransform& pldaTransform() const { return pldaTransform_; }
    const OfflineDiarizerConfig& config() const { return config_; }

    // The embedding of [startSeconds, endSeconds) of a recording: its first window at most, every
    // weight frame it covers at 1. OfflineDiarizationError::processingFailed for an empty span.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    // Fresh zeroed inputs holding the leading samples or weights that fit.
    Array prepareFbankInput(std::span<const float> samples) const;
    Array prepareWeightsInput(std::span<const float> weights) const;
    // One FBANK output per input, in order (one batch prediction; none for no inputs).
    std::vector<Array> runFbankBatch(const std::vector<Array>& audioArrays) const;
    Array runFbankModel(const Array& audioArray) const;
    // The "embedding" output's values in logical order, as floats.
    std::vector<float> runEmbeddingModel(const Array& fbankFeatures, const Array& weightsArray) const;

    // The embedding loop over a stream of segmentation chunks: FBANK batches of up to
    // modelBatchLimit windows, one embedding per kept speaker mask, PLDA in batches of the
    // configured size. Results in chunk order, then speaker order. Cancellation is checked before
    // each chunk; errors of the stream, the source and the models end the loop.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const ChunkSource& segmentationStream,
                                                  std::stop_token stop = {}) const;
    // The same over a finished segmentation of samples held in memory.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;

    // "[Profiling] " + message on standard error; a failed write is a warning.
    static void emitProfileLog(const std::string& message);

private:
    Array alignedInput(const std::vector<std::int64_t>& shape, std::span<const float> values, std::int64_t limit) const;

    Model fbankModel_;
    Model embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 1;
    std::int64_t weightFrameCount_ = 1;
    std::int64_t modelBatchLimit_ = 1;
};

}  // namespace sonavox

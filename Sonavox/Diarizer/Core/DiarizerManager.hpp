#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Clustering/Speaker.hpp"
#include "Sonavox/Diarizer/Clustering/SpeakerManager.hpp"
#include "Sonavox/Diarizer/Core/AudioValidationResult.hpp"
#include "Sonavox/Diarizer/Core/DiarizationResult.hpp"
#include "Sonavox/Diarizer/Core/DiarizerConfig.hpp"
#include "Sonavox/Diarizer/Core/DiarizerModels.hpp"
#include "Sonavox/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Sonavox/Diarizer/Segmentation/AudioValidation.hpp"
#include "Sonavox/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// The segmentation-and-embedding diarizer: cuts 16 kHz audio into chunks (10 s by default), finds
// up to three local speakers per frame of each chunk, takes an embedding of each and links it to a
// speaker of its speaker database, and turns frame activity into timed segments. The database lives
// as long as the manager, so consecutive pieces of a stream (each with its start time) keep their
// speakers. Chunks are not merged: a speaker talking across a boundary gets a segment in each.
// One caller at a time; nothing is locked.
class DiarizerManager final {
public:
    // The segmentation frame grid of one chunk: frame f starts at start + f x step.
    struct SlidingWindow {
        double start;
        double duration;
        double step;
    };
    struct ChunkTimings {
        double segmentationSeconds = 0;
        double embeddingExtractionSeconds = 0;
        double speakerClusteringSeconds = 0;
    };

    static constexpr std::int64_t segmentationSamples = 160000;
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::default_());

    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<const platform::coreml::MLModel> segmentationModel() const;
    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    const std::shared_ptr<EmbeddingExtractor>& embeddingExtractor() const { return embeddingExtractor_; }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) { embeddingExtractor_ = std::move(extractor); }
    SpeakerManager& speakerManager() { return speakerManager_; }
    const SpeakerManager& speakerManager() const { return speakerManager_; }

    // Installs the pair and a new extractor for its embedding model. The speaker database stays.
    void initialize(const DiarizerModels& models);
    // Drops the models; the extractor and the speaker database stay.
    void cleanup();

    bool validateEmbedding(std::span<const float> embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Seeds the database; speakers already there are kept.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // The embedding of one speaker's audio (repeated to 10 s when shorter), as the model gives it.
    // Throws DiarizerError::notInitialized without models, processingFailed when the segmentation
    // model declares no frame count.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> audio);

    // Diarizes 16 kHz samples that start at `atTime` seconds. Segments come in chunk order, each
    // chunk's by start. Throws DiarizerError::notInitialized without models, invalidAudioData for
    // another sample rate, processingFailed for chunks that are not 1 to 10 whole seconds or an
    // overlap outside [0, chunk); a failing chunk ends the run (speakers it assigned stay).
    DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                                                 double atTime = 0,
                                                 const std::function<void(double)>& progressHandler = {});

private:
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };

    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                const DiarizerModels& models, std::int64_t chunkSize,
                                                std::vector<float>& chunkBuffer);
    std::vector<float> calculateSpeakerActivities(const SegmentationProcessor::Segments& binarized) const;
    std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentationProcessor::Segments& binarized,
                                                         const SlidingWindow& window,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& activities) const;

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    AudioValidation audioValidation_;
    SpeakerManager speakerManager_;
};

}  // namespace sonavox

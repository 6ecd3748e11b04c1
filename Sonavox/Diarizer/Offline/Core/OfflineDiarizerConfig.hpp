#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonavox {

// How the embedding extraction may skip a local speaker's embedding.
struct EmbeddingSkipStrategy {
    enum class Kind { maskSimilarity, none };

    // A mask near-identical to one already embedded (similarity at least `threshold`) reuses it.
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    static EmbeddingSkipStrategy none() { return {Kind::none, 0}; }

    Kind kind = Kind::none;
    float threshold = 0;  // of `maskSimilarity`

    bool operator==(const EmbeddingSkipStrategy&) const = default;
};

// The one configuration of the offline diarization pipeline. `default_()` and each section's
// preset give the community values; `validate()` is run first by every diarization.
struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;  // also the target rate of file conversion
        double minDurationOn = 0.0;       // seconds: shortest kept speech segment
        double minDurationOff = 0.0;      // seconds: gaps of one speaker up to this are closed
        double stepRatio = 0.2;           // window step as a fraction of the window
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;  // never above the onset threshold

        static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };

    struct Embedding {
        std::int64_t batchSize = 32;  // embeddings per PLDA prediction, at most 32
        bool excludeOverlap = true;   // leave frames with overlapping speakers out of an embedding
        double minSegmentDurationSeconds = 1.0;  // speech an embedding should cover; shortest kept segment
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        double threshold = 0.6;  // distance threshold of the agglomerative warm start
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
        bool constrainedAssignment = true;  // two local speakers of one window never share a cluster

        static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;  // gaps of one speaker up to this are closed
        bool exclusiveSegments = true;       // overlapping segments are cut so that none overlap

        static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };

    struct ZeroVoteReembed {
        bool enabled = false;  // re-embed stretches whose speaker has no cluster
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed disabled() { return {}; }
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;  // where the per-embedding JSON goes

        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    // The older flat configuration's values, by their flat names; defaults as `default_()`.
    struct FlatValues {
        double clusteringThreshold = 0.6;
        double Fa = 0.07;
        double Fb = 0.8;
        double windowDuration = 10.0;
        std::int64_t sampleRate = 16000;
        double segmentationStepRatio = 0.2;
        std::int64_t embeddingBatchSize = 32;
        bool embeddingExcludeOverlap = true;
        EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
        double minSegmentDuration = 1.0;
        double minGapDuration = 0.1;
        bool exclusiveSegments = true;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        double segmentationMinDurationOn = 0.0;
        double segmentationMinDurationOff = 0.0;
        std::int64_t maxVBxIterations = 20;
        double convergenceTolerance = 0.0001;
        std::optional<std::string> embeddingExportPath;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export export_;
    bool exposeChunkEmbeddings = false;  // the result carries the chunk embeddings

    static OfflineDiarizerConfig default_() { return {}; }
    // The nested fields the flat values alias set from them; no speaker counts, constrained
    // assignment on, re-embedding off, no chunk embeddings.
    static OfflineDiarizerConfig fromFlat(const FlatValues& values);

    // Window length in samples (truncated) and the step (truncated, at least 1). Fatal for a
    // window that does not fit a 64-bit count: `validate()` refuses such a configuration.
    std::int64_t samplesPerWindow() const;
    std::int64_t samplesPerStep() const;

    // Throws the first failing check's OfflineDiarizationError; NaN fails every check.
    void validate() const;

    // Copies with other speaker counts: a range clears the exact count, an exact count the range.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    OfflineDiarizerConfig withSpeakersExactly(std::int64_t exactly) const;

    // The flat view over the nested fields.
    double& clusteringThreshold() { return clustering.threshold; }
    double clusteringThreshold() const { return clustering.threshold; }
    double& Fa() { return clustering.warmStartFa; }
    double Fa() const { return clustering.warmStartFa; }
    double& Fb() { return clustering.warmStartFb; }
    double Fb() const { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    std::int64_t& sampleRate() { return segmentation.sampleRate; }
    std::int64_t sampleRate() const { return segmentation.sampleRate; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
    std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
    std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    std::optional<std::string>& embeddingExportPath() { return export_.embeddingsPath; }
    const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace sonavox

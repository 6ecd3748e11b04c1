#pragma once

#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sonavox {

// The stage durations of one diarization run, in seconds, with their totals.
class PipelineTimings {
public:
    PipelineTimings() = default;  // all zero
    // Totals: inference = segmentation + embedding extraction + clustering; processing = all six.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds() const { return modelCompilationSeconds_; }
    double audioLoadingSeconds() const { return audioLoadingSeconds_; }
    double segmentationSeconds() const { return segmentationSeconds_; }
    double embeddingExtractionSeconds() const { return embeddingExtractionSeconds_; }
    double speakerClusteringSeconds() const { return speakerClusteringSeconds_; }
    double postProcessingSeconds() const { return postProcessingSeconds_; }
    double totalInferenceSeconds() const { return totalInferenceSeconds_; }
    double totalProcessingSeconds() const { return totalProcessingSeconds_; }

    // Each stage's share of the total processing time in percent, by stage name ("Model
    // Compilation", "Audio Loading", "Segmentation", "Embedding Extraction", "Speaker Clustering",
    // "Post Processing"); empty unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // The name of the longest stage; ties go to the earlier stage, and a NaN stage neither wins
    // against a number nor, as the first stage, loses to one.
    std::string bottleneckStage() const;

    bool operator==(const PipelineTimings&) const = default;

    // Keys in field order, totals included; decoding requires all eight and keeps the totals as stored.
    // A NaN or infinite time is refused with `platform::foundation::EncodingError`.
    friend void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings);
    friend void from_json(const nlohmann::json& json, PipelineTimings& timings);

private:
    double modelCompilationSeconds_ = 0;
    double audioLoadingSeconds_ = 0;
    double segmentationSeconds_ = 0;
    double embeddingExtractionSeconds_ = 0;
    double speakerClusteringSeconds_ = 0;
    double postProcessingSeconds_ = 0;
    double totalInferenceSeconds_ = 0;
    double totalProcessingSeconds_ = 0;
};

}  // namespace sonavox

/*
 * Adds six stage durations into two totals once, at construction, then derives percentages and the
 * slowest stage from the stored values on request. JSON carries the stages and both totals, and
 * reading them back bypasses the summing constructor, so a decoded object can hold totals that
 * differ from the sum of its stages.
 */
#include "Sonavox/Diarizer/Core/PipelineTimings.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/JSONEncoding.hpp"

namespace sonavox {
namespace {

// Entry i names entry i of the `stages` arrays in `stagePercentages` and `bottleneckStage`.
// Reordering one of the three alone still compiles but puts durations under the wrong names.
constexpr std::array<const char*, 6> stageNames = {"Model Compilation",    "Audio Loading",      "Segmentation",
                                                   "Embedding Extraction", "Speaker Clustering", "Post Processing"};

}  // namespace

// Durations are taken unchecked, so a negative or NaN value flows into the totals. Stages of 1, 2,
// 3, 4, 5 and 6 seconds give 3 + 4 + 5 = 12 for inference and 21 for processing.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds_(modelCompilationSeconds),
      audioLoadingSeconds_(audioLoadingSeconds),
      segmentationSeconds_(segmentationSeconds),
      embeddingExtractionSeconds_(embeddingExtractionSeconds),
      speakerClusteringSeconds_(speakerClusteringSeconds),
      postProcessingSeconds_(postProcessingSeconds),
      totalInferenceSeconds_(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds_(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                              embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    // The negated comparison also catches a NaN total, which `<= 0` would let through to the
    // division.
    if (!(totalProcessingSeconds_ > 0)) return {};
    const std::array<double, 6> stages = {modelCompilationSeconds_,    audioLoadingSeconds_,
                                          segmentationSeconds_,        embeddingExtractionSeconds_,
                                          speakerClusteringSeconds_,   postProcessingSeconds_};
    std::map<std::string, double> percentages;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // With stages 1 to 6 and a total of 21, "Segmentation" gets 3 / 21 * 100, about 14.3. The
        // shares add up to 100 only as far as the stored total matches the stages.
        percentages[stageNames[i]] = stages[i] / totalProcessingSeconds_ * 100;
    }
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const std::array<double, 6> stages = {modelCompilationSeconds_,    audioLoadingSeconds_,
                                          segmentationSeconds_,        embeddingExtractionSeconds_,
                                          speakerClusteringSeconds_,   postProcessingSeconds_};
    std::size_t longest = 0;
    for (std::size_t i = 1; i < stages.size(); ++i) {
        // Strictly less, so an equal later stage doesn't take over; when all stages are zero the
        // first name is returned.
        if (stages[longest] < stages[i]) longest = i;
    }
    return stageNames[longest];
}

void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings) {
    using platform::foundation::JSONEncoding::encodableNumber;
    // Built apart and handed over whole, as a chunk embedding's document is.
    auto object = nlohmann::ordered_json::object();
    object["modelCompilationSeconds"] = encodableNumber(timings.modelCompilationSeconds_);
    object["audioLoadingSeconds"] = encodableNumber(timings.audioLoadingSeconds_);
    object["segmentationSeconds"] = encodableNumber(timings.segmentationSeconds_);
    object["embeddingExtractionSeconds"] = encodableNumber(timings.embeddingExtractionSeconds_);
    object["speakerClusteringSeconds"] = encodableNumber(timings.speakerClusteringSeconds_);
    object["postProcessingSeconds"] = encodableNumber(timings.postProcessingSeconds_);
    object["totalInferenceSeconds"] = encodableNumber(timings.totalInferenceSeconds_);
    object["totalProcessingSeconds"] = encodableNumber(timings.totalProcessingSeconds_);
    // Reached only once every number has been encoded, so a refused value leaves the caller's
    // `json` untouched.
    json = std::move(object);
}

void from_json(const nlohmann::json& json, PipelineTimings& timings) {
    using namespace platform::foundation::JSONDecoding;
    const auto read = [&](const char* key) { return decodeDouble(requiredValue(json, key)); };
    PipelineTimings decoded;
    decoded.modelCompilationSeconds_ = read("modelCompilationSeconds");
    decoded.audioLoadingSeconds_ = read("audioLoadingSeconds");
    decoded.segmentationSeconds_ = read("segmentationSeconds");
    decoded.embeddingExtractionSeconds_ = read("embeddingExtractionSeconds");
    decoded.speakerClusteringSeconds_ = read("speakerClusteringSeconds");
    decoded.postProcessingSeconds_ = read("postProcessingSeconds");
    // Read rather than recomputed, so a stored document round-trips with its own totals.
    decoded.totalInferenceSeconds_ = read("totalInferenceSeconds");
    decoded.totalProcessingSeconds_ = read("totalProcessingSeconds");
    // Assigned last, so a missing or malformed key throws before `timings` changes.
    timings = decoded;
}

}  // namespace sonavox

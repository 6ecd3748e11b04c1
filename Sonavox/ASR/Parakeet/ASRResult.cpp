/*
 * Computes the speed factor of a transcription, derives rescored copies and converts results to
 * and from JSON. Reading uses the same keys as writing: the first four are required, and the
 * optional ones may be absent.
 */
#include "Sonavox/ASR/Parakeet/ASRResult.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using namespace platform::foundation::JSONDecoding;

// A missing value gives nullopt, while an empty array gives an empty list, so the two stay
// distinct after decoding.
std::optional<std::vector<std::string>> decodeTerms(const nlohmann::json& json, const std::string& key) {
    const auto value = optionalValue(json, key);
    if (!value) return std::nullopt;
    std::vector<std::string> terms;
    for (const auto& term : decodeArray(*value)) terms.push_back(decodeString(term));
    return terms;
}

}  // namespace

// 30 seconds of audio processed in 2 seconds gives 15; zero over zero gives NaN.
float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

// Replaces all three fields even when nullopt is passed, which clears any terms the original had;
// timings, metrics and confidence carry over.
ASRResult ASRResult::withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(text);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

void to_json(nlohmann::ordered_json& json, const ASRResult& result) {
    json = nlohmann::ordered_json::object();
    json["text"] = result.text;
    // Assigned directly, the float would widen to double and 0.9 would be written as
    // 0.8999999761581421.
    json["confidence"] = platform::foundation::shortestDecimalDouble(result.confidence);
    json["duration"] = result.duration;
    json["processingTime"] = result.processingTime;
    if (result.tokenTimings) json["tokenTimings"] = *result.tokenTimings;
    if (result.performanceMetrics) json["performanceMetrics"] = *result.performanceMetrics;
    if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
    if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
}

// Fields are filled in turn, so an exception midway leaves the result partly overwritten.
void from_json(const nlohmann::json& json, ASRResult& result) {
    result.text = decodeString(requiredValue(json, "text"));
    result.confidence = decodeFloat(requiredValue(json, "confidence"));
    result.duration = decodeDouble(requiredValue(json, "duration"));
    result.processingTime = decodeDouble(requiredValue(json, "processingTime"));
    // Cleared first so that a reused result does not keep old timings when the key is absent.
    result.tokenTimings.reset();
    if (const auto timings = optionalValue(json, "tokenTimings")) {
        result.tokenTimings.emplace();
        for (const auto& timing : decodeArray(*timings)) result.tokenTimings->push_back(timing.get<TokenTiming>());
    }
    result.performanceMetrics.reset();
    if (const auto metrics = optionalValue(json, "performanceMetrics")) {
        result.performanceMetrics = metrics->get().get<ASRPerformanceMetrics>();
    }
    result.ctcDetectedTerms = decodeTerms(json, "ctcDetectedTerms");
    result.ctcAppliedTerms = decodeTerms(json, "ctcAppliedTerms");
}

}  // namespace sonavox

/*
 * Turns one set of metrics into readable text and to and from JSON; it computes none of the
 * figures. The key names in to_json and from_json must stay the same, or saved metrics no longer
 * load. An absent GPU figure gets no key and reads back as an empty optional.
 */
#include "Sonavox/Shared/PerformanceMetrics.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

using platform::foundation::formatFixed;
using platform::foundation::shortestDecimalDouble;

std::string ASRPerformanceMetrics::summary() const {
    // Times get three decimals and the other figures one; an absent GPU figure reads N/A.
    return "Performance Metrics:\n"
           "- Preprocessor: " + formatFixed(preprocessorTime, 3) + "s\n"
           "- Encoder: " + formatFixed(encoderTime, 3) + "s\n"
           "- Decoder: " + formatFixed(decoderTime, 3) + "s\n"
           "- Total: " + formatFixed(totalProcessingTime, 3) + "s\n"
           "- RTFx: " + formatFixed(rtfx, 1) + "x real-time\n"
           "- Peak Memory: " + formatFixed(peakMemoryMB, 1) + " MB\n"
           "- GPU Utilization: " + (gpuUtilization ? formatFixed(*gpuUtilization, 1) + "%" : "N/A");
}

void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics) {
    json = nlohmann::ordered_json::object();
    json["preprocessorTime"] = metrics.preprocessorTime;
    json["encoderTime"] = metrics.encoderTime;
    json["decoderTime"] = metrics.decoderTime;
    json["totalProcessingTime"] = metrics.totalProcessingTime;
    // Widening a float as it stands would expose its binary tail, 0.1f becoming
    // 0.10000000149011612; the float fields go through this conversion instead.
    json["rtfx"] = shortestDecimalDouble(metrics.rtfx);
    json["peakMemoryMB"] = shortestDecimalDouble(metrics.peakMemoryMB);
    if (metrics.gpuUtilization) json["gpuUtilization"] = shortestDecimalDouble(*metrics.gpuUtilization);
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
    using namespace platform::foundation::JSONDecoding;
    // Fields are filled in place, so an exception part way leaves the earlier ones already
    // replaced.
    metrics.preprocessorTime = decodeDouble(requiredValue(json, "preprocessorTime"));
    metrics.encoderTime = decodeDouble(requiredValue(json, "encoderTime"));
    metrics.decoderTime = decodeDouble(requiredValue(json, "decoderTime"));
    metrics.totalProcessingTime = decodeDouble(requiredValue(json, "totalProcessingTime"));
    metrics.rtfx = decodeFloat(requiredValue(json, "rtfx"));
    metrics.peakMemoryMB = decodeFloat(requiredValue(json, "peakMemoryMB"));
    const auto gpu = optionalValue(json, "gpuUtilization");
    // Assigned even when absent, so an old value in a reused object does not survive.
    metrics.gpuUtilization = gpu ? std::optional(decodeFloat(*gpu)) : std::nullopt;
}

}  // namespace sonavox

#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sonavox {

// Stage timings of one transcription, in seconds.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;          // audio seconds per processing second
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;  // percent

    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace sonavox

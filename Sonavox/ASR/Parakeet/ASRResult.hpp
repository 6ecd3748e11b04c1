#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/Shared/PerformanceMetrics.hpp"

namespace sonavox {

// One transcription.
struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;        // seconds of transcribed audio
    double processingTime = 0;  // wall-clock seconds the transcription took
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    // Custom-vocabulary terms detected in the audio, and those applied to the text by rescoring.
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // Audio seconds per processing second, in single precision and unguarded (infinite for a
    // zero processing time).
    float rtfx() const;

    ASRResult withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult&) const = default;
};

// Absent optionals are left out, not written as null.
void to_json(nlohmann::ordered_json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);

}  // namespace sonavox
